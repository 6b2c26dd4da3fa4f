#!/usr/bin/env python3
"""zorv-host's console page in a real headless browser.

Starts zorv-host on a demo workspace in a temporary folder, opens the console
at the address it prints (token in the query), and checks what a user sees and
does: the token leaves the address, the local replays are listed, a rule slows
the simulated server's file of game 6001 down, that server game is
downloaded with its progress bar moving and then watched, the launch shows in
the log, a folder name with markup shows as text, and a browser without the
session gets no console. Then, on a second zorv-host that serves the console
on a port of its own, the same road is taken from the keyboard alone, the
page is checked at a phone's width, and the main port is checked to serve no
page. Last, a zorv-host is stopped and started again under an open page, which
must reconnect and reload what it missed. Screenshots go to --out at the end,
and on failure.

  console_test.py --zorv-host build/tools/zorv-host/zorv-host --out build/tests/browser
"""

import argparse
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

SETUP = "scripts/setup installs them (Debian's chromium, chromium-driver and python3-selenium)"

try:
    from selenium import webdriver
    from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as missing:
    sys.exit(f"console_test: cannot import selenium ({missing}) under {sys.executable}; {SETUP}")

# Each wait; a passing run needs a fraction of it, a sanitizer build on a busy
# machine more.
WAIT = 10
GAME = "6001"
# The demo's replay of 6001 is about 64 KiB: close to three seconds.
BYTES_PER_SECOND = 24 * 1024
# The demo's local replays and the state each must show: a replay to watch,
# one recorded by another game version, and a broken file with no record.
LOCAL_GAMES = {"5001": "watch", "5002": "incompatible", "5003": ""}
LAUNCHED = f"Plugin successfully launched Replay '{GAME}'"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class ZorvHost:
    """zorv-host on a demo workspace, with its ports and token read from what it prints.
    Calls go to the console's port, which serves every route."""

    def __init__(self, program, workspace, extra=(), port=0):
        self.workspace = workspace
        self.arguments = [program, "--demo", workspace, "--port", str(port), "--watch-seconds", "2",
                          *extra]
        self.output = ""
        self.start()
        # No proxy, whatever the environment says: the server is on loopback.
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def start(self):
        self.process = subprocess.Popen(self.arguments, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.console = None
        self.started = len(self.output)  # where this process's output begins

    def wait_for_console(self):
        deadline = time.monotonic() + WAIT
        while self.console is None:
            left = deadline - time.monotonic()
            check(left > 0 and self.process.poll() is None,
                  f"zorv-host printed no console address:\n{self.output}")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                check(chunk, f"zorv-host ended:\n{self.output}")
                self.output += chunk.decode(errors="replace")
            found = re.search(r"console (http://127\.0\.0\.1:(\d+)/(?:\?token=(\w+))?)\n",
                              self.output[self.started:])
            if found:
                self.console, self.port, self.token = found.group(1), found.group(2), found.group(3)
        self.base = f"http://127.0.0.1:{self.port}"
        self.main = re.search(r"serving .* on (http://127\.0\.0\.1:\d+)\n",
                              self.output[self.started:]).group(1)

    def call(self, method, path, body=None, token=True, base=None):
        """(status, JSON or text) of one request, to the console's port unless `base`."""
        headers = {"Authorization": f"Bearer {self.token}"} if token and self.token else {}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        request = urllib.request.Request((base or self.base) + path, data=data, headers=headers,
                                         method=method)
        try:
            with self.opener.open(request, timeout=WAIT) as answer:
                status, raw = answer.status, answer.read()
        except urllib.error.HTTPError as refused:
            status, raw = refused.code, refused.read()
        try:
            return status, json.loads(raw) if raw else None
        except ValueError:
            return status, raw.decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        rest = self.process.stdout.read()
        self.output += rest.decode(errors="replace") if rest else ""


def browser(profile):
    chromium = shutil.which("chromium")
    driver_path = shutil.which("chromedriver")
    check(chromium and driver_path, f"chromium or chromedriver is missing; {SETUP}")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-proxy-server", "--window-size=1280,2000", f"--user-data-dir={profile}"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(executable_path=driver_path), options=options)


def wait(driver, what, condition, seconds=WAIT):
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.05,
                             ignored_exceptions=[StaleElementReferenceException]).until(
                                 lambda _: condition())
    except TimeoutException:
        raise Failure(f"waited {seconds} s for {what}") from None


