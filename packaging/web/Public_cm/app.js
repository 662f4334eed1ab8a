// The administration pages: one file, no framework. Every call goes to the service's own API,
// which answers in its envelope {"code", "message", "response"}.
"use strict";

const $ = (id) => document.getElementById(id);

function notice(text) { $("notice").textContent = text || ""; }

async function call(method, path, body) {
  const options = { method, credentials: "same-origin", headers: {} };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const reply = await fetch(path, options);
  let data = null;
  try { data = await reply.json(); } catch (ignored) { data = null; }
  const code = data && typeof data === "object" && "code" in data ? data.code : reply.status;
  if (code === 401) { show("sign-in"); throw new Error("Please sign in."); }
  if (code !== 200) {
    throw new Error(typeof data === "string" ? data : (data && data.message) || reply.statusText);
  }
  return data;
}

function show(...ids) {
  for (const section of document.querySelectorAll("main section")) {
    section.hidden = !ids.includes(section.id);
  }
  $("menu").hidden = ids.includes("sign-in");
}

function formValues(form) { return Object.fromEntries(new FormData(form).entries()); }

function cell(row, text) {
  const td = document.createElement("td");
  td.textContent = text == null ? "" : String(text);
  row.appendChild(td);
  return td;
}

function button(td, label, action) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  b.addEventListener("click", () => action().catch((error) => notice(error.message)));
  td.appendChild(b);
}

async function loadUsers() {
  const data = await call("POST", "/api/listUser");
  const rows = $("user-rows");
  rows.replaceChildren();
  for (const user of data.response || []) {
    const row = document.createElement("tr");
    cell(row, user.userName);
    cell(row, user.role);
    cell(row, [user.firstName, user.lastName].filter(Boolean).join(" "));
    button(cell(row, ""), "Remove", async () => {
      await call("POST", "/api/deleteUser", { userName: user.userName });
      await loadUsers();
    });
    rows.appendChild(row);
  }
}

async function loadTokens() {
  const data = await call("GET", "/api/user/tokens");
  const rows = $("token-rows");
  rows.replaceChildren();
  for (const token of data.response || []) {
    const row = document.createElement("tr");
    cell(row, token.displayName);
    // "expiry" is in seconds since 1970, null for a token that never expires.
    cell(row, token.expiry == null ? "never" : new Date(token.expiry * 1000).toISOString());
    button(cell(row, ""), "Revoke", async () => {
      await call("DELETE", "/api/user/tokens/" + encodeURIComponent(token.id));
      await loadTokens();
    });
    rows.appendChild(row);
  }
}

async function openPage() {
  const path = location.pathname;
  try {
    if (path === "/accounts") { show("users"); await loadUsers(); return; }
    if (path === "/velmorsettings") { show("tokens"); await loadTokens(); return; }
    if (path === "/" || path === "/login" || path === "/noinit") { show("sign-in"); return; }
    show("users");
    await loadUsers();
  } catch (error) {
    notice(error.message);
  }
}

$("sign-in-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  notice();
  try {
    const values = formValues(event.target);
    const data = await call("POST", "/api/webLogin", values);
    if (data.isFirstTimeLogin) {
      event.target.reset();
      $("first-password-form").elements.oldPassword.value = values.password;
      show("first-password");
      return;
    }
    location.assign("/accounts");
  } catch (error) {
    notice(error.message);
  }
});

$("first-password-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  notice();
  try {
    await call("POST", "/api/changePassword", formValues(event.target));
    location.assign("/accounts");
  } catch (error) {
    notice(error.message);
  }
});

$("user-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  notice();
  try {
    await call("POST", "/api/createUser", formValues(event.target));
    event.target.reset();
    await loadUsers();
  } catch (error) {
    notice(error.message);
  }
});

$("token-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  notice();
  try {
    const values = formValues(event.target);
    const body = { displayName: values.name };
    if (values.expiresAt) body.expiry = Math.floor(new Date(values.expiresAt).getTime() / 1000);
    const data = await call("POST", "/api/user/tokens", body);
    const created = data.response || {};
    $("new-token-text").textContent = created.token || "";
    $("new-token").hidden = false;
    event.target.reset();
    await loadTokens();
  } catch (error) {
    notice(error.message);
  }
});

$("logout").addEventListener("click", async () => {
  try { await call("GET", "/api/logout"); } catch (ignored) { /* Signed out either way. */ }
  location.assign("/login");
});

openPage();
