#!/usr/bin/python3
"""How soon after a build lands watch has the new code running, with its
defaults (change events, the settle time): the time from the moment the
file is in place (renamed over the old one as a linker does, or copied over
it in place as cp does) to the log line of the code watch runs after the
load, as it reaches this script. The host is in its supervised child, as a
user runs watch. Goal: a median of 3 ms or less on Linux, where the system
tells when a change is complete, and of 20 ms or less under Wine, where
watch waits for the file to settle. The moment of landing is taken just
before the landing's last step (the rename, or the copy), so that the
script's own threads taking turns cannot make a figure look shorter.

    bench/watch_latency.py BIN [ROUNDS]

BIN is a build's bin folder with xsisim, Tovarin and the fixtures
fx_watched_v1/v2, e.g. build/default/bin; a Windows build's
(build/win32/bin, with xsisim.exe) runs under Wine, in the prefix its tests
made (build/win32/.wine: run its tests first).
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

RAN = re.compile(r"// INFO : new code ran")
WAIT = 60


class Watch:
    def __init__(self, args, env):
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=env)
        self.ran = []  # arrival times of the code's log line
        self.seen = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()
        threading.Thread(target=self.process.stdout.read, daemon=True).start()

    def read(self):
        for line in self.process.stderr:
            now = time.monotonic()
            if RAN.search(line):
                with self.seen:
                    self.ran.append(now)
                    self.seen.notify_all()

    def until(self, count):
        deadline = time.monotonic() + WAIT
        with self.seen:
            while len(self.ran) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise SystemExit(f"the code did not run a {count}th time within {WAIT} s")
                self.seen.wait(left)
            return self.ran[count - 1]

    def stop(self):
        self.process.stdin.close()
        self.process.terminate()
        self.process.wait(timeout=WAIT)  # its output may stay open (Wine's session programs)


def renamed(source, target):
    shutil.copyfile(source, target + ".tmp")
    landed = time.monotonic()
    os.rename(target + ".tmp", target)
    return landed


def copied(source, target):
    landed = time.monotonic()
    shutil.copyfile(source, target)  # opens the file itself, writes, closes
    return landed


def rounds(bin_dir, folder, land, count):
    windows = os.path.exists(os.path.join(bin_dir, "xsisim.exe"))
    suffix = ".dll" if windows else ".so"
    target = os.path.join(folder, "watched" + suffix)
    builds = [os.path.join(bin_dir, f"fx_watched_v{v}{suffix}") for v in (1, 2)]
    renamed(builds[0], target)
    env = None
    if windows:
        # Wine itself, as scripts/wine-run.sh sets it up (which the tests
        # have run), not through that script: it gives the output only at
        # the end.
        env = dict(os.environ, WINEPREFIX=os.path.join(os.path.dirname(bin_dir), ".wine"),
                   WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        env.pop("DISPLAY", None)
        args = ["wine", os.path.join(bin_dir, "xsisim.exe")]
        drive = "Z:"  # Wine's name for the Unix root
    else:
        args = [os.path.join(bin_dir, "xsisim")]
        drive = ""
    args += ["--no-installed-plugins", "--plugin", drive + os.path.join(bin_dir, "Tovarin" + suffix),
             "watch", drive + target, "Application.LogMessage('new code ran');", "JScript"]
    watch = Watch(args, env)
    took = []
    try:
        watch.until(1)
        for n in range(2, count + 2):
            time.sleep(0.1)  # a build's pause between two landings
            landed = land(builds[n % 2], target)
            took.append((watch.until(n) - landed) * 1000)
    finally:
        watch.stop()
    return took


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    print(f"{count} landings each, from the file in place to the new code's log line:")
    windows = os.path.exists(os.path.join(bin_dir, "xsisim.exe"))
    goal = 20 if windows else 3
    with tempfile.TemporaryDirectory(prefix="watch-latency-") as folder:
        for name, land in (("renamed into place", renamed), ("copied over in place", copied)):
            took = sorted(rounds(bin_dir, folder, land, count))
            median = statistics.median(took)
            print(f"  {name:22} median {median:6.1f} ms, {took[0]:.1f} to {took[-1]:.1f} ms "
                  f"({'within' if median <= goal else 'past'} the goal of {goal} ms)")


if __name__ == "__main__":
    main()
