"""A power cut during an installation, or after it. The disk that the machine
finds when the power is back holds, once the run has ended, the new version
whole. At any moment of the run, each file that it shows holds the earlier
version's bytes or the new one's, never fewer, the configuration file
included: before the commit the earlier version, from the commit's flush on
the new one; beside them only the transaction's hidden ".pulvane-" files and
folders.
The next run on that disk leaves the new version whole and none of those.
From the first success line on, the disk holds the installation as it ends:
the new version whole with its final modes, and no journal or ".pulvane-"
name left.

The disk is an ext4 or an xfs image that holds /usr/Pulvane and what the run
writes to /usr/lib; strace holds the run just after one system call, named
by its number in a trace of the same run, and the power is cut there
(power_cut.py). A copy that met a flush from outside the test (another
program's sync) holds more than the installer flushed: its case is made
again, and skipped when every copy met one."""

import io
import os
import re
import tarfile
from pathlib import Path
from typing import Callable, NamedTuple

import pytest

from installation import (CONCENTRATOR, LIBRARIES, client_config, client_input, client_peers, concentrator_answers,
                          concentrator_config, concentrator_input, concentrator_peers)
from peers.concentrator import start_concentrator
from power_cut import AS_IS, COMMITTED, Ext4Disk, HarnessError, Trace, TracedRun, XfsDisk, file_entry, tree_of
from repack import copy_payload, repack
from sandbox import ADDRESS
from targets import AARCH64, LINUX
from trailer import archive_of

# An ext4 disk on a loop device: the machine's own root, not a user namespace's.
pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not Path("/dev/loop-control").exists(),
                                reason="the power-cut disk needs root and loop devices")
NEW_MAC = "AA:BB:CC:DD:EE:FF"
NEW_PORT = 5001
# Copies made of a case at most, while each met a flush from outside.
ATTEMPTS = 3
FIRST, UPGRADE = "first installation", "upgrade"
# The file systems of the disk, each case on each: they make a change durable
# by different means (ext4's jbd2 journal with its auto_da_alloc, xfs's
# delayed logging), and the installer's flushes must do on both.
DISKS = {"ext4": Ext4Disk, "xfs": XfsDisk}


class Role(NamedTuple):
    """A role as the cases install it: the earlier version with the earlier
    answers, the new version with others, and so another configuration file."""
    folder: str
    config: str
    libraries: list
    start_peers: Callable
    earlier_input: str
    new_input: str
    earlier_config: str
    new_config: str


def client_peers_for_both(sandbox):
    client_peers(sandbox)
    start_concentrator(sandbox, address=CONCENTRATOR["address"], port=NEW_PORT)


ROLES = {
    "concentrator": Role("Concentrator", "ConfigConcentrator.json", LIBRARIES, concentrator_peers,
                         concentrator_input(), concentrator_input(concentrator_answers(mac=NEW_MAC)),
                         concentrator_config(ADDRESS), concentrator_config(ADDRESS, mac=NEW_MAC)),
    "client": Role("Client", "ConfigClient.json", [], client_peers_for_both,
                   client_input(), client_input([CONCENTRATOR["address"], str(NEW_PORT)]),
                   client_config(), client_config(port=NEW_PORT)),
}


def new_version(payload):
    """The stand-in payload as a new version: another start script, and 3 MB of data in 12 files."""
    for role in ("Concentrator", "Client"):
        folder = payload / role
        (folder / "start_pulvane.sh").write_text("#!/bin/sh\necho 'start_pulvane.sh da nova versão'\n")
        (folder / "dados").mkdir()
        for index in range(12):
            (folder / "dados" / f"parte{index:02}").write_bytes(os.urandom(256 << 10))


class Versions(NamedTuple):
    earlier_installer: Path
    new_installer: Path
    earlier_payload: Path
    new_payload: Path


@pytest.fixture(scope="module", params=[LINUX, AARCH64])
def versions(request, linux_build, tmp_path_factory):
    """The build's installer as the earlier version, and one that carries the
    new version: the x86-64 build's, and the aarch64 build's through qemu,
    whose calls strace sees as qemu makes them."""
    installer = linux_build(request.param).installer
    folder = tmp_path_factory.mktemp("versions")
    earlier = copy_payload(installer, folder / "earlier")
    new = copy_payload(installer, folder / "new")
    new_version(new)
    return Versions(Path(installer), repack(installer, new, folder / "pulvane-installer"), earlier, new)


