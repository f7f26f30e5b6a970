#!/usr/bin/env python3
"""Unpacking and merging a large payload, beside the standard tools doing the
same work one after the other: `sha256sum` of the archive, `tar -xf` of it and
`cp -a` of the result into the destination; and beside a single `tar -xf`,
the cost of writing the files once. Each is timed into an empty installation
directory, then again into the same one, which then holds the files of the
pass before (a reinstallation of the same version), then with a new version
whose every file has other bytes (an upgrade): wall time from exec to exit,
and peak memory (the largest resident set, as GNU time reports it).

The installer's side is the installer's main with the step that extracts one
payload folder (tests/e2e/helpers/payload_step.cpp, built by the release
preset), repacked with a synthetic payload the way the build packs one
(tests/e2e/repack.py). Everything it makes lies in one folder (WORK, default:
a new one under /tmp), removed at the end unless --keep is given. The runs
take place in a test sandbox whose /tmp is WORK/tmp, so that the installer's
own unpacking folder lies there too.

Both sides read their archive from the page cache (it has just been written),
and each run starts after a `sync`, so that none pays for another's writes.
The installer's time includes removing its unpacked folder; the tools' does
not include removing what tar unpacked.

Usage: bench/payload.py [--runs N] [--quick] [--work WORK] [--keep]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

from table import Row, duration, ratio_row
from timing import SOURCE, in_turn, median, run_inside, serve_inside, wall_and_peak

# Where the host's /tmp shows inside the sandbox, whose own /tmp is WORK/tmp.
HOST_TMP = Path("/mnt")
TOOLS = "sha256sum + tar -xf + cp -a"
# The largest peak memory allowed, in kilobytes.
MEMORY_LIMIT = 16 * 1024


@dataclass
class Scenario:
    """A synthetic payload: its Concentrator folder holds `files` files in
    `folders` folders, `total` bytes in all."""
    label: str
    files: int
    folders: int
    total: int


SCENARIOS = [
    Scenario("200 MB, 5,000 files, 50 dirs", 5000, 50, 200 * 10**6),
    Scenario("20,000 files of 2 kB, 50 dirs", 20000, 50, 20000 * 2048),
]
# A tenth of each, for a run that only shows the bench works.
QUICK_SCENARIOS = [
    Scenario("20 MB, 500 files, 50 dirs", 500, 50, 20 * 10**6),
    Scenario("2,000 files of 2 kB, 50 dirs", 2000, 50, 2000 * 2048),
]


# A file that every payload's Concentrator folder holds, to see that a pass copied it.
FIRST_FILE = Path("folder00") / "file00000"


# The passes into one installation directory, each with the payload it installs:
# the first version, the same again, then the new version.
CASES = (("empty", "first"), ("existing", "first"), ("upgrade", "new"))


def make_payload(root, scenario):
    """Incompressible files of varied sizes that add up to the scenario's total,
    and a Client folder of one script; each payload made has other bytes."""
    concentrator = root / "Concentrator"
    (root / "Client").mkdir(parents=True)
    (root / "Client" / "start_pulvane.sh").write_text("#!/bin/sh\nexit 0\n")
    mean = scenario.total // scenario.files
    sizes = [mean // 2 + (index * 7919) % (mean + 1) for index in range(scenario.files)]
    sizes[-1] += scenario.total - sum(sizes)
    random = os.urandom(max(sizes) + 4096)
    for index, size in enumerate(sizes):
        folder = concentrator / f"folder{index % scenario.folders:02}"
        folder.mkdir(parents=True, exist_ok=True)
        offset = index % 4096
        (folder / f"file{index:05}").write_bytes(random[offset:offset + size])


def prepare(scenario, folder, payload_step):
    """The scenario's payload made in `folder` in two versions, and
    `payload_step` repacked with each: {"first"|"new": (program, archive)}."""
    from repack import repack
    made = {}
    for version in ("first", "new"):
        payload = folder / f"payload-{version}"
        if not payload.exists():
            make_payload(payload, scenario)
        program, archive = folder / f"payload_step-{version}", folder / f"payload-{version}.tar"
        repack(payload_step, payload, program, archive=archive)
        made[version] = (str(program), str(archive))
    return made


# The timing, inside the sandbox.

def settle():
    """Writes back what earlier runs left dirty, so that no run pays for another's."""
    subprocess.run(["sync"], check=True)


def check_copied(folder):
    # A program that found nothing to copy still ends with status 0.
    if not (folder / FIRST_FILE).is_file():
        raise RuntimeError(f"{folder / FIRST_FILE} is missing after the pass")


def installer_pass(versions, destination):
    """The installer into the empty `destination`, then again into it, then
    the new version into it."""
    destination.mkdir()
    found = {}
    for case, version in CASES:
        program, _ = versions[version]
        settle()
        found[case] = wall_and_peak([program], input=f"Concentrator\n{destination}\n\n\n")
        check_copied(destination)
    shutil.rmtree(destination)
    return found


def tools_pass(versions, scratch, destination):
    """The three tools as installer_pass() takes the installer; each case's
    total, largest peak and the three steps' times."""
    destination.mkdir()
    found = {}
    for case, version in CASES:
        _, archive = versions[version]
        unpacked = scratch / "tar-x"
        unpacked.mkdir()
        settle()
        steps = [
            wall_and_peak(["sha256sum", archive]),
            wall_and_peak(["tar", "-xf", archive, "-C", unpacked]),
            wall_and_peak(["cp", "-a", f"{unpacked}/Concentrator/.", destination]),
        ]
        found[case] = (sum(t for t, _ in steps), max(p for _, p in steps), [t for t, _ in steps])
        check_copied(destination)
        shutil.rmtree(unpacked)
    shutil.rmtree(destination)
    return found


