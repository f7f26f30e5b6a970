"""What the benchmarks share: the source tree's paths, timing one run of a
program, taking runs of several measurements in turn, and running a
measurement inside a test sandbox with its figures handed back as JSON."""

import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
# The dialogue tests' sandbox and stand-in peers, which the benchmarks reuse.
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))


def pin(cpus):
    """Pins this process, and so everything it starts from now on (affinity
    is inherited across fork and exec: the sandboxes, the programs timed and
    their threads), to the first `cpus` of the CPUs it may run on, so that a
    run on a machine of that many CPUs can be told; returns which, as "0-1"
    or "0,2"."""
    allowed = sorted(os.sched_getaffinity(0))
    if not 1 <= cpus <= len(allowed):
        raise SystemExit(f"--cpus {cpus}: this process may run on {len(allowed)} CPUs")
    chosen = allowed[:cpus]
    os.sched_setaffinity(0, chosen)
    if chosen == list(range(chosen[0], chosen[-1] + 1)):
        return f"{chosen[0]}-{chosen[-1]}" if len(chosen) > 1 else str(chosen[0])
    return ",".join(map(str, chosen))


def in_turn(measurements, runs):
    """Calls each of `measurements` (name -> function of no arguments) once per
    round, one after the other, for `runs` rounds, so that a slow spell of the
    machine falls on all of them alike; the results of each, in order."""
    results = {name: [] for name in measurements}
    for _ in range(runs):
        for name, measure in measurements.items():
            results[name].append(measure())
    return results


def wall(argv, check_output=None, **options):
    """Seconds from exec to exit of one run of `argv`, its output read and
    dropped. Raises when it fails, or when `check_output` (a function of the
    output) says the output is wrong."""
    started = time.perf_counter()
    done = subprocess.run([str(arg) for arg in argv], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, **options)
    elapsed = time.perf_counter() - started
    if done.returncode != 0 or (check_output and not check_output(done.stdout)):
        raise RuntimeError(f"{' '.join(map(str, argv))} failed: status {done.returncode}, {done.stdout[:200]!r}")
    return elapsed


def wall_and_peak(argv, input=None):
    """Wall seconds and peak resident kilobytes of one run of `argv`, given
    `input` (text) on its standard input; its output is dropped. The peak is
    GNU time's: a child forked from this Python process would count its
    parent's pages, which it holds until the exec."""
    started = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "peak %M", *map(str, argv)], input=input, text=True,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, argv))} failed: status {done.returncode}, {done.stderr[-2000:]!r}")
    return elapsed, int(done.stderr.rsplit("peak ", 1)[1])


def median(values):
    return statistics.median(values)


def spread(seconds):
    """"median (min-max)" of `seconds`, in milliseconds."""
    return f"{median(seconds) * 1e3:.2f} ({min(seconds) * 1e3:.2f}-{max(seconds) * 1e3:.2f})"


def run_inside(box, script, *arguments, place=os.path.abspath):
    """Runs `script` (a benchmark file) inside the sandbox `box` with
    "--inside" and `arguments`; what its `serve_inside` printed, decoded. The
    timing loop runs in there, so that no run pays for entering the sandbox.
    `place` gives the script's path as the sandbox sees it."""
    done = box.run([sys.executable, place(script), "--inside", json.dumps(arguments)], cwd="/",
                   stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{Path(script).name} failed inside the sandbox (status {done.returncode})")
    return json.loads(done.stdout)


def serve_inside(function):
    """The other end of run_inside: when this process was started with
    "--inside", calls `function` with the arguments given, prints its result
    as JSON and returns True."""
    if sys.argv[1:2] != ["--inside"]:
        return False
    print(json.dumps(function(*json.loads(sys.argv[2]))))
    return True
