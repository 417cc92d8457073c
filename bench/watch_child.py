#!/usr/bin/python3
"""What watch's supervised child costs: the reload figures that watch prints,
with the host in a child under its supervisor (xsisim watch) and without
one (xsisim --child watch, the same host code on its own), and the time from
a build's rename to its "reload" line reaching this script, which with the
supervisor includes the hop through it. Then how long a fresh host takes to
start after one whose code crashed.

    bench/watch_child.py BIN [ROUNDS]

BIN is a build's bin folder with xsisim, Tovarin and the test fixtures
(fx_watched_v1/v2, fx_probed_crash/fixed), e.g. build/default/bin.
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

RELOAD = re.compile(r"reload \d+: \S+ [\d.]+ in ([\d.]+) ms \(([\d.]+) ms from the change")
FRESH = re.compile(r"a fresh host waits for the next change \(([\d.]+) ms to start it\)")
WAIT = 30


class Watch:
    def __init__(self, args, protocol):
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.protocol = protocol
        self.lines = []  # (arrival time, text)
        self.seen = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            now = time.monotonic()
            if self.protocol:  # the child's own output: {"out": text} lines among others
                message = json.loads(line)
                if "out" not in message:
                    continue
                line = message["out"]
            with self.seen:
                self.lines.append((now, line))
                self.seen.notify_all()

    def until(self, pattern, count):
        deadline = time.monotonic() + WAIT
        with self.seen:
            while True:
                found = [(t, m) for t, line in self.lines for m in [pattern.search(line)] if m]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise SystemExit(f"no {pattern.pattern!r} #{count} within {WAIT} s")
                self.seen.wait(left)

    def stop(self):
        self.process.stdin.close()
        self.process.terminate()
        self.process.wait(timeout=WAIT)


def place(source, target):
    shutil.copyfile(source, target + ".tmp")
    os.rename(target + ".tmp", target)
    return time.monotonic()


def reloads(bin_dir, folder, supervised, rounds):
    target = os.path.join(folder, "watched.so")
    builds = [os.path.join(bin_dir, f"fx_watched_v{v}.so") for v in (1, 2)]
    place(builds[0], target)
    args = [os.path.join(bin_dir, "xsisim"), "--no-installed-plugins", "--plugin",
            os.path.join(bin_dir, "Tovarin.so")]
    if not supervised:
        args.append("--child")
    watch = Watch(args + ["watch", target, "--interval", "20"], protocol=not supervised)
    took, noticed, arrived = [], [], []
    try:
        watch.until(RELOAD, 1)
        for n in range(2, rounds + 2):
            renamed = place(builds[n % 2], target)
            at, match = watch.until(RELOAD, n)
            took.append(float(match.group(1)))
            noticed.append(float(match.group(2)))
            arrived.append((at - renamed) * 1000)
            time.sleep(0.05)
    finally:
        watch.stop()
    return took, noticed, arrived


def fresh_starts(bin_dir, folder, rounds):
    target = os.path.join(folder, "probed.so")
    crash, fixed = (os.path.join(bin_dir, f"fx_probed_{b}.so") for b in ("crash", "fixed"))
    place(crash, target)
    args = [os.path.join(bin_dir, "xsisim"), "--no-installed-plugins", "--plugin",
            os.path.join(bin_dir, "Tovarin.so"), "watch", target, "Application.Probe();",
            "JScript", "--interval", "20"]
    watch = Watch(args, protocol=False)
    starts = []
    try:
        for n in range(1, rounds + 1):
            starts.append(float(watch.until(FRESH, n)[1].group(1)))
            place(fixed, target)
            watch.until(RELOAD, n)
            place(crash, target)
    finally:
        watch.stop()
    return starts


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    with tempfile.TemporaryDirectory(prefix="watch-child-") as folder:
        rows = {}
        # Alternating, so that the machine's noise falls on both.
        for _ in range(3):
            for supervised in (False, True):
                got = reloads(bin_dir, folder, supervised, rounds)
                row = rows.setdefault(supervised, ([], [], []))
                for keep, more in zip(row, got):
                    keep.extend(more)
        starts = fresh_starts(bin_dir, folder, max(5, rounds // 3))
    print(f"{len(rows[True][0])} reloads each, medians:")
    print(f"{'':28} {'reload':>8} {'change to code run':>19} {'rename to line seen':>20}")
    for supervised, name in ((False, "host alone (--child)"), (True, "host in a supervised child")):
        took, noticed, arrived = rows[supervised]
        print(f"{name:28} {statistics.median(took):6.2f} ms {statistics.median(noticed):16.2f} ms "
              f"{statistics.median(arrived):17.2f} ms")
    print(f"a fresh host after a crash, to start: median {statistics.median(starts):.1f} ms, "
          f"{min(starts):.1f} to {max(starts):.1f} ms over {len(starts)}")


if __name__ == "__main__":
    main()
