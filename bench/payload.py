#!/usr/bin/env python3
"""Unpacking and merging a large payload, beside the standard tools doing the
same work one after the other: `sha256sum` of the archive, `tar -xf` of it and
`cp -a` of the result into the destination; beside a single `tar -xf`, the
cost of writing the files once; beside `tar -xf && sync -f DEST`, the
cost of writing them once durably, as the installer writes them (it runs one
syncfs on each file system before its renames and one after); and beside
`dpkg --install` of a Debian package of the same files, into a root of its
own on the same file system (`dpkg --root`), the way a system installs a
package. Each is timed into an empty installation directory, then again into
the same one, which then holds the files of the pass before (a reinstallation
of the same version, for dpkg the same package again), then with a new
version whose every file has other bytes (an upgrade, for dpkg a package of a
higher version number): wall time from exec to exit, and peak memory in each
case (the largest resident set, as GNU time reports it for each run, a child
of its own).

Each scenario runs twice: with the destinations on the machine's disk, in the
bench's folder, and in an ext4 image file on a tmpfs, loop-mounted inside the
sandbox (this needs root; where no loop device can be set up, one row says
so and that set is skipped).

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

The sides read their archive (dpkg its package) from the page cache (it has
just been written), and each run starts after a `sync`, so that none pays for
another's writes. Whatever the installer unpacks, stages and removes again
lies in its time; the tools' time does not include removing what tar unpacked.

--cpus N pins the whole bench to N CPUs: every program timed runs on those.

Usage: bench/payload.py [--runs N] [--quick] [--disk real|image|both] [--cpus N] [--work WORK] [--keep]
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
from timing import SOURCE, in_turn, median, pin, run_inside, serve_inside, spread, wall, wall_and_peak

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
# How each case reads in the table, and the aims for the installer's time over
# `tar -xf && sync -f`'s and over a plain `tar -xf`'s: a reinstallation keeps
# the targets that already hold the new bytes, so it should write next to
# nothing, and is held to the durable tar alone.
WHERE = {"empty": "into an empty dir", "existing": "into an existing installation",
         "upgrade": "a new version over the installation"}
DURABLE_AIM = {"empty": 0.7, "existing": 0.3, "upgrade": 0.7}
TAR_AIM = {"empty": 0.9, "existing": None, "upgrade": 0.9}
# The installer should be this many times faster than dpkg installing the same files.
DPKG_AIM = 2.5
# The four sides of a scenario; the stand-in payload is timed on two.
SIDES = ("installer", "tools", "tar", "dpkg")
# The Debian package of each version: the new one has the higher version number.
DEB_PACKAGE = "pulvane-bench-payload"
DEB_VERSIONS = {"first": "1.0", "new": "2.0"}
DPKG = "dpkg --install"
# Where the destinations lie, as the rows say it: in the bench's folder, on the
# machine's disk; or in an ext4 image file on a tmpfs, loop-mounted, where a
# flush only copies pages into memory, so that what is left is mostly the
# file system's own work.
REAL_DISK = "real disk"
IMAGE = "tmpfs-backed ext4 image"
PLACES = {"real": [REAL_DISK], "image": [IMAGE], "both": [REAL_DISK, IMAGE]}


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


def build_deb(payload, deb, version):
    """A Debian package of `payload`'s Concentrator folder at usr/Pulvane, where
    the installer puts it, written to `deb` uncompressed (so that dpkg, like
    the installer and tar, reads a plain tar), with no maintainer scripts: what
    it costs to install is dpkg's own unpacking and bookkeeping."""
    tree = deb.with_suffix(".tree")
    shutil.rmtree(tree, ignore_errors=True)
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN" / "control").write_text(
        f"Package: {DEB_PACKAGE}\nVersion: {version}\nArchitecture: all\n"
        "Maintainer: Pulvane bench <bench@localhost>\nDescription: the bench's synthetic payload\n")
    (tree / "usr").mkdir()
    # Hard links: the package's tree costs no copy of the payload.
    subprocess.run(["cp", "-al", payload / "Concentrator", tree / "usr" / "Pulvane"], check=True)
    # Root as owner, as a package built by a package's tools would have, whoever runs the bench.
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Znone", "--build", tree, deb], check=True,
                   stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)


