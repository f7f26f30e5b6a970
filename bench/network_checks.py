#!/usr/bin/env python3
"""Cost of the portal request and of the concentrator probe, beside the standard
tools doing the same work against the same stand-ins, in one run: wall time of
one process run, from exec to exit, median over many runs taken in turn.

  network_check tcp ADDRESS PORT   beside  nc -z ADDRESS PORT      (a TCP listener)
  network_check api URL            beside  curl -s -o /dev/null URL (the stand-in portal)
  /bin/true                        the cost of any exec, for scale

Everything runs inside one test sandbox (tests/e2e/sandbox.py), so it needs root
or unprivileged user namespaces, plus curl and nc (netcat-openbsd).
Usage: bench/network_checks.py [NETWORK_CHECK] [RUNS]
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

from peers.concentrator import CONCENTRATOR_ADDRESS, start_concentrator  # noqa: E402
from peers.portal import PORTAL_ADDRESS, PORTAL_HOST, SERVER_API, start_portal  # noqa: E402
from sandbox import Sandbox  # noqa: E402

PORT = 5000


def commands(network_check):
    url = SERVER_API + "getDateTime"
    return {
        "probe: network_check tcp": [network_check, "tcp", CONCENTRATOR_ADDRESS, str(PORT)],
        "probe: nc -z": ["nc", "-z", CONCENTRATOR_ADDRESS, str(PORT)],
        "portal: network_check api": [network_check, "api", url],
        "portal: curl -s -o /dev/null": ["curl", "-s", "-o", "/dev/null", url],
        "/bin/true": ["/bin/true"],
    }


def time_runs(named, runs):
    """Runs each command `runs` times, one of each in turn; the seconds of each run."""
    times = {name: [] for name in named}
    for _ in range(runs):
        for name, argv in named.items():
            start = time.perf_counter()
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            times[name].append(time.perf_counter() - start)
            if done.returncode != 0 or (argv[1:2] in (["tcp"], ["api"]) and not done.stdout.startswith(b"true\n")):
                raise RuntimeError(f"{' '.join(argv)} failed: {done.returncode} {done.stdout[:80]!r}")
    return times


def inside(network_check, runs):
    """The timing loop, run inside the sandbox so no run pays for entering it."""
    print(json.dumps(time_runs(commands(network_check), runs)))


def main():
    network_check = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/tests/e2e/network_check")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    with tempfile.TemporaryDirectory(prefix="bench-network-") as folder:
        with Sandbox(Path(folder) / "sandbox", hosts={PORTAL_HOST: PORTAL_ADDRESS}) as box:
            concentrator = start_concentrator(box, port=PORT)
            start_portal(box, {"getDateTime": [(200, "2024-01-01 12:00:00")]})
            run = box.run([sys.executable, __file__, "--inside", network_check, str(runs)],
                          capture_output=True, text=True, check=True)
            times = json.loads(run.stdout)
            connections = concentrator.connections()
    print(f"{runs} runs of each, in turn, in one sandbox; median (min-max) in ms")
    for name, seconds in times.items():
        print(f"  {name:30} {statistics.median(seconds) * 1e3:7.2f} ({min(seconds) * 1e3:.2f}-{max(seconds) * 1e3:.2f})")
    sent = sum(c["bytes"] for c in connections)
    print(f"  listener: {len(connections)} connections, {sent} bytes received")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--inside"]:
        inside(sys.argv[2], int(sys.argv[3]))
    else:
        main()