def row(driver, game):
    rows = driver.find_elements(By.CSS_SELECTOR, f'#replays tr[data-game-id="{game}"]')
    return rows[0] if rows else None


def state_of(driver, game):
    found = row(driver, game)
    cells = found.find_elements(By.CSS_SELECTOR, ".state") if found else []
    return cells[0].text if cells else None


def progress_of(driver, game):
    """[value, max] of the row's progress bar, or None while it has none (or no max).
    Read in one script: the page replaces the bar on each update."""
    return driver.execute_script(
        """const row = document.querySelector(`#replays tr[data-game-id="${arguments[0]}"]`);
           const bar = row && row.querySelector('progress');
           return bar && bar.hasAttribute('max') ? [bar.value, bar.max] : null;""", game)


def run(zorv, driver, temp):
    # The address bar loses the token: it became a session cookie.
    driver.get(zorv.console)
    wait(driver, "the address without the token", lambda: "token" not in driver.current_url)
    check(driver.current_url.rstrip("/") == zorv.base, f"the page is at {driver.current_url}")
    wait(driver, "the event stream", lambda: driver.find_element(By.ID, "status").text == "connected")

    for game, state in LOCAL_GAMES.items():
        wait(driver, f"local replay {game} in state \"{state}\"",
             lambda: state_of(driver, game) == state)

    # A server game, slowed down by a rule set in the page's form: its bar must
    # be seen at two points on the way.
    driver.find_element(By.ID, "rule-game-id").send_keys(GAME)
    driver.find_element(By.ID, "rule-rate").send_keys(str(BYTES_PER_SECOND))
    driver.find_element(By.ID, "rule-set").click()
    wait(driver, "the slow rule in the rules list",
         lambda: f"bytesPerSecond: {BYTES_PER_SECOND}" in driver.find_element(By.ID, "rules").text)
    status, rules = zorv.call("GET", "/zorv-host/v1/server/rules")
    check(status == 200 and rules.get(GAME) == {"bytesPerSecond": BYTES_PER_SECOND},
          f"the server's rules: {status} {rules}")
    driver.find_element(By.ID, "game-id").send_keys(GAME)
    driver.find_element(By.ID, "download-game").click()
    seen = set()

    def moved():
        bar = progress_of(driver, GAME)
        if bar and 0 < bar[0] < bar[1]:
            seen.add(bar[0])
        return len(seen) >= 2
    wait(driver, f"the progress of {GAME} at two points (seen: {seen})", moved,
         seconds=WAIT + 65905 / BYTES_PER_SECOND)
    wait(driver, f"{GAME} ready to watch", lambda: state_of(driver, GAME) == "watch")

    row(driver, GAME).find_element(By.CSS_SELECTOR, 'button[data-action="watch"]').click()

    def launched():
        status, lines = zorv.call("GET", "/zorv-host/v1/log")
        return status == 200 and any(line.get("message") == LAUNCHED for line in lines)
    wait(driver, f"the plug-in's line \"{LAUNCHED}\"", launched)
    wait(driver, "the launch in the page's log",
         lambda: any(LAUNCHED in line.text
                     for line in driver.find_elements(By.CSS_SELECTOR, "#log li[data-level]")))

    # A folder whose name holds markup shows as text.
    folder = os.path.join(temp, "<script>x</script>")
    os.makedirs(folder)
    field = driver.find_element(By.ID, "folder-input")
    field.clear()
    field.send_keys(folder)
    driver.find_element(By.ID, "folder-set").click()
    wait(driver, "the new folder's name as text",
         lambda: driver.find_element(By.ID, "folder").text == folder)
    check(not driver.find_elements(By.CSS_SELECTOR, "#folder *"),
          "the folder's name became markup")

    refusals(zorv, driver)

    # The page's own code broke no rule of its Content-Security-Policy.
    refused = [entry["message"] for entry in driver.get_log("browser")
               if "Content Security Policy" in entry["message"]]
    check(not refused, f"the page broke its policy: {refused}")


def refusals(zorv, driver):
    """A form the endpoint refuses shows the endpoint's own message: the plug-in's (metadata
    for a game id that is no number) and zorv-host's (a file rate of 0)."""
    cases = [
        ({"create-game-id": "abc"}, "#create-form button[type=submit]",
         "POST", "/pex-replays/v2/metadata/abc/create",
         {"gameVersion": "", "gameType": "", "queueId": ""}),
        ({"rule-game-id": GAME, "rule-rate": "0"}, "#rule-set",
         "PUT", f"/zorv-host/v1/server/rules/{GAME}", {"bytesPerSecond": 0}),
    ]
    for fields, button, method, path, body in cases:
        status, answer = zorv.call(method, path, body)
        check(status >= 400 and isinstance(answer, dict) and answer.get("message"),
              f"{method} {path} was not refused: {status} {answer}")
        for field, value in fields.items():
            element = driver.find_element(By.ID, field)
            element.clear()
            element.send_keys(value)
        driver.find_element(By.CSS_SELECTOR, button).click()
        wait(driver, f"the message \"{answer['message']}\"",
             lambda: driver.find_element(By.ID, "message").text == answer["message"])


