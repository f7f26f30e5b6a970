#!/usr/bin/env python3
"""Unpacking and merging a large payload, beside the standard tools doing the
same work one after the other: `sha256sum` of the archive, `tar -xf` of it and
`cp -a` of the result into the destination; beside a single `tar -xf`, the
cost of writing the files once; and beside `tar -xf && sync -f DEST`, the
cost of writing them once durably, as the installer writes them (it runs one
syncfs on each file system before its renames and one after). Each is timed
into an empty installation directory, then again into the same one, which
then holds the files of the pass before (a reinstallation of the same
version), then with a new version whose every file has other bytes (an
upgrade): wall time from exec to exit, and the installer's peak memory in
each case (the largest resident set, as GNU time reports it for each run, a
child of its own).

The installer's own stand-in payload (the one the build packs into the
payload step) is timed too, exec to exit into an empty directory, beside
`tar -xf && sync -f` of the same archive.

The installer's side is the installer's main with the step that extracts one
payload folder (tests/e2e/helpers/payload_step.cpp, built by the release
preset), repacked with a synthetic payload the way the build packs one
(tests/e2e/repack.py). Everything it makes lies in one folder (WORK, default:
a new one under /tmp), removed at the end unless --keep is given. The runs
take place in a test sandbox whose /tmp is WORK/tmp, so that the installer's
own unpacking folder lies there too.

Both sides read their archive from the page cache (it has just been written),
and each run starts after a `sync`, so that none pays for another's writes.
Whatever the installer unpacks, stages and removes again lies in its time;
the tools' time does not include removing what tar unpacked.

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
from timing import SOURCE, in_turn, median, run_inside, serve_inside, spread, wall, wall_and_peak

# Where the host's /tmp shows inside the sandbox, whose own /tmp is WORK/tmp.
HOST_TMP = Path("/mnt")
TOOLS = "sha256sum + tar -xf + cp -a"
# The durable floor. `sync -f DEST` is syncfs(2) of the file system that holds
# DEST, which is what the installer itself runs; a plain `sync` would also
# write back every other file system and whatever the rest of the machine has
# left dirty, and charge it to the tool, so `sync -f` is the fairer of the two.
DURABLE = "tar -xf && sync -f"
# The largest peak memory allowed, in kilobytes.
MEMORY_LIMIT = 16 * 1024
# The longest the payload step may take with the stand-in payload, in seconds.
STAND_IN_LIMIT = 20e-3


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
FIRST_FILE = str(Path("folder00") / "file00000")


# The passes into one installation directory, each with the payload it installs:
# the first version, the same again, then the new version.
CASES = (("empty", "first"), ("existing", "first"), ("upgrade", "new"))
# How each case reads in the table, and the aim for the installer's time over
# `tar -xf && sync -f`'s: a reinstallation keeps the targets that already hold
# the new bytes, so it should write next to nothing.
WHERE = {"empty": "into an empty dir", "existing": "into an existing installation",
         "upgrade": "a new version over the installation"}
DURABLE_AIM = {"empty": 1.0, "existing": 0.5, "upgrade": 1.0}
# The three sides of a scenario; the stand-in payload is timed on two.
SIDES = ("installer", "tools", "tar")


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


def check_copied(folder, first_file=FIRST_FILE):
    # A program that found nothing to copy still ends with status 0.
    if not (folder / first_file).is_file():
        raise RuntimeError(f"{folder / first_file} is missing after the pass")


def installer_pass(versions, destination, cases=CASES, first_file=FIRST_FILE):
    """The installer into the empty `destination`, then again into it, then
    the new version into it (or the `cases` given); each case's wall time and
    peak."""
    destination.mkdir()
    found = {}
    for case, version in cases:
        program, _ = versions[version]
        settle()
        found[case] = wall_and_peak([program], input=f"Concentrator\n{destination}\n\n\n")
        check_copied(destination, first_file)
    shutil.rmtree(destination)
    return found


def tools_pass(versions, scratch, destination, cases=CASES, first_file=FIRST_FILE):
    """The three tools as installer_pass() takes the installer; each case's
    total, largest peak and the three steps' times."""
    destination.mkdir()
    found = {}
    for case, version in cases:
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
        check_copied(destination, first_file)
        shutil.rmtree(unpacked)
    shutil.rmtree(destination)
    return found


def tar_pass(versions, destination, cases=CASES, first_file=FIRST_FILE):
    """`tar -xf` as installer_pass() takes the installer, each extraction
    followed by `sync -f` of the destination; each case's (tar's time, tar's
    peak, tar's and sync's time together). The first figure is the plain
    `tar -xf` and the third `tar -xf && sync -f`, from the same extraction:
    the next case starts after a `sync` either way."""
    destination.mkdir()
    found = {}
    for case, version in cases:
        _, archive = versions[version]
        settle()
        extract, peak = wall_and_peak(["tar", "-xf", archive, "-C", destination])
        flush = wall(["sync", "-f", destination])
        found[case] = (extract, peak, extract + flush)
        check_copied(destination / "Concentrator", first_file)
    shutil.rmtree(destination)
    return found


def measure_inside(versions, folder, runs, cases=CASES, first_file=FIRST_FILE, sides=SIDES):
    """Runs inside the sandbox: the passes of `sides`, in turn."""
    folder = Path(folder)
    passes = {
        "installer": lambda: installer_pass(versions, folder / "dest-installer", cases, first_file),
        "tools": lambda: tools_pass(versions, folder, folder / "dest-tools", cases, first_file),
        "tar": lambda: tar_pass(versions, folder / "dest-tar", cases, first_file),
    }
    return in_turn({side: passes[side] for side in sides}, runs)


