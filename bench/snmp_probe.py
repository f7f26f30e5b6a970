#!/usr/bin/env python3
"""The installer's SNMPv3 probe beside net-snmp's snmpget, against the same
snmpd (the stand-in LUMAK) in one sandbox: wall time per call, from exec to
exit, and the datagrams that crossed the sandbox's loopback during the call
(requests and replies; each request of either manager gets one reply, so the
round trips are half of them). Calls alternate, RUNS of each.

Needs root, or unprivileged user namespaces, like the dialogue tests.
Usage: bench/snmp_probe.py [NETWORK_CHECK] [RUNS]   (default build/bench/bench_network_check)"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from table import Row, ratio_row
from timing import SOURCE, in_turn, median, run_inside, serve_inside, spread

ADDRESS, USER, PASSWORD, SERIAL = "127.0.0.20", "monitor", "maplesyrup", "12345"
OBJECT = "1.3.6.1.2.1.33.1.1.5.0"
PROBE, SNMPGET = "probe", "snmpget -v3 -l authNoPriv -a MD5"


def loopback_datagrams():
    # /proc/net/dev is the reading process's own network namespace: the sandbox's.
    for line in Path("/proc/net/dev").read_text().splitlines():
        name, _, counters = line.partition(":")
        if name.strip() == "lo":
            return int(counters.split()[9])  # packets sent
    raise RuntimeError("no loopback interface")


def call(argv, env, expected):
    """One call: its seconds, the datagrams it caused and what it printed,
    which must hold `expected`."""
    before = loopback_datagrams()
    started = time.perf_counter()
    done = subprocess.run(argv, env=env, capture_output=True)
    elapsed = time.perf_counter() - started
    printed = done.stdout.decode(errors="replace")
    if done.returncode != 0 or expected not in printed:
        raise RuntimeError(f"{argv[0]} failed: {done.stdout!r} {done.stderr!r}")
    return elapsed, loopback_datagrams() - before, printed


def commands(network_check):
    """Each manager's command and what it prints when it got the serial number."""
    return {
        PROBE: ([network_check, "snmp", ADDRESS, USER, PASSWORD], f"true\n{SERIAL}"),
        SNMPGET: (["snmpget", "-v3", "-l", "authNoPriv", "-a", "MD5", "-u", USER, "-A", PASSWORD, "-On", ADDRESS,
                   OBJECT], f'"{SERIAL}"'),
    }


def measure_inside(network_check, runs, scratch):
    """Runs in the sandbox: the calls, in turn."""
    env = {"PATH": os.environ["PATH"], "HOME": scratch, "SNMP_PERSISTENT_DIR": scratch}
    return in_turn({name: (lambda c=command: call(c[0], env, c[1])) for name, command in
                    commands(network_check).items()}, runs)


def measure(network_check, runs, folder):
    """RUNS calls of each against snmpd in a sandbox made in `folder`:
    {name: [(seconds, datagrams, printed), ...]}."""
    from peers.lumak import start_lumak
    from sandbox import Sandbox
    with Sandbox(Path(folder) / "sandbox") as box:
        start_lumak(box, address=ADDRESS, user=USER, password=PASSWORD, serial=SERIAL)
        scratch = Path(folder) / "scratch"
        scratch.mkdir()
        return run_inside(box, __file__, os.path.abspath(network_check), runs, str(scratch))


def rows(results):
    """The table's rows: time and datagrams beside snmpget's, and notes."""
    def datagrams(name):
        counts = sorted({d for _, d, _ in results[name]})
        return counts, " or ".join(f"{d} ({d // 2} round trips)" for d in counts)

    ours, theirs = ([t for t, _, _ in results[name]] for name in (PROBE, SNMPGET))
    (our_counts, our_text), (their_counts, their_text) = datagrams(PROBE), datagrams(SNMPGET)
    found = [
        ratio_row("SNMPv3 probe: GET of one object, exec to exit", median(ours), SNMPGET, median(theirs), 1),
        Row("SNMPv3 probe: datagrams per call", our_text, SNMPGET, their_text,
            f"{max(our_counts) / max(their_counts):.2f}×", "2 round trips, as snmpget",
            our_counts == [4] and their_counts == [4]),
    ]
    notes = [f"SNMPv3 calls, median (min-max) ms: probe {spread(ours)}, snmpget {spread(theirs)}; "
             f"printed {results[PROBE][0][2]!r} and {results[SNMPGET][0][2].strip()!r}"]
    return found, notes


def main():
    network_check = sys.argv[1] if len(sys.argv) > 1 else SOURCE / "build" / "bench" / "bench_network_check"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    from table import print_report
    with tempfile.TemporaryDirectory(prefix="snmp-bench-") as folder:
        found, notes = rows(measure(network_check, runs, folder))
    print_report(f"{runs} calls of each, in turn, against snmpd at {ADDRESS}; medians", found, notes)


if __name__ == "__main__":
    if not serve_inside(measure_inside):
        main()