def fits(driver, width, height):
    """The window at width x height: the page needs no sideways scrolling."""
    driver.set_window_size(width, height)
    wait(driver, f"the page within a {width} x {height} window", lambda: driver.execute_script(
        "return document.documentElement.scrollWidth <= window.innerWidth"))


def active(driver):
    """(id, data-action, row's game id) of the focused element."""
    return tuple(driver.execute_script(
        """const e = document.activeElement, row = e && e.closest('tr[data-game-id]');
           return [e && e.id, e && e.dataset.action, row && row.dataset.gameId];"""))


def press(driver, *keys):
    ActionChains(driver).send_keys(*keys).perform()


def tab_to(driver, what, wanted, limit=80):
    """Presses Tab until `wanted(active(driver))`; each stop must show its focus ring."""
    for _ in range(limit):
        press(driver, Keys.TAB)
        if wanted(active(driver)):
            ring = driver.execute_script(
                "return getComputedStyle(document.activeElement).outlineStyle")
            check(ring not in ("none", ""), f"{what} has focus but shows no focus ring")
            return
    raise Failure(f"{limit} presses of Tab never reached {what} (last: {active(driver)})")


def keyboard(zorv, driver, out):
    """The console on its own port, used from the keyboard alone."""
    driver.get(zorv.console)
    wait(driver, "the address without the token", lambda: "token" not in driver.current_url)
    check(driver.current_url.rstrip("/") == zorv.base and zorv.base != zorv.main,
          f"the page is at {driver.current_url}, the main port at {zorv.main}")
    wait(driver, "the event stream", lambda: driver.find_element(By.ID, "status").text == "connected")
    wait(driver, "local replay 5001", lambda: state_of(driver, "5001") == "watch")

    # Tab from the page's start: the scan button, then the game id; Enter submits.
    tab_to(driver, "the scan button", lambda a: a[0] == "scan", limit=1)
    tab_to(driver, "the game id", lambda a: a[0] == "game-id", limit=1)
    press(driver, GAME, Keys.ENTER)
    wait(driver, f"{GAME} ready to watch", lambda: state_of(driver, GAME) == "watch")
    tab_to(driver, f"the watch button of {GAME}", lambda a: a[1] == "watch" and a[2] == GAME)
    press(driver, Keys.ENTER)
    wait(driver, "the launch in the page's log",
         lambda: any(LAUNCHED in line.text
                     for line in driver.find_elements(By.CSS_SELECTOR, "#log li[data-level]")))

    # The log's filter from the keyboard: one step down shows WARN and above.
    tab_to(driver, "the log filter", lambda a: a[0] == "log-level")
    press(driver, Keys.ARROW_DOWN)
    wait(driver, "the launch line hidden by the filter",
         lambda: not any(LAUNCHED in line.text
                         for line in driver.find_elements(By.CSS_SELECTOR, "#log li[data-level]")
                         if line.is_displayed()))

    # At a phone's width nothing is wider than the window, and the rows are cards.
    fits(driver, 390, 844)
    width = driver.execute_script(
        """const row = document.querySelector('#replays tr[data-game-id]');
           return [row.getBoundingClientRect().width, window.innerWidth];""")
    check(width[0] <= width[1], f"a row is {width[0]} px wide in a {width[1]} px window")
    driver.save_screenshot(os.path.join(out, "console-phone.png"))

    # The main port serves the routes but no page.
    status, _ = zorv.call("GET", "/", base=zorv.main)
    check(status == 404, f"GET / on the main port answered {status}")
    status, _ = zorv.call("GET", "/pex-replays/v1/metadata/5001", base=zorv.main)
    check(status == 200, f"a route on the main port answered {status}")

    refused = [entry["message"] for entry in driver.get_log("browser")
               if "Content Security Policy" in entry["message"]]
    check(not refused, f"the page broke its policy: {refused}")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def restart(zorv, driver):
    """zorv-host stops and starts again on the same port and workspace (without a token, so
    the page's session outlives it) while the page stays open: the page says the stream is
    gone, reconnects, and reloads what it missed: a record announced and log lines written
    while it was away."""
    driver.get(zorv.console)
    wait(driver, "the event stream", lambda: driver.find_element(By.ID, "status").text == "connected")
    wait(driver, "local replay 5001", lambda: state_of(driver, "5001") == "watch")
    check(row(driver, GAME) is None, f"{GAME} is listed before it is on disk")
    status, folder = zorv.call("GET", "/pex-replays/v1/trecs/path")
    check(status == 200, f"the replay folder: {status} {folder}")

    zorv.stop()
    wait(driver, "the page to see the stream gone",
         lambda: driver.find_element(By.ID, "status").text == "reconnecting")
    name = f"NA1-{GAME}.trec"
    shutil.copyfile(os.path.join(zorv.workspace, "server", name), os.path.join(folder, name))
    zorv.start()
    zorv.wait_for_console()
    wait(driver, "the stream again", lambda: driver.find_element(By.ID, "status").text == "connected",
         seconds=2 * WAIT)
    wait(driver, f"{GAME}, found by the new zorv-host's scan, ready to watch",
         lambda: state_of(driver, GAME) == "watch")
    status, lines = zorv.call("GET", "/zorv-host/v1/log")
    check(status == 200 and lines, f"the new zorv-host's log: {status} {lines}")
    last = lines[-1]["message"]
    wait(driver, f"the new zorv-host's log line \"{last}\"",
         lambda: any(line.text.endswith(last)
                     for line in driver.find_elements(By.CSS_SELECTOR, "#log li[data-level]")))


