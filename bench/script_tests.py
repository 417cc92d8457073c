#!/usr/bin/python3
"""How long xsisim test takes over a hundred trivial cases (each returns at
once), so what a case costs: the start of its own host. Each language's
file runs with --jobs 1 and with the default (one job per CPU), ROUNDS times;
the median and the minimum are printed. Goal: a few seconds at most.

    bench/script_tests.py BIN [ROUNDS]

BIN is a build's bin folder with xsisim, e.g. build/release/bin; a Windows
build's (build/win32/bin, with xsisim.exe) runs under Wine, in the prefix
its tests made (build/win32/.wine: run its tests first), with JScript only.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CASES = 100
FILES = {
    "Python": ("test_hundred.py", "".join(f"def test_{i}():\n    pass\n\n" for i in range(CASES))),
    "JScript": ("test_hundred.js", "".join(f"function test_{i}() {{}}\n" for i in range(CASES))),
}


def command(bin_dir):
    exe = os.path.join(bin_dir, "xsisim.exe")
    if os.path.exists(exe):
        prefix = os.path.abspath(os.path.join(bin_dir, "..", ".wine"))
        run = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "wine-run.sh")
        return ["bash", run, prefix, exe], True
    return [os.path.join(bin_dir, "xsisim")], False


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    base, wine = command(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = tempfile.mkdtemp(prefix="xsisim_script_tests_")
    try:
        for language, (name, text) in FILES.items():
            if wine and language == "Python":
                continue
            folder = os.path.join(work, language)
            os.makedirs(folder)
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
            path = "Z:" + folder if wine else folder
            for jobs in (["--jobs", "1"], []):
                times = []
                for _ in range(rounds):
                    start = time.monotonic()
                    done = subprocess.run(base + ["--no-installed-plugins", "test", path] + jobs,
                                          capture_output=True, text=True)
                    times.append(time.monotonic() - start)
                    if f"{CASES} passed, 0 failed" not in done.stdout:
                        print(done.stdout + done.stderr, file=sys.stderr)
                        return 1
                said = " ".join(jobs) or f"--jobs {os.cpu_count()} (default)"
                print(f"{language:8} {CASES} cases, {said:20}: median {statistics.median(times):.2f} s,"
                      f" min {min(times):.2f} s")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
