"""Two builds of one commit give the same bytes, every installer alike (the
x86-64, aarch64 and armhf Linux ones and the Windows one;
cmake/reproducible.cmake, cmake/pack-payload.cmake): two builds of this commit,
in folders whose paths differ in length, one with SOURCE_DATE_EPOCH set to the
commit's time, the other with it unset, so that it takes the commit's time
itself. Then one of them takes another SOURCE_DATE_EPOCH, which its next build
carries.

The build with the time unset is the working tree's own when that is a clean
checkout of this commit whose four builds are up to date and default (as in
CI, after scripts/build all): the tree's build folders are then compared with a
fresh clone's, and only one clone is built. Otherwise two fresh clones are
built. Each build makes only the installer's target, with up to 6 jobs: a
clone's four take some minutes."""

import hashlib
import io
import os
import struct
import subprocess
import tarfile
from pathlib import Path

import pytest

import trailer

SOURCE = Path(__file__).resolve().parents[2]
JOBS = str(min(6, os.cpu_count() or 1))
# The installer that each preset builds, in the clone.
INSTALLERS = {"release": "build/pulvane-installer", "windows": "build-windows/pulvane-installer.exe",
              "aarch64": "build-aarch64/pulvane-installer", "armhf": "build-armhf/pulvane-installer"}
# The payload folders in the order that the build packs them.
FOLDERS = ["Concentrator", "Client"]


def run(command, cwd, env):
    """Runs `command`, its output kept for the failure's message."""
    done = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        pytest.fail(f"{' '.join(command)} in {cwd} failed ({done.returncode}):\n{done.stdout[-6000:]}")
    return done.stdout


def environment(epoch):
    """This process's environment, with SOURCE_DATE_EPOCH set to `epoch`, or unset for None."""
    env = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = str(epoch)
    return env


def build(clone, epoch):
    """Configures both presets in `clone` and builds their installers: {preset: its bytes}."""
    env = environment(epoch)
    for preset in INSTALLERS:
        run(["cmake", "--preset", preset], clone, env)
        run(["cmake", "--build", "--preset", preset, "--target", "pulvane-installer", "-j", JOBS], clone, env)
    return {preset: (clone / path).read_bytes() for preset, path in INSTALLERS.items()}


def git(*arguments, cwd=SOURCE):
    return subprocess.run(["git", *arguments], cwd=cwd, check=True, capture_output=True, text=True).stdout.strip()


def pe_time_stamp(program):
    """The TimeDateStamp of a PE executable's COFF header."""
    header = struct.unpack_from("<I", program, 0x3C)[0]
    assert program[header:header + 4] == b"PE\0\0"
    return struct.unpack_from("<I", program, header + 8)[0]


def members(installer):
    """The members of the archive that `installer` carries."""
    with tarfile.open(fileobj=io.BytesIO(trailer.split(installer)[1])) as archive:
        return archive.getmembers(), {member.name: archive.extractfile(member).read()
                                      for member in archive.getmembers() if member.isfile()}


@pytest.fixture(scope="module")
def commit():
    return git("rev-parse", "HEAD"), int(git("log", "-1", "--format=%ct"))


def cached(folder, name):
    """The value of `name` in a build folder's CMakeCache.txt, or None."""
    cache = folder / "CMakeCache.txt"
    if not cache.is_file():
        return None
    for line in cache.read_text().splitlines():
        key, _, value = line.partition("=")
        if key.split(":")[0] == name:
            return value
    return None


def tree_builds(epoch, clone):
    """The working tree's installers, {preset: bytes}, where the tree is a
    clean checkout of HEAD and each preset's build is of it, newer than every
    tracked file, and configured as `clone`'s (its payload folder and portal):
    else None, and why. Nothing is built here, since other tests run the
    tree's builds meanwhile."""
    if git("status", "--porcelain", "--untracked-files=no"):
        return None, "the working tree has changes"
    tracked = [SOURCE / name for name in git("ls-files").splitlines()]
    newest = max(path.lstat().st_mtime for path in tracked if path.exists() or path.is_symlink())
    # The archive carries a payload file's own time where it is older than the
    # commit, as a file of a clone never is.
    if any(path.lstat().st_mtime < epoch for path in tracked if path.is_relative_to(SOURCE / "payload")):
        return None, "files of the tree's payload are older than the commit"
    installers = {}
    for preset, path in INSTALLERS.items():
        folder = SOURCE / path.split("/")[0]
        stamp = folder / "source-date-epoch"
        if not stamp.is_file() or stamp.read_text().strip() != str(epoch):
            return None, f"{folder.name} is not a build of this commit"
        if not (SOURCE / path).is_file() or (SOURCE / path).stat().st_mtime < newest:
            return None, f"{path} is older than the tree's files"
        if (cached(folder, "PAYLOAD_DIR") != str(SOURCE / "payload")
                or cached(folder, "PORTAL_HOST") != cached(clone / path.split("/")[0], "PORTAL_HOST")):
            return None, f"{folder.name} has a payload or portal of its own"
        installers[preset] = (SOURCE / path).read_bytes()
    return installers, None


