"""The administration pages in headless chromium: sign-in, the first password change and a token."""

import tempfile

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as shown
from selenium.webdriver.support.ui import WebDriverWait

from support.process import PATIENCE


def admin_password(hub):
    for line in hub.path("/etc/loomix/secrets/admin.conf").read_text().splitlines():
        key, _, value = line.partition("=")
        if key == "AdminPassword":
            return value
    raise KeyError("AdminPassword")


@pytest.fixture
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-proxy-server",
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


def test_sign_in_change_the_first_password_and_make_a_token(hub, browser):
    hub.start("resolan")
    base = hub.url("resolan")
    wait = WebDriverWait(browser, PATIENCE)

    browser.get(base + "/login")
    form = wait.until(shown.visibility_of_element_located((By.ID, "sign-in-form")))
    form.find_element(By.NAME, "userName").send_keys("velmor")
    form.find_element(By.NAME, "password").send_keys(admin_password(hub))
    form.find_element(By.TAG_NAME, "button").click()

    change = wait.until(shown.visibility_of_element_located((By.ID, "first-password-form")))
    change.find_element(By.NAME, "newPassword").send_keys("a password of my own")
    change.find_element(By.TAG_NAME, "button").click()
    wait.until(shown.url_to_be(base + "/accounts"))
    wait.until(shown.text_to_be_present_in_element((By.ID, "user-rows"), "velmor"))

    browser.get(base + "/velmorsettings")
    tokens = wait.until(shown.visibility_of_element_located((By.ID, "token-form")))
    tokens.find_element(By.NAME, "name").send_keys("ci")
    tokens.find_element(By.TAG_NAME, "button").click()
    shown_token = wait.until(shown.visibility_of_element_located((By.ID, "new-token-text")))
    wait.until(lambda _: len(shown_token.text) == 71)
    wait.until(shown.text_to_be_present_in_element((By.ID, "token-rows"), "ci"))
    assert "never" in browser.find_element(By.ID, "token-rows").text

    with hub.api("resolan") as program:
        opened = program.get("/public/v1/actions",
                             headers={"Authorization": "Bearer " + shown_token.text})
        assert opened.status_code != 401

    browser.find_element(By.ID, "logout").click()
    wait.until(shown.url_to_be(base + "/login"))
    browser.get(base + "/accounts")
    wait.until(shown.url_to_be(base + "/login"))