def installed(role, payload, config):
    """The disk's tree once `role` is installed from `payload`, with `config` as its configuration file."""
    tree = tree_of(payload / role.folder, "Pulvane")
    tree[f"Pulvane/{role.config}"] = file_entry(config)
    tree.update({f"lib/{name}": tree[f"Pulvane/{name}"] for name in role.libraries})
    return tree


def earlier_and_new(role, scenario, versions):
    """The disk's tree before the run (empty for a first installation) and after it."""
    earlier = installed(role, versions.earlier_payload, role.earlier_config) if scenario == UPGRADE else {}
    return earlier, installed(role, versions.new_payload, role.new_config)


def is_hidden(name):
    return any(part.startswith(".") for part in name.split("/"))


def shown_files(tree):
    return {name: entry for name, entry in tree.items() if entry[0] != "dir" and not is_hidden(name)}


def described(entry):
    if entry is None:
        return "missing"
    return f"{entry[1]} bytes {entry[2][:8]}" if entry[0] == "file" else str(entry)


# What a copy must show of each file: the earlier version's, the new one's,
# or either (mid-commit: a file that only the new version has may be missing).
EARLIER, NEW, EITHER = "earlier", "new", "either"


def faults(tree, earlier, new, wanted, transaction_files):
    """Each file of `tree` that is not as `wanted`, and each hidden file
    (but the transaction's own, when `transaction_files` are allowed), as a
    line that says what it holds."""
    shown, found = shown_files(tree), []
    for name in sorted(set(shown) | set(shown_files(earlier)) | set(shown_files(new))):
        allowed = {EARLIER: [earlier.get(name)], NEW: [new.get(name)],
                   EITHER: [earlier.get(name), new.get(name)] + ([None] if name not in earlier else [])}[wanted]
        if shown.get(name) not in allowed:
            found.append(f"{name}: {described(shown.get(name))}, earlier {described(earlier.get(name))}, "
                         f"new {described(new.get(name))}")
    for name, entry in tree.items():
        # The transaction's own: a staged file or backup, or a file in a folder staged whole.
        own = any(part.startswith(".pulvane-") for part in name.split("/"))
        if is_hidden(name) and not (transaction_files and own):
            found.append(f"{name}: hidden, {described(entry)}")
    return found


def assert_no_faults(found):
    assert not found, f"{len(found)} files are not as they should be:\n" + "\n".join(found)


def administrators_modes(role, scenario):
    """The modes that an administrator gave long ago, before the run: the
    installation directory closed to others, and the configuration file of an
    upgrade open to its group. Neither is what the run leaves by itself
    (0755, and 0600 for a new configuration file), so that the disk shows
    whether the run's own mode change, and its keeping of the file's mode,
    reached it."""
    modes = {"/usr/Pulvane": 0o700}
    if scenario == UPGRADE:
        modes[f"/usr/Pulvane/{role.config}"] = 0o640
    return modes


class Installation:
    """A sandbox whose `file_system` disk holds what `scenario` finds,
    nothing or the earlier version installed, with the administrator's modes,
    all flushed long ago; with the role's peers."""

    def __init__(self, make_sandbox, folder, role, scenario, versions, file_system="ext4"):
        self.sandbox = make_sandbox()
        self.disk = DISKS[file_system].make(self.sandbox, folder / "disk").mount()
        role.start_peers(self.sandbox)
        earlier, _ = earlier_and_new(role, scenario, versions)
        if scenario == UPGRADE:
            run = self.sandbox.run([versions.earlier_installer], input=role.earlier_input.encode(),
                                   capture_output=True, timeout=60)
            assert run.returncode == 0, run.stderr
            assert_no_faults(faults(self.disk.tree(), earlier, earlier, EARLIER, transaction_files=False))
        self.disk.set_modes(administrators_modes(role, scenario))
        self.disk.sync()
        self.disk.arm_witness()


