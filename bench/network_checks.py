#!/usr/bin/env python3
"""Cost of the portal request and of the concentrator probe, beside the standard
tools doing the same work against the same stand-ins, in one run: wall time of
one process run, from exec to exit, median over many runs taken in turn.

  network_check tcp ADDRESS PORT   beside  nc -z ADDRESS PORT      (a TCP listener)
  network_check api URL            beside  curl -s -o /dev/null URL (the stand-in portal)
  /bin/true                        the cost of any exec, for scale

Everything runs inside one test sandbox (tests/e2e/sandbox.py), so it needs root
or unprivileged user namespaces, plus curl and nc (netcat-openbsd).
Usage: bench/network_checks.py [NETWORK_CHECK] [RUNS]   (default build/bench/bench_network_check)
"""

import os
import sys
import tempfile
from pathlib import Path

from table import ratio_row
from timing import SOURCE, in_turn, median, run_inside, serve_inside, spread, wall

PORT = 5000
TCP_PROBE, NC, PORTAL, CURL, TRUE = ("probe: network_check tcp", "probe: nc -z", "portal: network_check api",
                                     "portal: curl -s -o /dev/null", "/bin/true")


def commands(network_check):
    from peers.concentrator import CONCENTRATOR_ADDRESS
    from peers.portal import SERVER_API
    url = SERVER_API + "getDateTime"
    return {
        TCP_PROBE: [network_check, "tcp", CONCENTRATOR_ADDRESS, str(PORT)],
        NC: ["nc", "-z", CONCENTRATOR_ADDRESS, str(PORT)],
        PORTAL: [network_check, "api", url],
        CURL: ["curl", "-s", "-o", "/dev/null", url],
        TRUE: ["/bin/true"],
    }


def said_true(output):
    return output.startswith(b"true\n")


def measure_inside(network_check, runs):
    """The timing loop, run inside the sandbox so no run pays for entering it."""
    timed = {name: (lambda a=argv: wall(a, said_true if a[1:2] in (["tcp"], ["api"]) else None))
             for name, argv in commands(network_check).items()}
    return in_turn(timed, runs)


def measure(network_check, runs, folder):
    """RUNS of each command, in turn, in a sandbox made in `folder` with the
    listener and the portal: ({name: [seconds, ...]}, the listener's connections)."""
    from peers.concentrator import start_concentrator
    from peers.portal import PORTAL_ADDRESS, PORTAL_HOST, start_portal
    from sandbox import Sandbox
    with Sandbox(Path(folder) / "sandbox", hosts={PORTAL_HOST: PORTAL_ADDRESS}) as box:
        concentrator = start_concentrator(box, port=PORT)
        start_portal(box, {"getDateTime": [(200, "2024-01-01 12:00:00")]})
        times = run_inside(box, __file__, os.path.abspath(network_check), runs)
        return times, concentrator.connections()


def rows(times, connections):
    """The table's rows: each check beside its tool, and notes."""
    found = [
        ratio_row("concentrator probe: TCP connect, exec to exit", median(times[TCP_PROBE]), "nc -z",
                  median(times[NC]), 1, target="no slower (none set)"),
        ratio_row("portal client: HTTP GET, exec to exit", median(times[PORTAL]), "curl -s -o /dev/null",
                  median(times[CURL]), 1, target="no slower (none set)"),
    ]
    sent = sum(c["bytes"] for c in connections)
    notes = ["network checks, median (min-max) ms: " + ", ".join(f"{name} {spread(times[name])}" for name in times),
             f"the listener had {len(connections)} connections and received {sent} bytes"]
    return found, notes


def main():
    network_check = sys.argv[1] if len(sys.argv) > 1 else SOURCE / "build" / "bench" / "bench_network_check"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    from table import print_report
    with tempfile.TemporaryDirectory(prefix="bench-network-") as folder:
        found, notes = rows(*measure(network_check, runs, folder))
    print_report(f"{runs} runs of each, in turn, in one sandbox; medians", found, notes)


if __name__ == "__main__":
    if not serve_inside(measure_inside):
        main()