def fresh_clone(path, revision, epoch):
    """A clone of `revision` at `path`, built: (path, {preset: installer's bytes})."""
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["git", "clone", "--quiet", "--no-checkout", str(SOURCE), str(path)], check=True)
    subprocess.run(["git", "checkout", "--quiet", "--detach", revision], cwd=path, check=True)
    return path, build(path, epoch)


@pytest.fixture(scope="module")
def clones(tmp_path_factory, commit):
    """Two builds of this commit: {"unset"|"set": (folder, {preset: installer's bytes})}."""
    revision, epoch = commit
    folder = tmp_path_factory.mktemp("clones")
    second = fresh_clone(folder / "second-clone" / "of-the-commit", revision, epoch)
    installers, why_not = tree_builds(epoch, second[0])
    if installers:
        first = SOURCE, installers
    else:
        print(f"building a second clone: {why_not}")
        first = fresh_clone(folder / "a", revision, None)
    return {"unset": first, "set": second}


@pytest.mark.parametrize("preset", INSTALLERS)
def test_both_clones_build_the_same_installer(clones, preset):
    digests = {name: hashlib.sha256(installers[preset]).hexdigest() for name, (_, installers) in clones.items()}
    assert digests["unset"] == digests["set"]


def test_the_program_parts_alone_match(clones):
    # The digests above say whether; this says where, when they differ.
    for preset in INSTALLERS:
        programs = [trailer.split(installers[preset])[0] for _, installers in clones.values()]
        assert programs[0] == programs[1], f"the {preset} program differs, not only its payload"


@pytest.mark.parametrize("preset", INSTALLERS)
def test_the_archive_holds_nothing_of_the_build(clones, commit, preset):
    _, epoch = commit
    entries, _ = members(clones["set"][1][preset])
    names = [entry.name for entry in entries]
    # Each folder whole, in the build's order, and in it the entries in the order of their names.
    assert [name for name in names if "/" not in name] == FOLDERS
    for folder in FOLDERS:
        inside = [name for name in names if name == folder or name.startswith(folder + "/")]
        assert inside == sorted(inside, key=lambda name: name.split("/"))
        assert names[names.index(folder):names.index(folder) + len(inside)] == inside
    assert {(entry.uid, entry.gid, entry.uname, entry.gname) for entry in entries} == {(0, 0, "", "")}
    assert [entry.name for entry in entries if {"atime", "ctime"} & entry.pax_headers.keys()] == []
    # A fresh clone's files are all newer than its commit, so all of them take its time.
    assert {entry.name: entry.mtime for entry in entries} == {name: epoch for name in names}


def test_the_windows_programs_carry_the_commits_time(clones, commit):
    _, epoch = commit
    installer = clones["unset"][1]["windows"]
    _, files = members(installer)
    assert pe_time_stamp(installer) == epoch
    assert pe_time_stamp(files["Concentrator/Pulvane.exe"]) == epoch


def test_a_new_epoch_reaches_the_next_build(clones, commit):
    _, epoch = commit
    clone, _ = clones["set"]
    earlier = epoch - 86400
    installers = build(clone, earlier)
    for preset, installer in installers.items():
        entries, _ = members(installer)
        assert {entry.mtime for entry in entries} == {earlier}, preset
    _, files = members(installers["windows"])
    assert pe_time_stamp(installers["windows"]) == earlier
    assert pe_time_stamp(files["Concentrator/Pulvane.exe"]) == earlier


def test_a_source_archive_without_history_takes_its_files_time(tmp_path, commit):
    # git archive gives each file the commit's time, so an unpacked archive
    # builds with the same SOURCE_DATE_EPOCH as a clone.
    revision, epoch = commit
    tree = tmp_path / "source"
    tree.mkdir()
    archive = subprocess.run(["git", "archive", "--format=tar", revision], cwd=SOURCE, check=True,
                             capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", str(tree)], input=archive, check=True)
    env = environment(None)
    # No repository above the tree either.
    env["GIT_CEILING_DIRECTORIES"] = str(tmp_path)
    output = run(["cmake", "--preset", "release"], tree, env)
    assert f"Build time stamp: {epoch} (" in output
    assert "git gives no last commit" in output
