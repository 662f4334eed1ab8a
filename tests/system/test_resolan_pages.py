"""The administration pages in headless chromium: sign-in, the first password change, a token and
signing out, with a screenshot of each step."""

import tempfile

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as shown
from selenium.webdriver.support.ui import WebDriverWait

from support.process import PATIENCE


def browser_cookies(browser):
    return {cookie["name"]: cookie["value"] for cookie in browser.get_cookies()}


def token_names(program, cookies):
    """The names of the caller's tokens, or None when the cookies open no session."""
    reply = program.get("/api/user/tokens", cookies=cookies)
    if reply.status_code != 200 or reply.json()["code"] != 200:
        return None
    return [token["displayName"] for token in reply.json()["response"]]


@pytest.fixture
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-proxy-server",
                     "--window-size=1024,768",
                     "--disable-dev-shm-usage"):
        options.add_argument(argument)
    # The service's certificate is its own, made for this installation.
    options.accept_insecure_certs = True
    with tempfile.TemporaryDirectory() as profile:
        options.add_argument(f"--user-data-dir={profile}")
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            yield driver
        finally:
            driver.quit()


def test_sign_in_change_the_first_password_make_a_token_and_sign_out(hub, browser, tmp_path):
    hub.start("resolan")
    base = hub.url("resolan")
    wait = WebDriverWait(browser, PATIENCE)
    # Kept with the test's output, where pytest keeps its last runs' folders.
    print(f"screenshots in {tmp_path}")
    steps = iter(range(1, 10))

    def screenshot(step):
        assert browser.save_screenshot(str(tmp_path / f"{next(steps)}-{step}.png"))

    browser.get(base + "/login")
    form = wait.until(shown.visibility_of_element_located((By.ID, "sign-in-form")))
    form.find_element(By.NAME, "userName").send_keys("velmor")
    form.find_element(By.NAME, "password").send_keys(hub.secret("admin.conf", "AdminPassword"))
    screenshot("sign-in")
    form.find_element(By.TAG_NAME, "button").click()

    change = wait.until(shown.visibility_of_element_located((By.ID, "first-password-form")))
    screenshot("first-password")
    change.find_element(By.NAME, "newPassword").send_keys("a password of my own")
    change.find_element(By.TAG_NAME, "button").click()
    wait.until(shown.url_to_be(base + "/accounts"))
    wait.until(shown.text_to_be_present_in_element((By.ID, "user-rows"), "velmor"))
    screenshot("signed-in")

    browser.get(base + "/velmorsettings")
    tokens = wait.until(shown.visibility_of_element_located((By.ID, "token-form")))
    tokens.find_element(By.NAME, "name").send_keys("ci")
    tokens.find_element(By.TAG_NAME, "button").click()
    shown_token = wait.until(shown.visibility_of_element_located((By.ID, "new-token-text")))
    wait.until(lambda _: len(shown_token.text) == 71)
    wait.until(shown.text_to_be_present_in_element((By.ID, "token-rows"), "ci"))
    assert "never" in browser.find_element(By.ID, "token-rows").text
    screenshot("token")

    with hub.api("resolan") as program:
        opened = program.get("/public/v1/actions",
                             headers={"Authorization": "Bearer " + shown_token.text})
        assert opened.status_code != 401

    with hub.api("resolan") as program:
        assert token_names(program, browser_cookies(browser)) == ["ci"]

    browser.find_element(By.ID, "logout").click()
    wait.until(shown.url_to_be(base + "/login"))
    wait.until(shown.visibility_of_element_located((By.ID, "sign-in-form")))
    screenshot("signed-out")
    browser.get(base + "/accounts")
    wait.until(shown.url_to_be(base + "/login"))
    # What the browser keeps of the session opens nothing any more.
    with hub.api("resolan") as program:
        assert token_names(program, browser_cookies(browser)) is None
    assert sorted(path.name for path in tmp_path.glob("*.png")) == [
        "1-sign-in.png", "2-first-password.png", "3-signed-in.png", "4-token.png", "5-signed-out.png"]