def prepare(scenario, folder, payload_step):
    """The scenario's payload made in `folder` in two versions, `payload_step`
    repacked with each, and a Debian package of each:
    {"first"|"new": {"program", "archive", "deb"}}."""
    from repack import repack
    made = {}
    for version in ("first", "new"):
        payload = folder / f"payload-{version}"
        if not payload.exists():
            make_payload(payload, scenario)
        program, archive = folder / f"payload_step-{version}", folder / f"payload-{version}.tar"
        repack(payload_step, payload, program, archive=archive)
        deb = folder / f"payload-{version}.deb"
        build_deb(payload, deb, DEB_VERSIONS[version])
        made[version] = {"program": str(program), "archive": str(archive), "deb": str(deb)}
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
        program = versions[version]["program"]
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
        archive = versions[version]["archive"]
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
        archive = versions[version]["archive"]
        settle()
        extract, peak = wall_and_peak(["tar", "-xf", archive, "-C", destination])
        flush = wall(["sync", "-f", destination])
        found[case] = (extract, peak, extract + flush)
        check_copied(destination / "Concentrator", first_file)
    shutil.rmtree(destination)
    return found


def make_admin_dir(root):
    """The database that dpkg keeps under a root of its own (`--root`): an
    empty status file and the folders dpkg expects beside it; a bare root
    holds nothing else."""
    admin = root / "var" / "lib" / "dpkg"
    for name in ("info", "updates", "triggers", "alternatives"):
        (admin / name).mkdir(parents=True)
    (admin / "status").touch()
    (root / "var" / "log").mkdir()


def dpkg_install(root, deb):
    """`dpkg --install` of `deb` into `root`, as the machine's administrator
    would run it, but with every path of its own under `root`; its wall time
    and peak.
    No --force option is needed for a bare root: run as root (or as the user
    namespace's root) with the machine's PATH, dpkg finds its helpers, and the
    package has no dependencies and no maintainer scripts (nothing to chroot
    into). --no-force-unsafe-io undoes a machine's dpkg.cfg.d that sets
    force-unsafe-io (container images do): dpkg as shipped flushes each file
    before renaming it into place, durably, as the installer does. --log keeps
    its log under `root` instead of the machine's /var/log."""
    return wall_and_peak(["dpkg", f"--root={root}", f"--log={root}/var/log/dpkg.log", "--no-force-unsafe-io",
                          "--install", deb])


def dpkg_pass(versions, root, cases=CASES, first_file=FIRST_FILE):
    """dpkg as installer_pass() takes the installer: the first version's
    package into an empty root (its database made first), the same package
    again, then the new version's (a higher version number) over it; each
    case's wall time and peak."""
    make_admin_dir(root)
    found = {}
    for case, version in cases:
        settle()
        found[case] = dpkg_install(root, versions[version]["deb"])
        check_copied(root / "usr" / "Pulvane", first_file)
    shutil.rmtree(root)
    return found


def measure_inside(versions, folder, runs, cases=CASES, first_file=FIRST_FILE, sides=SIDES):
    """Runs inside the sandbox: the passes of `sides`, in turn."""
    folder = Path(folder)
    passes = {
        "installer": lambda: installer_pass(versions, folder / "dest-installer", cases, first_file),
        "tools": lambda: tools_pass(versions, folder, folder / "dest-tools", cases, first_file),
        "tar": lambda: tar_pass(versions, folder / "dest-tar", cases, first_file),
        "dpkg": lambda: dpkg_pass(versions, folder / "dpkg-root", cases, first_file),
    }
    return in_turn({side: passes[side] for side in sides}, runs)


def seen_inside(path):
    """`path` as the sandbox sees it: what lies under the host's /tmp shows under HOST_TMP."""
    path = Path(path).resolve()
    return str(HOST_TMP / path.relative_to("/tmp")) if path.is_relative_to("/tmp") else str(path)


class NoImage(Exception):
    """The tmpfs-backed image could not be made or mounted (no loop devices,
    or a user namespace's root, which may not set one up)."""


