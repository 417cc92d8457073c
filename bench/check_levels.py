#!/usr/bin/python3
"""How long `xsisim check` takes, level by level, on the plug-ins CI checks
after every build: Tovarin, the sample and, when given, the template's
build. Each run is a whole check as a user runs it (10 cycles, the child
host, the findings). Goal: the default level in about a second or less.

    bench/check_levels.py BIN [TEMPLATE] [ROUNDS]

BIN is a build's bin folder with xsisim, Tovarin.so and TovarinSample.so
(e.g. build/default/bin); TEMPLATE the template's built MyPlugin.so (the
outside_plugin test builds one in build/default/outside/mine/build).
"""
import os
import statistics
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    plugins = [os.path.join(bin_dir, "Tovarin.so"), os.path.join(bin_dir, "TovarinSample.so")]
    rounds = 10
    for arg in sys.argv[2:]:
        if arg.isdigit():
            rounds = int(arg)
        else:
            plugins.append(arg)
    xsisim = os.path.join(bin_dir, "xsisim")
    print("%-20s %5s %10s %10s %10s" % ("plug-in", "level", "median s", "min s", "max s"))
    for plugin in plugins:
        for level in ("1", "2"):
            times = []
            for _ in range(rounds):
                start = time.perf_counter()
                run = subprocess.run([xsisim, "--no-installed-plugins", "check", plugin, "--level",
                                      level], capture_output=True, timeout=120)
                times.append(time.perf_counter() - start)
                if run.returncode != 0:
                    sys.exit("check of %s failed:\n%s" % (plugin, run.stdout.decode()))
            print("%-20s %5s %10.3f %10.3f %10.3f" % (os.path.basename(plugin), level,
                                                       statistics.median(times), min(times),
                                                       max(times)))


if __name__ == "__main__":
    main()
