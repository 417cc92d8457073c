#!/usr/bin/python3
"""Tovarin's page in a real browser: headless Chromium driven by Selenium.

The drawing that `xsisim page --html` writes is measured against the layout;
the live page of `xsisim page --serve` is worked as a user works it, on the
sample plug-in; it outlives plug-in code that crashes or hangs in its host;
and requests that lack the token, carry a wrong one or come from another
site are refused and change nothing.

Run by CTest (tests/cli/CMakeLists.txt) with Debian's /usr/bin/python3, whose
selenium module this is, in two parts: `--part http`, the tests that speak
HTTP to the server only and need no browser, which always run; and `--part
browser`, the tests that need one, which exit 77 (skipped) with the reason
when Chromium, its driver or the module is missing.

With `--wine PREFIX` the xsisim it starts is the Windows build's xsisim.exe,
run by Wine in that prefix (made first by `--wine-run`, scripts/wine-run.sh),
with the paths it is given and gives back in Windows' form (Z:\...) and
plug-in files named .dll. The tests that Wine cannot carry skip themselves
there with their reason: Python code, and SIGTERM, which ends a Windows
program under Wine at once. A SIGINT is the console's Ctrl-C there.

Every wait has a deadline (WAIT): for xsisim to draw, to say where its page
is live, and to end; for the browser's page loads, scripts and the driver's
answers. Past it the test fails saying what it waited for, and the xsisim it
started is killed.
"""
import argparse
import http.client
import json
import os
import queue
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import uuid

SKIPPED = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# Long enough for a loaded machine; a wait ends as soon as its condition holds.
WAIT = 60
# How long xsisim has to end once killed.
KILLED = 10

ARGS = None
DRIVER = None
TEMP = None
# The Wine prefix when xsisim is the Windows build's, or None.
WINE = None


def host_path(path):
    """A path of this machine as xsisim takes and gives it back."""
    return "Z:" + path.replace("/", "\\") if WINE else path


def host_join(*parts):
    return ("\\" if WINE else "/").join(parts)


PLUGIN = ".so"


def xsisim_env(extra=None):
    env = {**os.environ, **(extra or {})}
    if WINE:
        # As scripts/wine-run.sh runs a program, but with xsisim as the
        # process started, so that its signals and status are its own.
        env.update({"WINEPREFIX": WINE, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
    return env


# Why Wine cannot carry a test: Wine has no handler for SIGTERM, which ends a
# Windows program at once as a kill does (scripts/wine-run.sh passes a
# SIGTERM on as SIGINT, which Wine makes the console's Ctrl-C).
SIGTERM_UNDER_WINE = "Wine ends a Windows program at once on SIGTERM: it has no handler for it"


def skip_under_wine(test, why):
    if WINE:
        test.skipTest(f"under Wine: {why}")


def missing():
    """Why the browser tests cannot run here, or None."""
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            return f"{path} is not installed (Debian package {package}; scripts/setup.sh installs it)"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return (f"{sys.executable} has no selenium module (Debian package python3-selenium; "
                "scripts/setup.sh installs it)")
    return None


def needs_browser(test):
    """Marks a test (a method, or a class's every test) as one that drives
    the browser: it runs in the browser part, the others in the HTTP part."""
    test.needs_browser = True
    return test


def start_browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1000,1400",
                "--force-device-scale-factor=1", f"--user-data-dir={TEMP}/profile"):
        options.add_argument(arg)
    # The driver's answers, which otherwise have no limit; a little over the
    # browser's own so that its timeouts are the ones reported.
    from selenium.webdriver.remote.remote_connection import RemoteConnection
    RemoteConnection.set_timeout(WAIT + 30)
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(WAIT)
    driver.set_script_timeout(WAIT)
    return driver


def xsisim_args(page_args, options=()):
    if WINE:
        # Its engines are JScript and VBScript; the code the tests run is
        # the same in either.
        return ["wine", ARGS.xsisim, "--plugin", ARGS.tovarin, *options, "page", *page_args]
    return [ARGS.xsisim, "--pref", "scripting.language=Python ActiveX Scripting Engine",
            "--plugin", ARGS.tovarin, *options, "page", *page_args]


def draw(name, actions):
    """The drawing after a session of those actions, as a file."""
    base = os.path.join(TEMP, re.sub(r"\W+", "_", name))
    with open(base + ".txt", "w", encoding="utf-8") as f:
        f.write("\n".join(actions) + "\n")
    args = xsisim_args(["--actions", host_path(base + ".txt"), "--html", host_path(base + ".html")])
    try:
        # run() kills xsisim when the time passes.
        subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=WAIT, env=xsisim_env())
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{name}: xsisim did not draw the page and end within {WAIT} s "
                             f"(killed): {' '.join(args)}") from None
    return base + ".html"


def run_actions(sample):
    return ["set filepath " + sample, "set show_details true", "set show_items true",
            "set unload false", "press run"]


