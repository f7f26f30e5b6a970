#!/usr/bin/env python3
"""Start-up cost of the installer: wall time from exec to the menu's prompt on
a pseudo-terminal, median of many runs, beside the floor: a static "hello" of
the same toolchain and link (g++ -O3 -static-pie -s), timed the same way from
exec to its line on the terminal. Runs take turns, inside a test sandbox (so
the installer runs as root there and asks for no elevation).

Usage: bench/startup.py [--runs N] [INSTALLER...]   (default build/pulvane-installer)
"""

import argparse
import os
import pty
import select
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from table import Row, duration
from timing import SOURCE, in_turn, median, run_inside, serve_inside

MENU_END = "desejada: "
HELLO_TEXT = "hello"
HELLO_SOURCE = '#include <cstdio>\nint main() { std::fputs("hello\\n", stdout); }\n'
# The installer's own compiler flags and link (CMAKE_BUILD_TYPE Release, src/CMakeLists.txt).
HELLO_FLAGS = ["-O3", "-DNDEBUG", "-fPIE", "-static-pie", "-s"]
# How far above the floor the installer may start.
ALLOWANCE = 0.5e-3


def compiler_of(build_dir):
    """The C++ compiler that configured `build_dir`, else the system's c++."""
    cache = Path(build_dir) / "CMakeCache.txt"
    if cache.exists():
        for line in cache.read_text().splitlines():
            if line.startswith("CMAKE_CXX_COMPILER:"):
                return line.partition("=")[2]
    return "c++"


def build_hello(folder, compiler):
    """Compiles the floor's static hello into `folder`; its path."""
    source = Path(folder) / "hello.cpp"
    source.write_text(HELLO_SOURCE)
    program = Path(folder) / "hello"
    subprocess.run([compiler, *HELLO_FLAGS, source, "-o", program], check=True)
    return program


def time_to_text(program, text):
    """Seconds from exec of `program`, alone on a new pseudo-terminal that is
    its controlling terminal, to `text` on that terminal. Raises when it does
    not show `text` within 10 seconds."""
    master, slave = pty.openpty()
    terminal = os.ttyname(slave)
    os.close(slave)
    wanted = text.encode()
    started = time.perf_counter()
    # setsid, then opening the terminal, makes it the controlling one, as a login's is.
    child = os.posix_spawn(program, [program], {"PATH": "/usr/bin:/bin"}, setsid=True, file_actions=[
        (os.POSIX_SPAWN_OPEN, 0, terminal, os.O_RDWR, 0), (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2)])
    seen = b""
    try:
        while wanted not in seen:
            if not select.select([master], [], [], 10)[0]:
                raise RuntimeError(f"{program} did not show {text!r} within 10 s: {seen!r}")
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the program has ended and closed the terminal
                chunk = b""
            if not chunk:
                raise RuntimeError(f"{program} ended before it showed {text!r}: {seen!r}")
            seen += chunk
        return time.perf_counter() - started
    finally:
        try:
            os.kill(child, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(child, 0)
        os.close(master)


def measure_inside(programs, runs):
    """Runs inside the sandbox: `programs` ([path, text] each) in turn."""
    timed = {str(index): (lambda p=path, t=text: time_to_text(p, t)) for index, (path, text) in enumerate(programs)}
    return list(in_turn(timed, runs).values())


def measure(installers, hello, runs, folder):
    """Seconds to the menu of each of `installers` and to the line of `hello`,
    `runs` of each, in turn, inside a sandbox made in `folder`: (list per
    installer, list of the hello's)."""
    from sandbox import Sandbox
    programs = [[os.path.abspath(path), MENU_END] for path in installers] + [[os.path.abspath(hello), HELLO_TEXT]]
    with Sandbox(Path(folder) / "sandbox") as box:
        times = run_inside(box, __file__, programs, runs)
    return times[:-1], times[-1]


def rows(labels, installer_times, hello_times):
    """The table's rows: each installer beside the floor."""
    floor = median(hello_times)
    found = []
    for label, times in zip(labels, installer_times):
        ours = median(times)
        found.append(Row(f"start-up, exec to menu on a pty ({label})", duration(ours), "static hello, same g++",
                         duration(floor), f"{ours / floor:.2f}× (+{(ours - floor) * 1e3:.2f} ms)",
                         f"≤ floor + {ALLOWANCE * 1e3:g} ms", ours - floor <= ALLOWANCE))
    return found


def main():
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--runs", type=int, default=300)
    options.add_argument("installers", nargs="*", type=Path, default=[SOURCE / "build" / "pulvane-installer"])
    arguments = options.parse_args()
    from table import print_report
    with tempfile.TemporaryDirectory(prefix="startup-bench-") as folder:
        hello = build_hello(folder, compiler_of(SOURCE / "build"))
        installer_times, hello_times = measure(arguments.installers, hello, arguments.runs, folder)
    labels = [f"{path}, {path.stat().st_size / 1e6:.1f} MB" for path in arguments.installers]
    print_report(f"{arguments.runs} runs of each, in turn; medians", rows(labels, installer_times, hello_times))


if __name__ == "__main__":
    if not serve_inside(measure_inside):
        main()