# Run inside the sandbox, as root: a tmpfs of $5 bytes at $1, an image file of
# $3 bytes on it made an ext4 file system with $4 inodes, loop-mounted at $2.
# mkfs writes the inode tables and the journal itself: left to the kernel's
# lazy initialisation, they would be written into the image while runs are
# timed. The sandbox's mounts are its own: the machine never sees them.
IMAGE_SETUP = """
set -e
mount -t tmpfs -o size="$5" pulvane-bench-image "$1"
truncate -s "$3" "$1/ext4.img"
mkfs.ext4 -q -F -N "$4" -E lazy_itable_init=0,lazy_journal_init=0 "$1/ext4.img"
mount -o loop "$1/ext4.img" "$2"
"""
# The loop device that mount set up goes with the image's unmount (autoclear).
IMAGE_TEARDOWN = 'umount "$2" 2>/dev/null; umount "$1" 2>/dev/null; true'


def image_size(scenario):
    """Bytes and inodes of an image that holds a scenario's passes: one side
    at a time holds at most two copies of the payload (a new version staged
    beside its targets, or the tools' unpacked folder beside their
    destination); four, to spare, each file taking a block at least."""
    entries = scenario.files + scenario.folders
    return 4 * (scenario.total + entries * 4096) + 256 * 2**20, 4 * entries + 4096