def seen_inside(path):
    """`path` as the sandbox sees it: what lies under the host's /tmp shows under HOST_TMP."""
    path = Path(path).resolve()
    return str(HOST_TMP / path.relative_to("/tmp")) if path.is_relative_to("/tmp") else str(path)


def measure(versions, folder, runs, cases=CASES, first_file=FIRST_FILE, sides=SIDES):
    """The runs of one scenario, inside a sandbox made in `folder` whose /tmp
    is `folder`/tmp: {"installer"|"tools"|"tar": [{"empty"|"existing"|"upgrade": ...}, ...]}."""
    from sandbox import Sandbox
    (folder / "tmp").mkdir(exist_ok=True)
    with Sandbox(folder / "sandbox") as box:
        box.run(["sh", "-c", f'mount --bind /tmp {HOST_TMP} && mount --bind "$1" /tmp', "sh", folder / "tmp"],
                check=True)
        inside = {version: [seen_inside(path) for path in paths] for version, paths in versions.items()}
        return run_inside(box, __file__, inside, seen_inside(folder), runs, cases, first_file, sides,
                          place=seen_inside)


def memory(kilobytes):
    return f"{kilobytes / 1024:.1f} MB"


def rows(scenario, results):
    """The table's rows of one scenario, and notes of the tools' steps."""
    def median_of(side, case, index=0):
        return median(run[case][index] for run in results[side])

    found = []
    for case, _ in CASES:
        heading = f"unpack+merge, {scenario.label}, {WHERE[case]}"
        ours = median_of("installer", case)
        found.append(ratio_row(heading, ours, TOOLS, median_of("tools", case), 1))
        # tar -xf leaves its files in the page cache: the floor of writing them once, no target for
        # an installer that writes them durably.
        found.append(ratio_row(heading, ours, "tar -xf alone", median_of("tar", case), None,
                               target="— (not durable)"))
        aim = DURABLE_AIM[case]
        found.append(ratio_row(heading, ours, DURABLE, median_of("tar", case, 2), aim, target=f"≤ {aim:.1f}× (aim)"))
        ours_peak = max(run[case][1] for run in results["installer"])
        tools_peak = max(run[case][1] for run in results["tools"])
        found.append(Row(f"peak memory, {scenario.label}, {WHERE[case]}", memory(ours_peak),
                         "largest of the three tools", memory(tools_peak), f"{ours_peak / tools_peak:.2f}×",
                         f"≤ {MEMORY_LIMIT // 1024} MB (aim)", ours_peak <= MEMORY_LIMIT))
    notes = []
    for case, _ in CASES:
        steps = [median(run[case][2][index] for run in results["tools"]) for index in range(3)]
        notes.append(f"{scenario.label}, {case}: {TOOLS} = " + " + ".join(duration(step) for step in steps))
        flush = median(run[case][2] - run[case][0] for run in results["tar"])
        notes.append(f"{scenario.label}, {case}: {DURABLE} = {duration(median_of('tar', case, 2))}, of which "
                     f"tar -xf {duration(median_of('tar', case))} and sync -f {duration(flush)} (each a median)")
    return found, notes


def stand_in_rows(payload_step, folder, runs, progress=lambda text: None):
    """The payload step as built, carrying the stand-in payload, into an empty
    directory, beside `tar -xf && sync -f` of the archive it carries; `folder`
    holds the runs. Its row and its note."""
    import tarfile
    from trailer import archive_of
    folder.mkdir(parents=True, exist_ok=True)
    program, archive = folder / "payload_step", folder / "stand-in.tar"
    shutil.copy2(payload_step, program)
    archive.write_bytes(archive_of(payload_step))
    with tarfile.open(archive) as members:
        files = [member.name for member in members if member.isfile() and member.name.startswith("Concentrator/")]
    if not files:
        raise RuntimeError(f"{payload_step} carries no file in its Concentrator folder")
    label = f"stand-in payload, {len(files)} files, archive {archive.stat().st_size / 1e6:.1f} MB"
    progress(f"payload: {runs} runs of the {label}")
    results = measure({"first": (str(program), str(archive))}, folder, runs, cases=[["empty", "first"]],
                      first_file=files[0].partition("/")[2], sides=["installer", "tar"])
    ours = [run["empty"][0] for run in results["installer"]]
    theirs = [run["empty"][2] for run in results["tar"]]
    peak = max(run["empty"][1] for run in results["installer"])
    row = Row(f"payload step, {label}, into an empty dir, exec to exit", duration(median(ours)), DURABLE,
              duration(median(theirs)), f"{median(ours) / median(theirs):.2f}×", f"< {STAND_IN_LIMIT * 1e3:.0f} ms",
              median(ours) < STAND_IN_LIMIT)
    note = (f"{label}, median (min-max) ms: payload step {spread(ours)}, peak {memory(peak)}; "
            f"{DURABLE} {spread(theirs)}")
    return [row], [note]


def stand_in_runs(runs):
    """How many runs of the stand-in payload go with `runs` of each scenario:
    more, since each takes milliseconds."""
    return max(11, 4 * runs)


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
        payload_step = SOURCE / "build" / "tests" / "e2e" / "helpers" / "payload_step"
        found, notes = stand_in_rows(payload_step, work / "stand-in", stand_in_runs(arguments.runs), progress)
        prepared = prepare_all(QUICK_SCENARIOS if arguments.quick else SCENARIOS, payload_step, work, progress)
        scenario_rows, scenario_notes = measure_all(prepared, arguments.runs, progress)
        found += scenario_rows
        notes += scenario_notes
        print_report(f"{arguments.runs} runs of each, in turn; medians", found, notes)
    finally:
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if not serve_inside(measure_inside):
        sys.exit(main())
