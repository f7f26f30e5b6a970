#!/usr/bin/env python3
"""The installer's SNMPv3 probe beside net-snmp's snmpget, against the same
snmpd (the stand-in LUMAK) in one sandbox: wall time per call, from exec to
exit, and the datagrams that crossed the sandbox's loopback during the call
(requests and replies; each request of either manager gets one reply, so the
round trips are half of them). Calls alternate, RUNS of each.

Needs root, or unprivileged user namespaces, like the dialogue tests.
Usage: bench/snmp_probe.py [NETWORK_CHECK] [RUNS]"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from sandbox import Sandbox  # noqa: E402
from peers.lumak import start_lumak  # noqa: E402

ADDRESS, USER, PASSWORD = "127.0.0.20", "monitor", "maplesyrup"
OBJECT = "1.3.6.1.2.1.33.1.1.5.0"


def loopback_datagrams():
    # /proc/net/dev is the reading process's own network namespace: the sandbox's.
    for line in Path("/proc/net/dev").read_text().splitlines():
        name, _, counters = line.partition(":")
        if name.strip() == "lo":
            return int(counters.split()[9])  # packets sent
    raise RuntimeError("no loopback interface")


def measure(argv, env):
    before = loopback_datagrams()
    started = time.perf_counter()
    done = subprocess.run(argv, env=env, capture_output=True)
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {done.stdout!r} {done.stderr!r}")
    return elapsed, loopback_datagrams() - before, done.stdout


def inside(network_check, runs, scratch):
    """Runs in the sandbox: the calls and the table."""
    env = {"PATH": os.environ["PATH"], "HOME": scratch, "SNMP_PERSISTENT_DIR": scratch}
    commands = {
        "probe (network_check snmp)": [network_check, "snmp", ADDRESS, USER, PASSWORD],
        "snmpget -v3 authNoPriv MD5": ["snmpget", "-v3", "-l", "authNoPriv", "-a", "MD5", "-u", USER, "-A",
                                       PASSWORD, "-On", ADDRESS, OBJECT],
    }
    results = {name: [] for name in commands}
    for _ in range(runs):
        for name, argv in commands.items():
            results[name].append(measure(argv, env))
    print(f"{runs} calls each against snmpd at {ADDRESS}; time from exec to exit, median (min-max) in ms")
    for name, argv in commands.items():
        times = [t for t, _, _ in results[name]]
        datagrams = sorted({d for _, d, _ in results[name]})
        print(f"  {name}: {statistics.median(times) * 1e3:.2f} ({min(times) * 1e3:.2f}-{max(times) * 1e3:.2f}) ms, "
              f"datagrams per call {datagrams}, round trips {[d // 2 for d in datagrams]}")
        print(f"    {' '.join(argv)}")
        print(f"    printed: {results[name][0][2]!r}")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        inside(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        return
    network_check = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/tests/e2e/network_check")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    with tempfile.TemporaryDirectory(prefix="snmp-bench-") as folder:
        with Sandbox(Path(folder) / "sandbox") as box:
            start_lumak(box, address=ADDRESS, user=USER, password=PASSWORD)
            scratch = Path(folder) / "scratch"
            scratch.mkdir()
            box.run([sys.executable, os.path.abspath(__file__), "--inside", network_check, str(runs), str(scratch)],
                    check=True)


if __name__ == "__main__":
    main()