def tar_pass(versions, destination):
    """`tar -xf` alone as installer_pass() takes the installer."""
    destination.mkdir()
    found = {}
    for case, version in CASES:
        _, archive = versions[version]
        settle()
        found[case] = wall_and_peak(["tar", "-xf", archive, "-C", destination])
        check_copied(destination / "Concentrator")
    shutil.rmtree(destination)
    return found


def measure_inside(versions, folder, runs):
    """Runs inside the sandbox: the three sides' passes, in turn."""
    folder = Path(folder)
    return in_turn({
        "installer": lambda: installer_pass(versions, folder / "dest-installer"),
        "tools": lambda: tools_pass(versions, folder, folder / "dest-tools"),
        "tar": lambda: tar_pass(versions, folder / "dest-tar"),
    }, runs)


def seen_inside(path):
    """`path` as the sandbox sees it: what lies under the host's /tmp shows under HOST_TMP."""
    path = Path(path).resolve()
    return str(HOST_TMP / path.relative_to("/tmp")) if path.is_relative_to("/tmp") else str(path)


def measure(versions, folder, runs):
    """The runs of one scenario, inside a sandbox made in `folder` whose /tmp
    is `folder`/tmp: {"installer"|"tools"|"tar": [{"empty"|"existing"|"upgrade": ...}, ...]}."""
    from sandbox import Sandbox
    (folder / "tmp").mkdir(exist_ok=True)
    with Sandbox(folder / "sandbox") as box:
        box.run(["sh", "-c", f'mount --bind /tmp {HOST_TMP} && mount --bind "$1" /tmp', "sh", folder / "tmp"],
                check=True)
        inside = {version: [seen_inside(path) for path in paths] for version, paths in versions.items()}
        return run_inside(box, __file__, inside, seen_inside(folder), runs, place=seen_inside)


def rows(scenario, results):
    """The table's rows of one scenario, and a note of the tools' steps."""
    def median_of(side, case, index=0):
        return median(run[case][index] for run in results[side])

    found = []
    for case, where in (("empty", "into an empty dir"), ("existing", "into an existing installation"),
                        ("upgrade", "a new version over the installation")):
        ours = median_of("installer", case)
        found.append(ratio_row(f"unpack+merge, {scenario.label}, {where}", ours, TOOLS, median_of("tools", case), 1))
        found.append(ratio_row(f"unpack+merge, {scenario.label}, {where}", ours, "tar -xf alone",
                               median_of("tar", case), 1.5, target="≤ 1.5× (aim)"))
    ours_peak = max(run[case][1] for run in results["installer"] for case in run)
    tools_peak = max(run[case][1] for run in results["tools"] for case in run)
    found.append(Row(f"peak memory, {scenario.label}", f"{ours_peak / 1024:.1f} MB", "largest of the three tools",
                     f"{tools_peak / 1024:.1f} MB", f"{ours_peak / tools_peak:.2f}×",
                     f"< {MEMORY_LIMIT // 1024} MB", ours_peak < MEMORY_LIMIT))
    notes = []
    for case, _ in CASES:
        steps = [median(run[case][2][index] for run in results["tools"]) for index in range(3)]
        notes.append(f"{scenario.label}, {case}: {TOOLS} = " + " + ".join(duration(step) for step in steps))
    return found, notes


def prepare_all(scenarios, payload_step, work, progress=lambda text: None):
    """Every scenario's payloads and programs, made under `work`: (scenario,
    its folder, {"first"|"new": (program, archive)}) each."""
    prepared = []
    for index, scenario in enumerate(scenarios):
        folder = work / f"payload-{index}"
        folder.mkdir(exist_ok=True)
        progress(f"payload: making {scenario.label}")
        prepared.append((scenario, folder, prepare(scenario, folder, payload_step)))
    return prepared


def measure_all(prepared, runs, progress=lambda text: None):
    """The runs of every prepared scenario: the rows and notes of all."""
    found, notes = [], []
    for scenario, folder, versions in prepared:
        size = Path(versions["first"][1]).stat().st_size
        progress(f"payload: {runs} runs of {scenario.label}, archive {size / 1e6:.1f} MB")
        scenario_rows, scenario_notes = rows(scenario, measure(versions, folder, runs))
        found += scenario_rows
        notes += scenario_notes
    return found, notes


def main():
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--runs", type=int, default=5)
    options.add_argument("--quick", action="store_true", help="payloads a tenth the size")
    options.add_argument("--work", type=Path)
    options.add_argument("--keep", action="store_true")
    arguments = options.parse_args()
    from table import print_report
    work = arguments.work or Path(tempfile.mkdtemp(prefix="payload-bench-"))
    try:
        progress = lambda text: print(text, file=sys.stderr)  # noqa: E731
        prepared = prepare_all(QUICK_SCENARIOS if arguments.quick else SCENARIOS,
                               SOURCE / "build" / "tests" / "e2e" / "helpers" / "payload_step", work, progress)
        found, notes = measure_all(prepared, arguments.runs, progress)
        print_report(f"{arguments.runs} runs of each, in turn; medians", found, notes)
    finally:
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if not serve_inside(measure_inside):
        sys.exit(main())