@pytest.fixture(scope="module")
def traces(versions):
    """The trace of the new version's whole run for a role, scenario and file system, made once."""
    made = {}

    def trace(make_sandbox, folder, role, scenario, file_system):
        if (role, scenario, file_system) not in made:
            setup = Installation(make_sandbox, folder / "trace", ROLES[role], scenario, versions, file_system)
            with TracedRun(setup.sandbox, [versions.new_installer], ROLES[role].new_input, folder / "trace.log") as run:
                _, err, status = run.finish()
            assert status == 0, err
            # The run's result as the page cache shows it: what every copy is held against.
            earlier, new = earlier_and_new(ROLES[role], scenario, versions)
            assert_no_faults(faults(setup.disk.tree(), earlier, new, NEW, transaction_files=False))
            made[role, scenario, file_system] = Trace(folder / "trace.log")
        return made[role, scenario, file_system]
    return trace


def cut(make_sandbox, folder, role, scenario, versions, hold, file_system="ext4", journal=COMMITTED):
    """The new version's run held at `hold` (without one, run to its end),
    the power cut there, the journal left as `journal` says (power_cut.py),
    and the run killed: the copy of the disk."""
    setup = Installation(make_sandbox, folder, role, scenario, versions, file_system)
    with TracedRun(setup.sandbox, [versions.new_installer], role.new_input, folder / "held.log", hold=hold) as run:
        if hold and not run.wait_held():
            raise HarnessError(f"the run ended before its hold ({hold})")
        if not hold:
            assert run.finish()[2] == 0
        snapshot = setup.disk.power_cut(folder / "cut.img", journal)
        run.kill()
    assert snapshot.needed_recovery
    return snapshot


def each_copy(make, verdict, folder):
    """Holds `verdict` against a copy made by `make`, and against another
    while the copy met a flush from outside (such a copy can show a fault,
    not hide one): the last copy."""
    for number in range(1, ATTEMPTS + 1):
        snapshot = make(folder / f"copy-{number}")
        verdict(snapshot)
        if not snapshot.flushed_from_outside:
            return snapshot
    pytest.skip(f"each of {ATTEMPTS} copies met a flush from outside the test")


def next_run(make_sandbox, folder, role, versions, snapshot, file_system):
    """The tree that the new version's next run leaves on the `file_system` disk that `snapshot` holds."""
    sandbox = make_sandbox()
    disk = DISKS[file_system].restored(sandbox, folder / "restored", snapshot).mount()
    role.start_peers(sandbox)
    run = sandbox.run([versions.new_installer], input=role.new_input.encode(), capture_output=True, timeout=60)
    assert run.returncode == 0, run.stderr.decode()
    return disk.tree()


# The harness itself: what a copy holds of a file written each way, nothing
# else flushed, on each file system (None: all its data). A file only written
# is there, committed by the journal, with none of its data; ext4 flushes one
# renamed over another itself (auto_da_alloc), xfs does not.
WRITTEN = {
    "written": ("", {"ext4": b"", "xfs": b""}),
    "written and fsync'd": ('sync "$1"', {"ext4": None, "xfs": None}),
    "written and renamed over another": ('mv "$1" "$1-over"', {"ext4": None, "xfs": b""}),
}


@pytest.mark.parametrize("file_system", DISKS)
def test_the_disk_holds_only_what_was_flushed(make_sandbox, tmp_path, file_system):
    data = bytes(range(256)) * 1024

    def make(folder):
        disk = DISKS[file_system].make(make_sandbox(), folder).mount()
        disk.write("/usr/Pulvane/2-over", b"earlier")
        disk.sync()
        disk.arm_witness()
        for index, (then, _) in enumerate(WRITTEN.values()):
            disk.write(f"/usr/Pulvane/{index}", data)
            disk.sandbox.run(["sh", "-c", then, "sh", f"/usr/Pulvane/{index}"], check=True)
        return disk.power_cut(folder / "cut.img")

    def verdict(snapshot):
        assert snapshot.needed_recovery
        tree = snapshot.tree()
        for index, (how, (then, held)) in enumerate(WRITTEN.items()):
            name = f"Pulvane/{index}" + ("-over" if "over" in then else "")
            held = held[file_system]
            if held is None or not snapshot.flushed_from_outside:
                assert tree.get(name) == file_entry(data if held is None else held), how

    each_copy(make, verdict, tmp_path)