def running(marker):
    """The processes whose command line holds marker (Linux's /proc)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if marker.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass  # ended as we looked
    return found


class Server:
    """xsisim serving the live page; its output read as it comes. Its command
    line carries a marker of its own, which its host's has too."""

    def __init__(self, options=(), env=None, args=None):
        self.marker = "tovarin.test.server=" + uuid.uuid4().hex
        if args is None:
            args = xsisim_args(["--serve"], ["--pref", self.marker, *options])
        else:
            args = [*(["wine"] if WINE else []), ARGS.xsisim, "--pref", self.marker, *args]
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                        env=xsisim_env(env),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, encoding="utf-8")
        self.lines = queue.Queue()
        self.output = []
        self.errors = []
        self.readers = [
            threading.Thread(target=self._read, args=(self.process.stdout, self.output, self.lines),
                             daemon=True),
            threading.Thread(target=self._read, args=(self.process.stderr, self.errors, None),
                             daemon=True),
        ]
        for reader in self.readers:
            reader.start()
        self.url = None
        deadline = time.monotonic() + WAIT
        while self.url is None:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                ended = self.process.poll() is not None and not any(r.is_alive() for r in self.readers)
                if ended or time.monotonic() > deadline:
                    self.stop()
                    why = "ended without saying" if ended else f"did not say within {WAIT} s"
                    raise AssertionError(f"xsisim page --serve {why} where its page is live "
                                         f"(killed)\n{self.text()}") from None
                continue
            match = re.search(r"the page is live at (http://\S+)", line)
            if match:
                self.url = match.group(1)
        parts = urllib.parse.urlsplit(self.url)
        self.port = parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    @staticmethod
    def _read(stream, keep, lines):
        for line in stream:
            keep.append(line)
            if lines is not None:
                lines.put(line)

    def request(self, method, path, body=None, headers=None):
        """(status, body text) of one request, the headers as given."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=WAIT)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.read().decode("utf-8", "replace")
        finally:
            connection.close()

    def act(self, action):
        """The answer to one page action, which must be taken."""
        status, text = self.request("POST", "/action", json.dumps(action),
                                    {"X-Tovarin-Token": self.token,
                                     "Content-Type": "application/json"})
        assert status == 200, (status, text)
        return json.loads(text)

    def until_output(self, text):
        """Waits for text in the output, failing past the deadline."""
        deadline = time.monotonic() + WAIT
        while text not in self.text():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError(f"no {text!r} in the output of xsisim page --serve "
                                     f"within {WAIT} s\n{self.text()}")
            time.sleep(0.02)

    def state(self):
        status, text = self.request("GET", "/state", headers={"X-Tovarin-Token": self.token})
        assert status == 200, (status, text)
        return json.loads(text)

    def wait(self):
        """Its exit status; a failure, with xsisim killed, past the deadline."""
        try:
            return self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"xsisim page --serve did not end within {WAIT} s (killed)\n"
                                 f"{self.text()}") from None
        finally:
            self.stop()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            try:
                self.process.wait(timeout=KILLED)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"xsisim page --serve did not end within {KILLED} s of "
                                     "its kill") from None
        # The readers end with the process's output; then its pipes close.
        for reader in self.readers:
            reader.join(timeout=WAIT)
        self.process.stdout.close()
        self.process.stderr.close()

    def text(self):
        return "".join(self.output) + "".join(self.errors)

    def hosts_left(self):
        """Waits for no process with its marker to run; those that still do."""
        deadline = time.monotonic() + WAIT
        while running(self.marker) and time.monotonic() < deadline:
            time.sleep(0.02)
        return running(self.marker)


# ---- The drawing ---------------------------------------------------------------------

# Each case: the session's actions, then what its drawing must show. Widths in
# CSS pixels as getBoundingClientRect measures them; a list of widths is for
# the elements the selector finds, in order.
def drawing_cases(sample):
    editor = '[data-param="code"] textarea'
    return [
        ("a new page", [], {
            "absent": ["warning_details", "details", "warning_items", "items"],
            "present": ["filepath", "show_details", "show_items", "code", "language", "unload"],
            "widths": {'[data-button="unload"]': 100, '[data-button="run"]': 100},
            "buttons": {"unload": False, "run": True},
            # A drawing on its own has no server to browse the host's files.
            "disabled": ['[data-param="filepath"] button.browse'],
            "styles": {editor: {"fontFamily": '"Courier New", monospace', "fontSize": "14.6667px"}},
        }),
        ("both sections shown, before a run",
         ["set show_details true", "set show_items true"], {
             "absent": ["details", "items"],
             "present": ["warning_details", "warning_items"],
             "widths": {'[data-param="warning_details"]': 312,
                        '[data-param="warning_items"]': 308},
             "buttons": {"unload": False},
         }),
        ("after a run that keeps the sample loaded", run_actions(sample), {
            "absent": ["warning_details", "warning_items"],
            "present": ["details", "items"],
            "widths": {
                '[data-grid="details"] tr[data-row="0"] > *': [90, 385],
                '[data-grid="details"]': 475,
                '[data-grid="items"] thead th': [1, 150, 125, 100, 99],
                '[data-grid="items"]': 475,
            },
            "buttons": {"unload": True, "run": True},
        }),
    ]


@needs_browser
class DrawingTest(unittest.TestCase):
    def test_the_drawing_matches_the_layout(self):
        for name, actions, expect in drawing_cases(ARGS.sample):
            with self.subTest(name):
                DRIVER.get("file://" + urllib.parse.quote(draw(name, actions)))
                for param in expect.get("absent", []):
                    self.assertEqual(
                        DRIVER.execute_script(
                            "return document.querySelectorAll('[data-param=\"' + arguments[0] + '\"]').length",
                            param), 0, f"{name}: {param} is drawn")
                for param in expect.get("present", []):
                    self.assertEqual(
                        DRIVER.execute_script(
                            "return document.querySelectorAll('[data-param=\"' + arguments[0] + '\"]').length",
                            param), 1, f"{name}: {param} is not drawn")
                for selector, widths in expect.get("widths", {}).items():
                    measured = DRIVER.execute_script(
                        "return [...document.querySelectorAll(arguments[0])]"
                        ".map(e => e.getBoundingClientRect().width)", selector)
                    wanted = widths if isinstance(widths, list) else [widths]
                    self.assertEqual(measured, wanted, f"{name}: {selector}")
                for button, enabled in expect.get("buttons", {}).items():
                    self.assertEqual(
                        DRIVER.execute_script(
                            "var b = document.querySelector('[data-button=\"' + arguments[0] + '\"]');"
                            "return b ? !b.disabled : null", button),
                        enabled, f"{name}: button {button}")
                for selector in expect.get("disabled", []):
                    self.assertTrue(
                        DRIVER.execute_script("return document.querySelector(arguments[0]).disabled",
                                              selector), f"{name}: {selector} is enabled")
                for selector, styles in expect.get("styles", {}).items():
                    for prop, value in styles.items():
                        self.assertEqual(
                            DRIVER.execute_script(
                                "return getComputedStyle(document.querySelector(arguments[0]))[arguments[1]]",
                                selector, prop), value, f"{name}: {selector} {prop}")


# ---- The live page ---------------------------------------------------------------------

SAMPLE_DETAILS = [
    ("Name", "TovarinSample"), ("Author", "Ilse Varga"), ("Major Version", "2"),
    ("Minor Version", "3"), ("Language", "CPP"), ("Origin", "7"),
    ("Help", "A sample plug-in: a greeting command and a greeting property."),
    ("URL", "https://example.com/tovarin-sample"), ("Email", "ilse.varga@example.com"),
    ("Categories", "Samples,Greetings"),
]
SAMPLE_ITEMS = [["SampleGreet", "Command", "Samples,Commands"],
                ["SampleProp", "Property", "Samples,Properties"]]


@needs_browser
class LivePageTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.stop)
        DRIVER.get(self.server.url)
        self.until("document.documentElement.getAttribute('data-live-ready') === 'true'")

    def until(self, condition, *args):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(DRIVER, WAIT).until(lambda d: d.execute_script("return " + condition, *args),
                                          f"waiting for {condition}\n{self.server.text()}")

    def answered(self):
        return int(DRIVER.execute_script(
            "return document.documentElement.getAttribute('data-live-answered') || '0'"))

    def act(self, how, *args):
        """One user action on the page, then the wait for the host's answer to it."""
        before = self.answered()
        how(*args)
        self.until("Number(document.documentElement.getAttribute('data-live-answered')) >= arguments[0]",
                   before + 1)

    def find(self, selector):
        from selenium.webdriver.common.by import By
        return DRIVER.find_element(By.CSS_SELECTOR, selector)

    def click(self, selector):
        self.find(selector).click()

    def type_path(self, path):
        from selenium.webdriver.common.keys import Keys
        field = self.find('[data-param="filepath"] input')
        field.clear()
        field.send_keys(path + Keys.ENTER)

    def grid(self, name):
        return DRIVER.execute_script(
            "return [...document.querySelectorAll('[data-grid=\"' + arguments[0] + '\"] tbody tr')]"
            ".map(r => [...r.children].map(c => c.textContent))", name)

    def log_lines(self):
        return DRIVER.execute_script(
            "return [...document.querySelectorAll('#log .entry')].map(e => e.textContent)")

    def test_a_run_on_the_sample_then_unload(self):
        self.act(self.type_path, ARGS.sample)
        self.act(self.click, '[data-param="show_details"] input')
        self.act(self.click, '[data-param="show_items"] input')
        self.act(self.click, '[data-param="unload"] input')
        self.assertFalse(self.find('[data-param="unload"] input').is_selected())
        self.act(self.click, '[data-button="run"]')

        self.assertEqual(self.grid("details"), [list(row) for row in SAMPLE_DETAILS])
        # The items grid's first cell is its row-label column.
        self.assertEqual([row[1:4] for row in self.grid("items")], SAMPLE_ITEMS)
        self.assertTrue(self.find('[data-button="unload"]').is_enabled())
        self.assertIn("// VERBOSE : Loaded plug-in TovarinSample from " + ARGS.sample + ".",
                      self.log_lines())

        self.act(self.click, '[data-button="unload"]')
        self.assertIn("// VERBOSE : Unloaded plug-in TovarinSample from " + ARGS.sample + ".",
                      self.log_lines())
        self.assertFalse(self.find('[data-button="unload"]').is_enabled())
        # The report stays: it still describes the unloaded plug-in.
        self.assertEqual(self.grid("details")[0], ["Name", "TovarinSample"])

        self.act(self.click, "#live-quit")
        self.until("document.documentElement.getAttribute('data-live-stopped') === 'true'")
        self.assertEqual(self.server.wait(), 0, self.server.text())
        self.assertIn("xsisim: the live page has stopped", self.server.text())


