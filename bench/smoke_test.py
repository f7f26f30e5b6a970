"""bench/run --quick against the build under test: it runs to its end and
prints every row of its table. Its figures are not judged here (ctest runs
tests side by side, so they would mean little)."""

import os
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parent

# A piece of the measure column of each row, in the table's order.
ROWS = [
    "start-up, exec to menu on a pty (stand-in payload",
    "start-up, exec to menu on a pty (20 MB",
    "payload step, stand-in payload",
]


def payload_rows(place):
    """The payload's rows with its destinations where `place` says."""
    rows = []
    for label in ("20 MB, 500 files, 50 dirs", "2,000 files of 2 kB, 50 dirs"):
        for where in ("into an empty dir", "into an existing installation", "a new version over the installation"):
            # Beside the three tools, tar -xf alone, tar -xf && sync -f and dpkg, then the peak memory.
            rows += [f"unpack+merge, {label}, {where}, {place}"] * 4 + [f"peak memory, {label}, {where}, {place}"]
    return rows


# On the disk, then in the tmpfs-backed image, or in its place the one row
# that says the image could not be made (no loop device).
ROWS += payload_rows("real disk")
IMAGE_ROWS = payload_rows("tmpfs-backed ext4 image")
SKIPPED = "unpack+merge, tmpfs-backed ext4 image: skipped"
LAST_ROWS = [
    "SHA-256 of the 21 MB payload",
    "SNMPv3 probe: GET of one object",
    "SNMPv3 probe: datagrams per call",
    "concentrator probe: TCP connect",
    "portal client: HTTP GET",
    "size, Linux x86-64 executable",
    "shared libraries, Linux x86-64",
    "size, Linux aarch64 executable",
    "shared libraries, Linux aarch64",
    "size, Linux armhf executable",
    "shared libraries, Linux armhf",
    "size, Windows executable",
]


def test_the_quick_bench_prints_its_whole_table(tmp_path):
    done = subprocess.run([sys.executable, BENCH / "run", "--quick", "--built", os.environ["BUILD_DIR"],
                           "--work", tmp_path / "work"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    measures = [line.split("|")[1].strip() for line in done.stdout.splitlines() if line.startswith("| ")]
    assert measures[0] == "measure"
    image_rows = [SKIPPED] if any(measure.startswith(SKIPPED) for measure in measures) else IMAGE_ROWS
    found = iter(measures[1:])
    for row in ROWS + image_rows + LAST_ROWS:
        assert any(measure.startswith(row) for measure in found), f"no row {row!r} in order:\n{done.stdout}"
    assert not (tmp_path / "work").exists()