def refused_without_token(zorv, temp):
    status, _ = zorv.call("GET", "/", token=False)
    check(status == 401, f"GET / without the token answered {status}")
    stranger = browser(os.path.join(temp, "profile-stranger"))
    try:
        stranger.get(zorv.base + "/")
        wait(stranger, "a page", lambda: stranger.execute_script("return document.readyState")
             == "complete")
        check(not stranger.find_elements(By.ID, "replays"),
              "a browser without the session got the console")
    finally:
        stranger.quit()


def scenario(program, temp, out, name, extra, body, port=0):
    """Runs `body(zorv, driver)` against a fresh zorv-host; True when it passes. A failure
    leaves console-<name>-failure.png and zorv-host's output."""
    zorv = ZorvHost(program, os.path.join(temp, name), extra, port)
    driver = None
    try:
        zorv.wait_for_console()
        driver = browser(os.path.join(temp, f"profile-{name}"))
        body(zorv, driver)
        return True
    except Exception as failure:  # every failure leaves its picture and output
        print(f"console_test: {name}: FAILED: {failure}", file=sys.stderr)
        if not isinstance(failure, Failure):
            traceback.print_exc()
        if driver:
            shot = os.path.join(out, f"console-{name}-failure.png")
            driver.save_screenshot(shot)
            print(f"screenshot: {shot}", file=sys.stderr)
        zorv.stop()
        print(f"zorv-host's output:\n{zorv.output}", file=sys.stderr)
        return False
    finally:
        if driver:
            driver.quit()
        zorv.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zorv-host", required=True, help="the zorv-host program")
    parser.add_argument("--out", required=True, help="where the screenshots go")
    arguments = parser.parse_args()
    out = arguments.out
    os.makedirs(out, exist_ok=True)
    for old in os.listdir(out):
        if old.startswith("console") and old.endswith(".png"):
            os.remove(os.path.join(out, old))
    started = time.monotonic()

    def mouse(zorv, driver):
        run(zorv, driver, temp)
        driver.save_screenshot(os.path.join(out, "console.png"))
        fits(driver, 1280, 800)
        refused_without_token(zorv, temp)

    with tempfile.TemporaryDirectory(prefix="console_test.") as temp:
        passed = [scenario(arguments.zorv_host, temp, out, "mouse", (), mouse),
                  scenario(arguments.zorv_host, temp, out, "keyboard", ("--console-port", "0"),
                           lambda zorv, driver: keyboard(zorv, driver, out)),
                  scenario(arguments.zorv_host, temp, out, "restart", ("--no-auth",), restart,
                           port=free_port())]
    if not all(passed):
        return 1
    print(f"console_test: passed in {time.monotonic() - started:.1f} s; screenshots: "
          f"{os.path.join(out, 'console.png')}, {os.path.join(out, 'console-phone.png')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
