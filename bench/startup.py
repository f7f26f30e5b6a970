#!/usr/bin/env python3
"""Start-up cost of the installer: wall time from exec to the menu on screen,
measured over repeated runs, beside /bin/true (the cost of any exec here) for
scale. Usage: bench/startup.py [INSTALLER] [RUNS]"""

import os
import statistics
import subprocess
import sys
import time

MENU_END = "desejada: ".encode()


def time_to_menu(argv):
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    seen = b""
    while not seen.endswith(MENU_END):
        chunk = child.stdout.read1(4096)
        if not chunk:
            raise RuntimeError("the menu never came")
        seen += chunk
    elapsed = time.perf_counter() - start
    child.stdin.close()
    child.wait()
    return elapsed


def time_to_exit(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    installer = sys.argv[1] if len(sys.argv) > 1 else "build/pulvane-installer"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    menu = [time_to_menu([installer]) for _ in range(runs)]
    true = [time_to_exit(["/bin/true"]) for _ in range(runs)]
    print(f"{runs} runs each, median (min-max) in ms")
    print(f"  installer, exec to menu: {statistics.median(menu) * 1e3:.2f} ({min(menu) * 1e3:.2f}-{max(menu) * 1e3:.2f})")
    print(f"  /bin/true, exec to exit: {statistics.median(true) * 1e3:.2f} ({min(true) * 1e3:.2f}-{max(true) * 1e3:.2f})")
    print(f"  installer size: {os.path.getsize(installer)} bytes")


if __name__ == "__main__":
    main()
