#!/usr/bin/env python3
"""Unpacking and merging a large payload, beside the standard tools doing the
same work one after the other: `sha256sum` of the archive, `tar -xf` of it and
`cp -a` of the result into the destination.

Builds, in a build folder of its own, the installer's main with the step that
extracts one payload folder (tests/e2e/helpers/payload_step.cpp), packed with a
synthetic payload through the PAYLOAD_DIR cache variable, and runs it under
/usr/bin/time -v for wall time and peak memory. Everything it makes lies in
one temporary folder (WORK, default: a new one under /tmp), removed at the end
unless --keep is given; the program itself unpacks into /tmp as it always does.

Both sides read their archive from the page cache (the build has just written
it), and each side's runs start after a `sync`, so that neither pays for the
other's writes. The installer's time includes removing its unpacked folder.

Usage: bench/payload.py [--runs N] [--work WORK] [--keep]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent

# name: (files, folders, total bytes)
SCENARIOS = {
    "200 MB in 5,000 files and 50 folders": (5000, 50, 200 * 10**6),
    "20,000 small files in 50 folders": (20000, 50, 20000 * 2048),
}


def make_payload(root, files, folders, total):
    """Incompressible files of varied sizes that add up to `total`."""
    concentrator = root / "Concentrator"
    (root / "Client").mkdir(parents=True)
    (root / "Client" / "start_pulvane.sh").write_text("#!/bin/sh\nexit 0\n")
    mean = total // files
    sizes = [mean // 2 + (index * 7919) % (mean + 1) for index in range(files)]
    sizes[-1] += total - sum(sizes)
    random = os.urandom(max(sizes) + 4096)
    for index, size in enumerate(sizes):
        folder = concentrator / f"folder{index % folders:02}"
        folder.mkdir(parents=True, exist_ok=True)
        offset = index % 4096
        (folder / f"file{index:05}").write_bytes(random[offset:offset + size])


def build(build_dir, payload):
    subprocess.run(["cmake", "-S", SOURCE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", f"-DPAYLOAD_DIR={payload}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "payload_step", "-j8"], check=True,
                   stdout=subprocess.DEVNULL)
    return build_dir / "tests" / "e2e" / "payload_step", build_dir / "payload.tar"


def timed(argv, **options):
    """Wall seconds and peak resident kilobytes of one run of `argv`."""
    run = subprocess.run(["/usr/bin/time", "-v", *map(str, argv)], capture_output=True, text=True, **options)
    if run.returncode != 0:
        raise RuntimeError(f"{argv} failed: {run.stderr}")
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", run.stderr)
    hours, minutes, seconds = wall.groups()
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
    return int(hours or 0) * 3600 + int(minutes) * 60 + float(seconds), peak


def settle():
    """Writes back what earlier runs left dirty, so that no run pays for another's."""
    subprocess.run(["sync"], check=True)


def installer_run(program, destination):
    settle()
    return timed([program], input=f"Concentrator\n{destination}\n\n\n")


def tools_run(archive, work, destination):
    unpacked = work / "tar-x"
    unpacked.mkdir()
    settle()
    steps = [
        timed(["sha256sum", archive]),
        timed(["tar", "-xf", archive, "-C", unpacked]),
        timed(["cp", "-a", f"{unpacked}/Concentrator/.", destination]),
    ]
    shutil.rmtree(unpacked)
    return sum(step[0] for step in steps), max(step[1] for step in steps), [step[0] for step in steps]


def main():
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--runs", type=int, default=5)
    options.add_argument("--work", type=Path)
    options.add_argument("--keep", action="store_true")
    arguments = options.parse_args()
    work = arguments.work or Path(tempfile.mkdtemp(prefix="payload-bench-"))
    try:
        for name, (files, folders, total) in SCENARIOS.items():
            scenario = work / re.sub(r"\W+", "-", name)
            payload = scenario / "payload"
            if not payload.exists():
                make_payload(payload, files, folders, total)
            program, archive = build(work / "build", payload)
            print(f"{name}: archive {archive.stat().st_size / 1e6:.1f} MB, program {program.stat().st_size / 1e6:.1f} MB")

            ours, theirs = [], []
            for left_over in scenario.glob("dest-*"):
                shutil.rmtree(left_over)
            shutil.rmtree(scenario / "tar-x", ignore_errors=True)
            for run in range(arguments.runs):
                destination = scenario / f"dest-installer-{run}"
                ours.append(installer_run(program, destination))
                shutil.rmtree(destination)
                destination = scenario / f"dest-tools-{run}"
                destination.mkdir()
                theirs.append(tools_run(archive, scenario, destination))
                shutil.rmtree(destination)
            steps = [statistics.median(step[2][index] for step in theirs) for index in range(3)]
            print(f"  {arguments.runs} runs each, median wall seconds, largest peak RSS")
            print(f"  installer (verify, unpack, merge):  {statistics.median(t for t, _ in ours):6.3f} s  "
                  f"{max(p for _, p in ours) / 1024:6.1f} MB")
            print(f"  sha256sum + tar -xf + cp -a:        {statistics.median(t for t, _, _ in theirs):6.3f} s  "
                  f"{max(p for _, p, _ in theirs) / 1024:6.1f} MB   "
                  f"({steps[0]:.3f} + {steps[1]:.3f} + {steps[2]:.3f})")
    finally:
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