def measure(versions, folder, runs, cases=CASES, first_file=FIRST_FILE, sides=SIDES, image=None):
    """The runs of one scenario, inside a sandbox made in `folder` whose /tmp
    is `folder`/tmp: {"installer"|"tools"|"tar"|"dpkg": [{"empty"|"existing"|"upgrade": ...}, ...]}.
    The destinations lie in `folder`, or with `image` (its bytes and inodes)
    in a tmpfs-backed ext4 image mounted in the sandbox at `folder`/image;
    raises NoImage when that cannot be made."""
    from sandbox import Sandbox
    (folder / "tmp").mkdir(exist_ok=True)
    with Sandbox(folder / "sandbox") as box:
        box.run(["sh", "-c", f'mount --bind /tmp {HOST_TMP} && mount --bind "$1" /tmp', "sh", folder / "tmp"],
                check=True)
        inside = {version: {kind: seen_inside(path) for kind, path in paths.items()}
                  for version, paths in versions.items()}
        where = folder
        if image:
            where = folder / "image"
            backing = folder / "image-tmpfs"
            where.mkdir(exist_ok=True)
            backing.mkdir(exist_ok=True)
            size, inodes = image
            mounts = [seen_inside(backing), seen_inside(where)]
        try:
            if image:
                done = box.run(["sh", "-c", IMAGE_SETUP, "sh", *mounts, str(size), str(inodes),
                                str(size + 16 * 2**20)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                if done.returncode != 0:
                    lines = done.stderr.strip().splitlines()
                    raise NoImage(lines[-1] if lines else f"status {done.returncode}")
            return run_inside(box, __file__, inside, seen_inside(where), runs, cases, first_file, sides,
                              place=seen_inside)
        finally:
            if image:
                box.run(["sh", "-c", IMAGE_TEARDOWN, "sh", *mounts])


def memory(kilobytes):
    return f"{kilobytes / 1024:.1f} MB"


def rows(scenario, results, place=REAL_DISK):
    """The table's rows of one scenario run where `place` says, and notes of
    the tools' steps and of dpkg's."""
    def median_of(side, case, index=0):
        return median(run[case][index] for run in results[side])

    found = []
    for case, _ in CASES:
        heading = f"unpack+merge, {scenario.label}, {WHERE[case]}, {place}"
        ours = median_of("installer", case)
        found.append(ratio_row(heading, ours, TOOLS, median_of("tools", case), 1))
        # tar -xf leaves its files in the page cache: the floor of writing them once.
        aim = TAR_AIM[case]
        found.append(ratio_row(heading, ours, "tar -xf alone", median_of("tar", case), aim,
                               target=f"≤ {aim:.1f}× (aim)" if aim else "— (not durable)"))
        aim = DURABLE_AIM[case]
        found.append(ratio_row(heading, ours, DURABLE, median_of("tar", case, 2), aim, target=f"≤ {aim:.1f}× (aim)"))
        found.append(dpkg_row(heading, ours, median_of("dpkg", case)))
        ours_peak = max(run[case][1] for run in results["installer"])
        tools_peak = max(run[case][1] for run in results["tools"])
        found.append(Row(f"peak memory, {scenario.label}, {WHERE[case]}, {place}", memory(ours_peak),
                         "largest of the three tools", memory(tools_peak), f"{ours_peak / tools_peak:.2f}×",
                         f"≤ {MEMORY_LIMIT // 1024} MB (aim)", ours_peak <= MEMORY_LIMIT))
    notes = []
    for case, _ in CASES:
        prefix = f"{scenario.label}, {case}, {place}"
        steps = [median(run[case][2][index] for run in results["tools"]) for index in range(3)]
        notes.append(f"{prefix}: {TOOLS} = " + " + ".join(duration(step) for step in steps))
        flush = median(run[case][2] - run[case][0] for run in results["tar"])
        notes.append(f"{prefix}: {DURABLE} = {duration(median_of('tar', case, 2))}, of which "
                     f"tar -xf {duration(median_of('tar', case))} and sync -f {duration(flush)} (each a median)")
        dpkg_peak = max(run[case][1] for run in results["dpkg"])
        notes.append(f"{prefix}: {DPKG} = {duration(median_of('dpkg', case))}, peak {memory(dpkg_peak)}")
    return found, notes


def dpkg_row(heading, ours, theirs):
    """The row of the installer beside dpkg: the ratio, and how many times faster."""
    ratio = ours / theirs
    return Row(heading, duration(ours), DPKG, duration(theirs), f"{ratio:.2f}× ({1 / ratio:.1f}× faster)",
               f"≥ {DPKG_AIM:g}× faster than dpkg", ratio <= 1 / DPKG_AIM)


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
    results = measure({"first": {"program": str(program), "archive": str(archive)}}, folder, runs,
                      cases=[["empty", "first"]], first_file=files[0].partition("/")[2], sides=["installer", "tar"])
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


def measure_all(prepared, runs, progress=lambda text: None, places=PLACES["both"]):
    """The runs of every prepared scenario, in each of `places` (REAL_DISK,
    IMAGE): the rows and notes of all. Where no image can be made, one row
    says so in place of that set's."""
    found, notes = [], []
    for place in places:
        for scenario, folder, versions in prepared:
            size = Path(versions["first"]["archive"]).stat().st_size
            progress(f"payload: {runs} runs of {scenario.label}, archive {size / 1e6:.1f} MB, {place}")
            try:
                results = measure(versions, folder, runs, image=image_size(scenario) if place == IMAGE else None)
            except NoImage as error:
                progress(f"payload: no {place}: {error}")
                found.append(Row(f"unpack+merge, {place}: skipped, no loop mount", f"not measured: {error}"))
                break
            scenario_rows, scenario_notes = rows(scenario, results, place)
            found += scenario_rows
            notes += scenario_notes
    return found, notes


def main():
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--runs", type=int, default=5)
    options.add_argument("--quick", action="store_true", help="payloads a tenth the size")
    options.add_argument("--work", type=Path)
    options.add_argument("--keep", action="store_true")
    options.add_argument("--disk", choices=PLACES, default="both",
                         help=f"where the destinations lie: the real disk, a {IMAGE}, or both (default)")
    options.add_argument("--cpus", type=int, metavar="N", help="run everything on N CPUs only (the first N allowed)")
    arguments = options.parse_args()
    from table import print_report
    pinned = f", pinned to {arguments.cpus} CPUs ({pin(arguments.cpus)})" if arguments.cpus else ""
    work = arguments.work or Path(tempfile.mkdtemp(prefix="payload-bench-"))
    try:
        progress = lambda text: print(text, file=sys.stderr)  # noqa: E731
        payload_step = SOURCE / "build" / "tests" / "e2e" / "helpers" / "payload_step"
        found, notes = stand_in_rows(payload_step, work / "stand-in", stand_in_runs(arguments.runs), progress)
        prepared = prepare_all(QUICK_SCENARIOS if arguments.quick else SCENARIOS, payload_step, work, progress)
        scenario_rows, scenario_notes = measure_all(prepared, arguments.runs, progress, PLACES[arguments.disk])
        found += scenario_rows
        notes += scenario_notes
        print_report(f"{arguments.runs} runs of each, in turn; medians{pinned}", found, notes)
    finally:
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if not serve_inside(measure_inside):
        sys.exit(main())