# The harness itself: a cut that flushes no log (AS_IS) loses the changes of
# metadata that nobody flushed, a mode and a removal, as a power cut right
# after them does; a cut that commits the journal first keeps them.
UNFLUSHED = {AS_IS: (0o644, True), COMMITTED: (0o700, False)}


@pytest.mark.parametrize("journal", UNFLUSHED, ids=["as is", "committed"])
@pytest.mark.parametrize("file_system", DISKS)
def test_a_cut_that_flushes_no_log_loses_the_modes_and_removals_that_nobody_flushed(make_sandbox, tmp_path,
                                                                                  file_system, journal):
    def make(folder):
        disk = DISKS[file_system].make(make_sandbox(), folder).mount()
        for name in ("changed", "removed"):
            disk.write(f"/usr/Pulvane/{name}", name.encode())
        disk.set_modes({"/usr/Pulvane/changed": 0o644})
        disk.sync()
        disk.arm_witness()
        disk.set_modes({"/usr/Pulvane/changed": 0o700})
        disk.sandbox.run(["rm", "/usr/Pulvane/removed"], check=True)
        return disk.power_cut(folder / "cut.img", journal)

    def verdict(snapshot):
        assert snapshot.needed_recovery
        mode, still_there = UNFLUSHED[journal]
        if not snapshot.flushed_from_outside:
            assert snapshot.modes()["Pulvane/changed"] == mode
            assert ("Pulvane/removed" in snapshot.tree()) == still_there

    each_copy(make, verdict, tmp_path)


@pytest.mark.parametrize("file_system", DISKS)
@pytest.mark.parametrize("scenario", [FIRST, UPGRADE])
@pytest.mark.parametrize("role", ROLES)
def test_a_power_cut_after_the_run_leaves_the_new_version_whole(make_sandbox, tmp_path, versions, role, scenario,
                                                                file_system):
    earlier, new = earlier_and_new(ROLES[role], scenario, versions)
    each_copy(lambda folder: cut(make_sandbox, folder, ROLES[role], scenario, versions, None, file_system),
              lambda copy: assert_no_faults(faults(copy.tree(), earlier, new, NEW, transaction_files=False)),
              tmp_path)


def staged(trace):
    """The creations of the files staged beside their targets, under hidden names."""
    return [call for call in trace.named("openat", "open", "creat")
            if re.search(r'"/usr/(Pulvane|lib)/([^"]*/)?\."', call.arguments) and "O_CREAT" in call.arguments]