class StoppingTest(unittest.TestCase):
    """The server stops when the user says so, and the process ends well."""

    def test_stops(self):
        # The quit button ends the run well; a signal quits as xsisim's
        # Ctrl-C does, with 130. However the server ends, its host does too,
        # even when the server is killed and cannot tell it.
        stops = [
            ("the quit action", lambda s: s.act({"action": "quit"}), 0, True),
            ("Ctrl-C", lambda s: s.process.send_signal(signal.SIGINT), 130, True),
            ("SIGTERM", lambda s: s.process.send_signal(signal.SIGTERM), 130, True),
            ("a kill", lambda s: s.process.kill(), -signal.SIGKILL, False),
        ]
        for name, stop, status, said in stops:
            with self.subTest(name):
                if name == "SIGTERM":
                    skip_under_wine(self, SIGTERM_UNDER_WINE)
                server = Server()
                try:
                    # The server and the host in its child.
                    self.assertEqual(len(running(server.marker)), 2, name)
                    stop(server)
                    self.assertEqual(server.wait(), status, f"{name}\n{server.text()}")
                    if said:
                        self.assertIn("xsisim: the live page has stopped", server.text())
                    self.assertEqual(server.hosts_left(), [], f"{name}: left running")
                finally:
                    server.stop()

    def test_a_signal_first_interrupts_the_code_that_runs(self):
        signals = [("Ctrl-C", signal.SIGINT), ("SIGTERM", signal.SIGTERM)]
        # Python's loop, or VBScript's (the page's language there), which
        # Wine's engine stops only at a call into the host.
        code, stopped = "while True: pass", "KeyboardInterrupt"
        if WINE:
            code, stopped = "Do : n = Application.Plugins.Count : Loop", "VBScript error: interrupted"
        for name, sig in signals:
            with self.subTest(name):
                if sig == signal.SIGTERM:
                    skip_under_wine(self, SIGTERM_UNDER_WINE)
                server = Server()
                try:
                    server.act({"action": "set", "name": "filepath", "value": ARGS.sample})
                    server.act({"action": "set", "name": "code", "value": code})
                    answers = queue.Queue()
                    press = threading.Thread(target=lambda: answers.put(
                        server.act({"action": "press", "button": "run"})), daemon=True)
                    press.start()
                    # The run is under way once the sample is loaded.
                    server.until_output("Loaded plug-in TovarinSample")
                    server.process.send_signal(sig)
                    try:
                        answer = answers.get(timeout=WAIT)
                    except queue.Empty:
                        raise AssertionError(f"the run was not interrupted within {WAIT} s "
                                             f"of {name}\n{server.text()}") from None
                    self.assertIn(stopped, "\n".join(
                        entry["text"] for entry in answer["log"]), name)
                    self.assertIsNone(server.process.poll(), "the server stays up")
                    self.assertIn("Scene_Root.Tovarin", server.state()["html"])
                    server.process.send_signal(sig)
                    self.assertEqual(server.wait(), 130, f"{name}\n{server.text()}")
                finally:
                    server.stop()


