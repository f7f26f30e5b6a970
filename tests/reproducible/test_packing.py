"""The build's packing of the payload folders (cmake/pack-payload.cmake): the
archive depends on the files' names, contents, modes and modification times
alone, the times newer than SOURCE_DATE_EPOCH set to it; not on the order in
which the folders list their entries, their owners, access and change times,
or the folder that they are packed in."""

import io
import os
import shutil
import subprocess
import tarfile
from pathlib import Path

import pytest

PACK_STEP = Path(__file__).resolve().parents[2] / "cmake" / "pack-payload.cmake"
EPOCH = 1_700_000_000
# Entries of the payload folders, made in this order, and their modification
# times from EPOCH: (path, kind, seconds after EPOCH).
ENTRIES = [
    ("Concentrator", "folder", 50),
    ("Concentrator/zeta", "file", -1000),
    ("Concentrator/Alpha", "file", 1000),
    ("Concentrator/beta", "file", 0),
    ("Concentrator/alpha.d", "folder", -20),
    ("Concentrator/alpha.d/x", "file", 20),
    ("Concentrator/alpha", "link", 30),
    ("Client", "folder", -5),
    ("Client/start.sh", "file", -1),
]
# The order of the archive: each folder, in the build's order, before its
# entries in the order of their names' bytes.
ORDER = ["Concentrator", "Concentrator/Alpha", "Concentrator/alpha", "Concentrator/alpha.d",
         "Concentrator/alpha.d/x", "Concentrator/beta", "Concentrator/zeta", "Client", "Client/start.sh"]


def make_payload(folder):
    """The payload folders of ENTRIES in `folder`, owned by someone else where the test may change owners."""
    for path, kind, _ in ENTRIES:
        place = folder / path
        if kind == "folder":
            place.mkdir(parents=True)
        elif kind == "link":
            place.symlink_to("beta")
        else:
            place.write_text(f"contents of {path}\n")
            place.chmod(0o755 if path.endswith(".sh") else 0o644)
        if os.geteuid() == 0:
            os.chown(place, 1234, 5678, follow_symlinks=False)
    # Folders last, since making their entries changed their times.
    for path, _, offset in reversed(ENTRIES):
        os.utime(folder / path, (EPOCH + offset + 7, EPOCH + offset), follow_symlinks=False)
    return folder


def pack(folder, epoch):
    """The archive of `folder`'s payload folders as the build packs it, with `epoch` or none."""
    archive = folder.parent / (folder.name + ".tar")
    command = ["cmake", f"-DARCHIVE={archive}", "-DFOLDERS=Concentrator|Client", "-P", str(PACK_STEP)]
    if epoch is not None:
        command[1:1] = [f"-DEPOCH={epoch}"]
    subprocess.run(command, cwd=folder, check=True)
    return archive.read_bytes()


def members(data):
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        return archive.getmembers()


@pytest.mark.parametrize("epoch", [EPOCH, None], ids=["with SOURCE_DATE_EPOCH", "without"])
def test_entries(tmp_path, epoch):
    data = pack(make_payload(tmp_path / "payload"), epoch)
    # The last entry's data, then the two closing blocks, unpadded.
    assert data[-1024:] == bytes(1024) and data[-1536:-1024] != bytes(512)
    entries = members(data)
    assert [entry.name for entry in entries] == ORDER
    offsets = {path: offset for path, _, offset in ENTRIES}
    expected = {name: EPOCH + offsets[name] if epoch is None else min(EPOCH + offsets[name], epoch)
                for name in ORDER}
    assert {entry.name: entry.mtime for entry in entries} == expected
    assert {(entry.uid, entry.gid, entry.uname, entry.gname) for entry in entries} == {(0, 0, "", "")}
    assert [entry.name for entry in entries if {"atime", "ctime"} & entry.pax_headers.keys()] == []
    modes = {entry.name: entry.mode for entry in entries if entry.isfile()}
    assert modes["Client/start.sh"] == 0o755 and modes["Concentrator/beta"] == 0o644
    assert {entry.name: entry.linkname for entry in entries if entry.issym()} == {"Concentrator/alpha": "beta"}


def test_a_copy_elsewhere_read_and_touched_packs_the_same(tmp_path):
    first = pack(make_payload(tmp_path / "payload"), EPOCH)
    copy = tmp_path / "another" / "folder"
    copy.parent.mkdir()
    shutil.copytree(tmp_path / "payload", copy, symlinks=True)
    for path, kind, _ in ENTRIES:
        if kind == "file":
            # New access and change times, the modification time kept.
            (copy / path).read_bytes()
            (copy / path).chmod((copy / path).stat().st_mode)
    assert pack(copy, EPOCH) == first


def test_a_failed_packing_keeps_the_earlier_archive(tmp_path):
    folder = make_payload(tmp_path / "payload")
    earlier = pack(folder, EPOCH)
    shutil.rmtree(folder / "Client")
    command = ["cmake", f"-DARCHIVE={tmp_path / 'payload.tar'}", "-DFOLDERS=Concentrator|Client",
               f"-DEPOCH={EPOCH}", "-P", str(PACK_STEP)]
    failed = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    assert failed.returncode != 0
    assert "could not pack the folders Concentrator, Client into" in failed.stderr
    assert (tmp_path / "payload.tar").read_bytes() == earlier
    assert not (tmp_path / "payload.tar.part").exists()


def elf_header(machine, data=1):
    """The first bytes of an ELF file for `machine` (e_machine), little-endian (data 1) or big-endian (2)."""
    header = bytearray(64)
    header[:4] = b"\x7fELF"
    header[4], header[5] = 2, data
    header[18:20] = machine.to_bytes(2, "little" if data == 1 else "big")
    return bytes(header)


# ELF files in the payload against the build's machine (aarch64, 183): what
# packing says of each payload.
MACHINES = {
    "the build's own": ({"Concentrator/lib.so": elf_header(183), "Client/tool": elf_header(183)}, None),
    "x86-64 in an aarch64 build": ({"Concentrator/lib.so": elf_header(183), "Concentrator/deep/x.so": elf_header(62)},
                                   ["Concentrator/deep/x.so (ELF machine 62)"]),
    "big-endian ARM": ({"Client/tool": elf_header(40, data=2)}, ["Client/tool (ELF machine 40)"]),
    "too short to be one": ({"Client/tool": b"\x7fELF\x02\x01"}, None),
}


@pytest.mark.parametrize("files, foreign", MACHINES.values(), ids=MACHINES.keys())
def test_an_elf_file_of_another_machine_stops_the_packing(tmp_path, files, foreign):
    folder = make_payload(tmp_path / "payload")
    for name, data in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)
    archive = tmp_path / "payload.tar"
    done = subprocess.run(["cmake", f"-DARCHIVE={archive}", "-DFOLDERS=Concentrator|Client", "-DELF_MACHINE=183",
                           "-DELF_ARCH=aarch64", "-P", str(PACK_STEP)], cwd=folder, capture_output=True, text=True)
    if foreign is None:
        assert done.returncode == 0, done.stderr
        assert archive.exists()
        return
    assert done.returncode != 0
    message = " ".join(done.stderr.split())
    assert "the payload holds files of another architecture than aarch64 (ELF machine 183):" in message
    for entry in foreign:
        assert entry in message
    assert "Concentrator/lib.so" not in message
    assert not archive.exists()