def middle(calls):
    return calls[len(calls) // 2]


def just_before_first(name, calls):
    return calls[:[call.name for call in calls].index(name)][-1]


# Each moment: the call of a trace just after which the power goes, and what
# the copy must show then.
MOMENTS = {
    "the first staged file": (lambda trace: staged(trace)[0], EARLIER),
    "a middle staged file": (lambda trace: middle(staged(trace)), EARLIER),
    # In this installer, the journal's write.
    "the last write before a syncfs": (lambda trace: just_before_first("syncfs", trace.named("write", "pwrite64",
                                                                                        "syncfs")),
                                       EARLIER),
    "the first syncfs": (lambda trace: trace.named("syncfs")[0], EARLIER),
    "the trial of the exchange": (lambda trace: trace.trials()[-1], EARLIER),
    "the first rename": (lambda trace: trace.renames()[0], EITHER),
    "the first exchange": (lambda trace: trace.exchanges()[0], EITHER),
    "a middle rename": (lambda trace: middle(trace.renames()), EITHER),
    "the last exchange": (lambda trace: trace.exchanges()[-1], EITHER),
    "the last rename": (lambda trace: trace.renames()[-1], EITHER),
    "the syncfs after the renames": (lambda trace: trace.named("syncfs", after=trace.renames()[-1])[0], NEW),
    "the success line": (lambda trace: next(call for call in trace.named("write")
                                            if "salvas no arquivo" in call.arguments), NEW),
}
CUTS = ([("concentrator", UPGRADE, moment) for moment in MOMENTS]
        + [("concentrator", FIRST, moment)
           for moment in ("the last write before a syncfs", "a middle rename", "the success line")]
        + [("client", UPGRADE, moment) for moment in ("a middle rename", "the syncfs after the renames")])


@pytest.mark.parametrize("file_system", DISKS)
@pytest.mark.parametrize("role, scenario, moment", CUTS)
def test_a_power_cut_during_the_run_leaves_either_version_and_the_next_run_the_new_one(
        make_sandbox, tmp_path, versions, traces, role, scenario, moment, file_system):
    earlier, new = earlier_and_new(ROLES[role], scenario, versions)
    pick, wanted = MOMENTS[moment]
    trace = traces(make_sandbox, tmp_path, role, scenario, file_system)
    try:
        hold = trace.hold_at(pick(trace))
    except (IndexError, ValueError, StopIteration):
        raise HarnessError(f"the run has no {moment}") from None

    copy = each_copy(lambda folder: cut(make_sandbox, folder, ROLES[role], scenario, versions, hold, file_system),
                     lambda copy: assert_no_faults(faults(copy.tree(), earlier, new, wanted, transaction_files=True)),
                     tmp_path)
    after = next_run(make_sandbox, tmp_path, ROLES[role], versions, copy, file_system)
    assert_no_faults(faults(after, earlier, new, NEW, transaction_files=False))
    assert after == new


def first_success_line(trace):
    """The write of the first line that the run shows once its commit is
    done ("Diretório ... criado!" or "✔ Pasta ..."): its first write to the
    standard output after its last rename."""
    return next(call for call in trace.named("write", after=trace.renames()[-1]) if call.arguments.startswith("1, "))


def archive_modes(installer):
    """The mode of each entry of the payload that `installer` carries, by its name there ("Concentrator/...")."""
    with tarfile.open(fileobj=io.BytesIO(archive_of(installer))) as archive:
        return {member.name: member.mode for member in archive.getmembers()}


def final_modes(role, scenario, versions):
    """The modes that the disk holds once the run has shown its success: 0755
    for the installation directory and what the payload put there, the
    configuration file's own (0600 for a new one), and the payload's own for
    the libraries in /usr/lib, which nothing makes executable."""
    _, new = earlier_and_new(role, scenario, versions)
    modes = {name: 0o755 for name, entry in new.items() if name.startswith("Pulvane/") and entry[0] != "link"}
    modes["Pulvane"] = 0o755
    modes[f"Pulvane/{role.config}"] = administrators_modes(role, scenario).get(f"/usr/Pulvane/{role.config}", 0o600)
    archive = archive_modes(versions.new_installer)
    modes.update({f"lib/{name}": archive[f"{role.folder}/{name}"] for name in role.libraries})
    return modes


def mode_faults(modes, wanted):
    """Each entry whose mode is not the one `wanted`, as a line that says which it has."""
    return [f"{name}: mode {'missing' if modes.get(name) is None else format(modes[name], '04o')}, "
            f"final {mode:04o}" for name, mode in sorted(wanted.items()) if modes.get(name) != mode]


# The power goes right after the run showed its first success line: the
# earliest moment of the promise that nothing shown as done is lost, so that
# no step of the run after it (the setup's mode change, a flush between the
# lines) and no writeback of the kernel's can make up for one missing before
# it. The shutdown commits nothing for the run (AS_IS): a commit there would
# write the mode changes and removals that nobody flushed, as a commit
# interval that ran out would, and hide that the run did not flush them.
@pytest.mark.parametrize("file_system", DISKS)
@pytest.mark.parametrize("scenario", [FIRST, UPGRADE])
@pytest.mark.parametrize("role", ROLES)
def test_a_power_cut_right_after_the_success_lines_leaves_the_installation_as_it_ends(
        make_sandbox, tmp_path, versions, traces, role, scenario, file_system):
    earlier, new = earlier_and_new(ROLES[role], scenario, versions)
    wanted = final_modes(ROLES[role], scenario, versions)
    trace = traces(make_sandbox, tmp_path, role, scenario, file_system)
    try:
        hold = trace.hold_at(first_success_line(trace))
    except (IndexError, StopIteration):
        raise HarnessError("the run shows no line after its last rename") from None

    each_copy(lambda folder: cut(make_sandbox, folder, ROLES[role], scenario, versions, hold, file_system, AS_IS),
              lambda copy: assert_no_faults(faults(copy.tree(), earlier, new, NEW, transaction_files=False)
                                            + mode_faults(copy.modes(), wanted)),
              tmp_path)