# ---- Plug-in code that crashes or hangs ----------------------------------------------------

class LostHostTest(unittest.TestCase):
    """Plug-in code that crashes or hangs takes the page's host, not the
    server: the browser shows the report and a fresh host's page."""

    def until(self, condition, server, *args):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(DRIVER, WAIT).until(lambda d: d.execute_script("return " + condition, *args),
                                          f"waiting for {condition}\n{server.text()}")

    @needs_browser
    def test_a_crash_and_a_hang_leave_a_fresh_page(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        cases = [
            ("a crash", [], "Application.CrashNull()", "==== plug-in code crashed ====\n",
             "page: plug-in code crashed (its report is above)"),
            ("a hang", ["--timeout", "1"], "Application.HangForever()",
             "==== plug-in code timed out ====\n",
             "page: plug-in code ran past the call timeout (its report is above)"),
        ]
        lost = ("; the host's state was lost: the scene and the loaded plug-ins; a fresh host "
                "opens the page again")
        for name, options, code, heading, said in cases:
            with self.subTest(name):
                server = Server(options)
                try:
                    server.act({"action": "set", "name": "filepath", "value": ARGS.crash})
                    server.act({"action": "set", "name": "code", "value": code})
                    DRIVER.get(server.url)
                    self.until("document.documentElement.getAttribute('data-live-ready') === 'true'",
                               server)
                    DRIVER.find_element(By.CSS_SELECTOR, '[data-button="run"]').click()
                    self.until("document.documentElement.getAttribute('data-live-crashes') === '1'",
                               server)
                    report = DRIVER.execute_script(
                        "return [...document.querySelectorAll('#log .crash')].map(e => e.textContent)")
                    self.assertEqual(len(report), 1, name)
                    self.assertTrue(report[0].startswith(heading), report[0])
                    self.assertIn("FxCrash", report[0])
                    # The fresh host's page: nothing of the lost one's.
                    field = DRIVER.find_element(By.CSS_SELECTOR, '[data-param="filepath"] input')
                    self.assertEqual(field.get_attribute("value"), "", name)
                    self.assertIn(said + lost, server.text())
                    # The server goes on with the fresh host.
                    self.assertIsNone(server.process.poll(), "the server stays up")
                    field.send_keys(ARGS.sample + Keys.ENTER)
                    self.until("document.querySelector('[data-param=\"filepath\"] input').value "
                               "=== arguments[0] && !document.documentElement.hasAttribute("
                               "'data-live-busy')", server, ARGS.sample)
                    self.assertIn(ARGS.sample, server.state()["html"])
                    # A lost action fails the run, as a refused one does.
                    self.assertTrue(server.act({"action": "quit"})["quit"])
                    self.assertEqual(server.wait(), 1, server.text())
                    self.assertEqual(server.hosts_left(), [], f"{name}: left running")
                finally:
                    server.stop()

    def test_a_host_that_dies_without_a_report_answers_with_its_last_lines(self):
        skip_under_wine(self, "the fixture that kills its own process is POSIX code")
        # Killed with no report written: what the host wrote last stands for one.
        server = Server()
        try:
            server.act({"action": "set", "name": "filepath", "value": ARGS.stubborn})
            server.act({"action": "set", "name": "code", "value": "Application.StubbornVanish()"})
            answer = server.act({"action": "press", "button": "run"})
            self.assertFalse(answer["ok"], answer)
            self.assertIn("stubborn: last words 1\nstubborn: last words 2\nstubborn: last words 3",
                          answer.get("crashed", ""))
            self.assertIn("page: the host was killed by SIGKILL (signal 9)", server.text())
            self.assertIsNone(server.process.poll(), "the server stays up")
        finally:
            server.stop()

    def test_a_host_lost_as_it_shuts_down_is_not_replaced(self):
        # Ctrl-C quits; the plug-in the run left loaded crashes as it unloads.
        server = Server()
        try:
            for name, value in (("filepath", ARGS.unload_crash), ("unload", False)):
                server.act({"action": "set", "name": name, "value": value})
            self.assertTrue(server.act({"action": "press", "button": "run"})["ok"])
            server.process.send_signal(signal.SIGINT)
            self.assertEqual(server.wait(), 1, server.text())
            self.assertIn("xsisim: plug-in code crashed (its report is above) as the host shut down",
                          server.text())
            self.assertNotIn("a fresh host", server.text())
            self.assertEqual(server.hosts_left(), [], "left running")
        finally:
            server.stop()


# ---- The browse button ---------------------------------------------------------------------

# A file name with markup, quotes and a control character in it: the picker
# shows it as the drawing shows text. Windows allows none of <>" or control
# characters in a name: there it has markup's & and ', and a letter past
# ASCII.
def odd_name():
    if WINE:
        return "a&'\u00e9.dll", "a&'\u00e9.dll"
    return "a<b>&\"'\u0007.so", "a<b>&\"'\ufffd.so"


def plugin_folder():
    """A user folder of its own (XSISIM_USER) whose Application/Plugins, the
    page's initial folder, holds plug-in files, another file and a subfolder."""
    user = tempfile.mkdtemp(dir=TEMP, prefix="user-")
    folder = os.path.join(user, "Application", "Plugins")
    os.makedirs(os.path.join(folder, "sub"))
    for name in ("fixture" + PLUGIN, "notes.txt", odd_name()[0],
                 os.path.join("sub", "inner" + PLUGIN)):
        shutil.copyfile(ARGS.sample_file, os.path.join(folder, name))
    return user, folder


class BrowseTest(unittest.TestCase):
    def setUp(self):
        self.user, self.folder = plugin_folder()
        self.server = Server(env={"XSISIM_USER": host_path(self.user)})
        self.addCleanup(self.server.stop)

    def files(self, folder, headers=None):
        s = self.server
        return s.request("GET", "/files?dir=" + urllib.parse.quote(host_path(folder), safe=""),
                         headers={"X-Tovarin-Token": s.token} if headers is None else headers)

    def test_the_listing(self):
        status, text = self.files(self.folder)
        self.assertEqual(status, 200, text)
        listing = json.loads(text)
        folder = host_path(self.folder)
        self.assertEqual(listing["dir"], folder)
        self.assertEqual(listing["parent"], host_path(os.path.dirname(self.folder)))
        self.assertFalse(listing["truncated"])
        # Folders first, then the plug-in files; notes.txt is not one.
        odd = odd_name()[0]
        self.assertEqual([(e["name"], e["kind"], e["path"]) for e in listing["entries"]], [
            ("sub", "folder", host_join(folder, "sub")),
            (odd, "file", host_join(folder, odd)),
            ("fixture" + PLUGIN, "file", host_join(folder, "fixture" + PLUGIN)),
        ])
        status, text = self.files(os.path.join(self.folder, "sub", "..", "sub"))
        self.assertEqual(status, 200, text)
        self.assertEqual(json.loads(text)["dir"], host_join(folder, "sub"))
        self.assertEqual([e["name"] for e in json.loads(text)["entries"]], ["inner" + PLUGIN])

        s = self.server
        refused = [
            ("no token", self.folder, {}, 403, "token"),
            ("a wrong token", self.folder, {"X-Tovarin-Token": "0" * len(s.token)}, 403, "token"),
            ("a foreign Origin", self.folder,
             {"X-Tovarin-Token": s.token, "Origin": "http://evil.example"}, 403, "origin"),
            ("a foreign Host", self.folder,
             {"X-Tovarin-Token": s.token, "Host": f"evil.example:{s.port}"}, 403, "answers only"),
            ("a file", os.path.join(self.folder, "fixture" + PLUGIN), None, 400, "not a folder"),
            ("a missing folder", os.path.join(self.folder, "missing"), None, 404, "no such folder"),
            # The system would see the name up to the NUL: the folder itself.
            ("a NUL in the name", self.folder + "\0/elsewhere", None, 400, "holds a NUL"),
        ]
        for name, folder, headers, want, said in refused:
            with self.subTest(name):
                status, text = self.files(folder, headers)
                self.assertEqual(status, want, f"{name}: {text}")
                self.assertIn(said, text, name)
                self.assertNotIn('"entries"', text, f"{name}: listed")
                self.assertNotIn("\0", text, f"{name}: a NUL echoed")

    @needs_browser
    def test_pick_a_file_in_the_browser(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait

        def until(condition, *args):
            WebDriverWait(DRIVER, WAIT).until(
                lambda d: d.execute_script("return " + condition, *args),
                f"waiting for {condition}\n{self.server.text()}")

        def listed(folder):
            until("document.getElementById('picker').getAttribute('data-listed') === arguments[0]",
                  folder)
            return DRIVER.execute_script(
                "return [...document.querySelectorAll('#picker-list .picker-entry')]"
                ".map(e => [e.getAttribute('data-kind'), e.textContent])")

        def entry(name):
            return DRIVER.execute_script(
                "return [...document.querySelectorAll('#picker-list .picker-entry')]"
                ".find(e => e.getAttribute('data-name') === arguments[0])", name)

        DRIVER.get(self.server.url)
        until("document.documentElement.getAttribute('data-live-ready') === 'true'")
        browse = DRIVER.find_element(By.CSS_SELECTOR, '[data-param="filepath"] button.browse')
        self.assertTrue(browse.is_enabled(), "the live page's browse button is disabled")
        browse.click()
        # From the page's initial folder, names shown as the drawing shows text.
        folder = host_path(self.folder)
        self.assertEqual(listed(folder),
                         [["folder", "sub"], ["file", odd_name()[1]], ["file", "fixture" + PLUGIN]])
        self.assertEqual(DRIVER.execute_script(
            "return document.querySelectorAll('#picker-list b').length"), 0, "markup in a name")
        entry("sub").click()
        self.assertEqual(listed(host_join(folder, "sub")), [["file", "inner" + PLUGIN]])
        DRIVER.find_element(By.CSS_SELECTOR, "#picker-up").click()
        self.assertEqual(listed(folder)[0], ["folder", "sub"])
        entry("sub").click()
        listed(host_join(folder, "sub"))
        answered = int(DRIVER.execute_script(
            "return document.documentElement.getAttribute('data-live-answered') || '0'"))
        entry("inner" + PLUGIN).click()
        until("Number(document.documentElement.getAttribute('data-live-answered')) > arguments[0]",
              answered)
        picked = host_join(folder, "sub", "inner" + PLUGIN)
        self.assertTrue(DRIVER.execute_script("return document.getElementById('picker').hidden"))
        field = DRIVER.find_element(By.CSS_SELECTOR, '[data-param="filepath"] input')
        self.assertEqual(field.get_attribute("value"), picked)
        self.assertIn(picked, self.server.state()["html"])
        self.assertIn("page: set filepath " + picked, self.server.text())


# ---- Slow and idle clients ------------------------------------------------------------------

class SlowClientTest(unittest.TestCase):
    def test_slow_and_idle_connections_leave_room_for_a_real_request(self):
        s = Server()
        self.addCleanup(s.stop)
        # More than the server has workers, and each would hold one for as
        # long as it is fed: a header line a second, up to LINES of them.
        slow_count, idle_count, lines = 20, 20, WAIT + 10
        connections = []
        self.addCleanup(lambda: [c.close() for c in connections])
        # Each slow one starts its request as it connects, so that it is not
        # taken for an idle one.
        for n in range(slow_count + idle_count):
            connections.append(socket.create_connection(("127.0.0.1", s.port), timeout=WAIT))
            if n < slow_count:
                connections[-1].sendall(
                    f"GET /state?token={s.token} HTTP/1.1\r\nHost: 127.0.0.1:{s.port}\r\n".encode())
        slow, idle = connections[:slow_count], connections[slow_count:]
        hung_up = set()

        def feed():
            for line in range(lines):
                next_line = time.monotonic() + 1
                while time.monotonic() < next_line:
                    opened = [c for c in connections if c not in hung_up]
                    if not opened:
                        return
                    ready, _, _ = select.select(opened, [], [], max(0, next_line - time.monotonic()))
                    for c in ready:
                        try:
                            data = c.recv(65536)
                        except OSError:
                            data = b""
                        if not data:
                            hung_up.add(c)
                for c in slow:
                    if c not in hung_up:
                        try:
                            c.sendall(f"X-Slow-{line}: {line}\r\n".encode())
                        except OSError:
                            hung_up.add(c)

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        # A real request is answered while they are there.
        try:
            state = s.state()
        except socket.timeout:
            raise AssertionError(f"no answer within {WAIT} s beside {slow_count} slow and "
                                 f"{idle_count} idle connections\n{s.text()}") from None
        self.assertIn("Scene_Root.Tovarin", state["html"])
        feeder.join(timeout=lines + WAIT)
        self.assertFalse(feeder.is_alive(), "the feeding did not end")
        self.assertEqual(len([c for c in slow if c in hung_up]), slow_count,
                         f"the server did not hang up on every request still coming after "
                         f"{lines} header lines")
        self.assertEqual(len([c for c in idle if c in hung_up]), idle_count,
                         "the server did not hang up on every idle connection")

    def test_fifty_slow_clients_without_a_token_do_not_hold_up_a_real_request(self):
        s = Server()
        self.addCleanup(s.stop)
        # Each sends its request's head a few bytes at a time, never its end;
        # the server gives a head some seconds from its first byte. A real
        # request answered before any of them was hung up on waited for none.
        slow_count = 50
        slow = []
        self.addCleanup(lambda: [c.close() for c in slow])
        for _ in range(slow_count):
            slow.append(socket.create_connection(("127.0.0.1", s.port), timeout=WAIT))
            slow[-1].sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{s.port}\r\nX-Slow".encode())
        stop = threading.Event()

        def feed():
            # A byte each a fifth of a second, for a bounded while.
            for _ in range(5 * (WAIT + 10)):
                if stop.wait(0.2):
                    return
                for c in slow:
                    try:
                        c.sendall(b"x")
                    except OSError:
                        pass

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        self.addCleanup(lambda: (stop.set(), feeder.join(timeout=WAIT)))
        try:
            state = s.state()
        except socket.timeout:
            raise AssertionError(f"no answer within {WAIT} s beside {slow_count} slow clients\n"
                                 f"{s.text()}") from None
        self.assertIn("Scene_Root.Tovarin", state["html"])
        # None was answered or hung up on yet (either makes it readable): the
        # answer did not wait for their time to end.
        readable, _, _ = select.select(slow, [], [], 0)
        self.assertEqual(len(readable), 0,
                         f"{len(readable)} slow clients were hung up on before the real "
                         "request was answered: it waited for them")


# ---- Refusals ---------------------------------------------------------------------------

class RefusalTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.stop)

    def test_refused_requests_change_nothing(self):
        s = self.server
        good = {"X-Tovarin-Token": s.token, "Content-Type": "application/json"}
        wrong = "0" * len(s.token)

        def setting(path):
            return json.dumps({"action": "set", "name": "filepath", "value": path})

        # Each case: what the request carries, and the status it gets. Each
        # would set the file path to a text of its own if it were taken.
        cases = [
            ("no token", "/action", {"Content-Type": "application/json"}, 403),
            ("a wrong token", "/action", {**good, "X-Tovarin-Token": wrong}, 403),
            ("a wrong token in the query", "/action?token=" + wrong,
             {"Content-Type": "application/json"}, 403),
            ("the token cut short", "/action", {**good, "X-Tovarin-Token": s.token[:-1]}, 403),
            ("the token with a character more", "/action",
             {**good, "X-Tovarin-Token": s.token + "0"}, 403),
            ("the token with a character more in the query", "/action?token=" + s.token + "0",
             {"Content-Type": "application/json"}, 403),
            ("a foreign Origin", "/action", {**good, "Origin": "http://evil.example"}, 403),
            ("this host on another port as Origin", "/action",
             {**good, "Origin": "http://127.0.0.1:1"}, 403),
            ("a foreign Host", "/action", {**good, "Host": f"evil.example:{s.port}"}, 403),
            ("a form's content type", "/action", {**good, "Content-Type": "text/plain"}, 415),
        ]
        before = s.state()
        for name, path, headers, status in cases:
            with self.subTest(name):
                marker = "/refused/" + re.sub(r"\W+", "_", name)
                got, _ = s.request("POST", path, setting(marker), headers)
                self.assertEqual(got, status, name)
                after = s.state()
                self.assertTrue(marker not in after["html"], f"{name}: the path was set")
                self.assertEqual(after["log"], before["log"], name)

        with self.subTest("a body past 64 KiB"):
            got, _ = s.request("POST", "/action", setting("/refused/" + "x" * 70000), good)
            self.assertEqual(got, 413)
            self.assertTrue("/refused/" not in s.state()["html"], "the path was set")

        with self.subTest("a body past 64 KiB in chunks"):
            body = setting("/refused/" + "x" * 5000000).encode()
            connection = http.client.HTTPConnection("127.0.0.1", s.port, timeout=WAIT)
            try:
                connection.request("POST", "/action",
                                   body=(body[i:i + 65536] for i in range(0, len(body), 65536)),
                                   headers=good, encode_chunked=True)
                got = connection.getresponse().status
            except (BrokenPipeError, ConnectionResetError):
                got = 413  # refused, and the connection closed before all was sent
            finally:
                connection.close()
            self.assertEqual(got, 413)
            self.assertTrue("/refused/" not in s.state()["html"], "the path was set")

        with self.subTest("the echo of a browser's text is escaped"):
            s.act({"action": "set", "name": "code", "value": "a\u001b]0;title\u0007b"})
            s.until_output("page: set code a\\x1B]0;title\\x07b")
            self.assertNotIn("\u001b", s.text())

        with self.subTest("a value holding a NUL"):
            answer = s.act({"action": "set", "name": "filepath", "value": "/refused/a\u0000b"})
            self.assertFalse(answer["ok"])
            self.assertIn("NUL character", answer["refused"])
            self.assertTrue("/refused/" not in s.state()["html"], "the path was set")

        for name, path in (("the page without a token", "/"),
                           ("the state with a wrong token", "/state?token=" + wrong)):
            with self.subTest(name):
                got, body = s.request("GET", path)
                self.assertEqual(got, 403, name)
                self.assertTrue("data-param" not in body, f"{name}: the page was sent")

        # The same request with the token goes through: the refusals above
        # were the checks', not the request's.
        with self.subTest("the token, from this page"):
            got, _ = s.request("POST", "/action", setting("/accepted/path"),
                               {**good, "Origin": f"http://127.0.0.1:{s.port}"})
            self.assertEqual(got, 200)
            self.assertIn("/accepted/path", s.state()["html"])


def part_suite(browser):
    """The tests of one part: those that drive the browser, or the others."""
    def flat(suite):
        for test in suite:
            if isinstance(test, unittest.TestSuite):
                yield from flat(test)
            else:
                yield test
    everything = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    chosen = unittest.TestSuite()
    for test in flat(everything):
        method = getattr(type(test), test._testMethodName)
        marked = getattr(type(test), "needs_browser", False) or getattr(method, "needs_browser",
                                                                       False)
        if marked == browser:
            chosen.addTest(test)
    return chosen


class WatchedPageTest(unittest.TestCase):
    """watch --serve: the browser's tab follows a rebuild by itself, with the
    value set on it kept where the new build still has the parameter."""

    @needs_browser
    def test_the_tab_follows_a_rebuild(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.support.ui import WebDriverWait

        def until(condition, *args):
            WebDriverWait(DRIVER, WAIT).until(
                lambda d: d.execute_script("return " + condition, *args),
                f"waiting for {condition}\n{server.text()}")

        if not ARGS.paged or not ARGS.repaged:
            self.skipTest("the watched builds were not given (--paged, --repaged)")
        folder = os.path.join(TEMP, "watched")
        os.makedirs(folder, exist_ok=True)
        watched = os.path.join(folder, "fx_probed" + PLUGIN)

        def build(source):
            shutil.copyfile(source, watched + ".tmp")
            os.replace(watched + ".tmp", watched)

        build(ARGS.paged)
        server = Server(args=["--no-installed-plugins", "--plugin", ARGS.tovarin, "watch",
                              host_path(watched), "--serve"])
        try:
            DRIVER.get(server.url)
            until("document.documentElement.getAttribute('data-live-ready') === 'true'")
            epoch = DRIVER.execute_script(
                "return document.documentElement.getAttribute('data-live-epoch')")
            self.assertTrue(epoch, "the watched page has no epoch")
            field = DRIVER.find_element(By.CSS_SELECTOR, '[data-param="count"] input')
            field.send_keys(Keys.END, Keys.BACKSPACE, "7", Keys.ENTER)
            until("document.documentElement.getAttribute('data-live-answered') === '1'")
            build(ARGS.repaged)
            # The same tab, never reloaded by the test: the new page, the value kept.
            until("document.documentElement.getAttribute('data-live-epoch') !== arguments[0] && "
                  "document.documentElement.getAttribute('data-live-ready') === 'true' && "
                  "!!document.querySelector('[data-param=\"ratio\"]')", epoch)
            self.assertEqual(DRIVER.find_element(
                By.CSS_SELECTOR, '[data-param="count"] input').get_attribute("value"), "7")
            self.assertFalse(DRIVER.execute_script(
                "return !!document.querySelector('[data-param=\"label\"]')"))
            server.until_output("page: ProbedProp opened again, 1 value kept\n")
            self.assertTrue(server.act({"action": "quit"})["quit"])
            self.assertEqual(server.wait(), 0, server.text())
        finally:
            server.stop()


def main():
    global ARGS, DRIVER, TEMP
    parser = argparse.ArgumentParser()
    parser.add_argument("--xsisim", required=True)
    parser.add_argument("--tovarin", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--crash", required=True)
    parser.add_argument("--unload-crash", required=True)
    # Not in the Windows build: the test that needs it skips itself there.
    parser.add_argument("--stubborn")
    parser.add_argument("--paged")
    parser.add_argument("--repaged")
    parser.add_argument("--part", choices=("http", "browser"), required=True)
    parser.add_argument("--wine", metavar="PREFIX",
                        help="xsisim is the Windows build's, run by Wine in this prefix")
    parser.add_argument("--wine-run", metavar="SCRIPT",
                        help="scripts/wine-run.sh, which makes the prefix on first use")
    ARGS = parser.parse_args()
    global WINE, PLUGIN
    if ARGS.wine:
        WINE, PLUGIN = os.path.realpath(ARGS.wine), ".dll"
        try:
            subprocess.run([ARGS.wine_run, WINE, ARGS.xsisim, "--version"], check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=WAIT * 3)
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
            raise SystemExit(f"the Wine prefix {WINE} could not be made: {e}")
    ARGS.sample_file = os.path.realpath(ARGS.sample)
    # What xsisim is given, and names in its log and its page.
    for name in ("xsisim", "tovarin", "sample", "crash", "unload_crash", "stubborn"):
        if getattr(ARGS, name) is not None:
            setattr(ARGS, name, host_path(os.path.realpath(getattr(ARGS, name))))
    # The builds a watch is given are copied into place here: this machine's paths.
    for name in ("paged", "repaged"):
        if getattr(ARGS, name) is not None:
            setattr(ARGS, name, os.path.realpath(getattr(ARGS, name)))
    browser = ARGS.part == "browser"
    if browser:
        reason = missing()
        if reason:
            print(f"skipped: {reason}")
            return SKIPPED
    with tempfile.TemporaryDirectory(prefix="tovarin-browser-") as folder:
        TEMP = folder
        started = time.monotonic()
        DRIVER = start_browser() if browser else None
        try:
            suite = part_suite(browser)
            result = unittest.TextTestRunner(verbosity=2).run(suite)
        finally:
            if DRIVER:
                DRIVER.quit()
        print(f"{ARGS.part} tests: {result.testsRun} in {time.monotonic() - started:.1f} s")
    return 0 if result.wasSuccessful() and result.testsRun else 1


if __name__ == "__main__":
    sys.exit(main())
