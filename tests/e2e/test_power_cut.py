"""A power cut during an installation or after it. The installation's disk is
an ext4 image that is copied while strace holds the run at one system call
(power_cut.py); the copy, mounted again, is what the machine finds when the
power is back. Once the run has ended, the copy holds the new version whole.
At every moment of the run, each file that the copy shows holds the earlier
version's bytes or the new one's, never fewer, the configuration file
included: before the commit, the earlier version whole; from the commit's
flush on, the new one. Then the next run, on that disk, leaves the new
version whole, with none of the transaction's hidden files left.

The disk holds /usr/Pulvane and what the run writes to /usr/lib (an overlay's
upper layer on the same disk), so one copy catches both. A case whose copy
held more than the installer had flushed (a sync from another program on the
machine meanwhile) is made again: such a copy can show a fault, never hide one."""

import os
from pathlib import Path
from typing import Callable, NamedTuple

import pytest

from installation import (CONCENTRATOR, LIBRARIES, client_config, client_input, client_peers, concentrator_answers,
                          concentrator_config, concentrator_input, concentrator_peers)
from peers.concentrator import start_concentrator
from power_cut import Ext4Disk, HarnessError, Trace, TracedRun, file_entry, tree_of
from repack import copy_payload, repack
from sandbox import ADDRESS

NEW_MAC = "AA:BB:CC:DD:EE:FF"
NEW_PORT = 5001
ATTEMPTS = 3


class Role(NamedTuple):
    folder: str
    config: str
    libraries: list
    start_peers: Callable
    earlier_input: str
    new_input: str
    earlier_config: str
    new_config: str


def client_peers_of_both(sandbox):
    client_peers(sandbox)
    start_concentrator(sandbox, address=CONCENTRATOR["address"], port=NEW_PORT)


ROLES = {
    "concentrator": Role("Concentrator", "ConfigConcentrator.json", LIBRARIES, concentrator_peers,
                         concentrator_input(), concentrator_input(concentrator_answers(mac=NEW_MAC)),
                         concentrator_config(ADDRESS), concentrator_config(ADDRESS, mac=NEW_MAC)),
    "client": Role("Client", "ConfigClient.json", [], client_peers_of_both,
                   client_input(), client_input([CONCENTRATOR["address"], str(NEW_PORT)]),
                   client_config(), client_config(port=NEW_PORT)),
}
FIRST, UPGRADE = "first installation", "upgrade"


def new_version(payload):
    """The stand-in payload as a new version: other scripts, and 3 MB of data in 12 files."""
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


@pytest.fixture(scope="module")
def versions(installer, tmp_path_factory):
    """The build's installer (the earlier version) and one that carries the new version."""
    folder = tmp_path_factory.mktemp("versions")
    earlier = copy_payload(installer, folder / "earlier")
    new = copy_payload(installer, folder / "new")
    new_version(new)
    return Versions(Path(installer), repack(installer, new, folder / "pulvane-installer"), earlier, new)


def installed(role, payload, config):
    """The disk's tree once `role` is installed from `payload` with `config` as its configuration file."""
    tree = tree_of(payload / role.folder, "Pulvane")
    tree[f"Pulvane/{role.config}"] = file_entry(config)
    tree.update({f"lib/{name}": tree[f"Pulvane/{name}"] for name in role.libraries})
    return tree


def earlier_and_new(role, scenario, versions):
    earlier = installed(role, versions.earlier_payload, role.earlier_config) if scenario == UPGRADE else {}
    return earlier, installed(role, versions.new_payload, role.new_config)


def hidden(name):
    return any(part.startswith(".") for part in name.split("/"))


def files(tree, shown=True):
    """The files (and links) of a tree that are shown, or else the hidden ones."""
    return {name: entry for name, entry in tree.items() if entry[0] != "dir" and hidden(name) != shown}


class Installation:
    """A sandbox whose disk holds `role` as `scenario` finds it, with the role's peers."""

    def __init__(self, make_sandbox, folder, role, scenario, versions):
        self.sandbox = make_sandbox()
        self.disk = Ext4Disk.make(self.sandbox, folder / "disk").mount()
        self.folder = folder
        role.start_peers(self.sandbox)
        if scenario == UPGRADE:
            run = self.sandbox.run([versions.earlier_installer], input=role.earlier_input.encode(),
                                   capture_output=True, timeout=60)
            assert run.returncode == 0, run.stderr
            assert self.disk.tree() == earlier_and_new(role, scenario, versions)[0]
            self.disk.sync()
        self.disk.arm_witness()


def trace_of(make_sandbox, folder, role, scenario, versions):
    """The new version's whole run as `scenario` meets it, traced; its result must be the new version."""
    setup = Installation(make_sandbox, folder, role, scenario, versions)
    with TracedRun(setup.sandbox, [versions.new_installer], role.new_input, folder / "trace.log") as run:
        _, err, status = run.finish()
    assert status == 0, err
    assert setup.disk.tree() == earlier_and_new(role, scenario, versions)[1]
    return Trace(folder / "trace.log")


def cut(make_sandbox, folder, role, scenario, versions, hold=None):
    """The new version's run, held at `hold` (or to its end), and the copy of the disk then."""
    setup = Installation(make_sandbox, folder, role, scenario, versions)
    with TracedRun(setup.sandbox, [versions.new_installer], role.new_input, folder / "held.log", hold=hold) as run:
        if hold and not run.wait_held():
            raise HarnessError(f"the run ended before {hold}")
        if not hold:
            assert run.finish()[2] == 0
        setup.disk.settle()
        snapshot = setup.disk.snapshot(folder / "cut.img")
    assert snapshot.needed_recovery
    return snapshot


def next_run(make_sandbox, folder, role, versions, snapshot):
    """The tree that the new version's next run leaves on the disk that `snapshot` holds."""
    sandbox = make_sandbox()
    disk = Ext4Disk.restored(sandbox, folder / "restored", snapshot).mount()
    role.start_peers(sandbox)
    run = sandbox.run([versions.new_installer], input=role.new_input.encode(), capture_output=True, timeout=60)
    assert run.returncode == 0, run.stderr.decode()
    return disk.tree()


def until_unflushed(attempt, folder):
    """Makes the case's copy again while a flush from outside reached it and
    the verdict held; a verdict that fails on any copy is final."""
    for number in range(1, ATTEMPTS + 1):
        snapshot = attempt(folder / f"attempt-{number}")
        if not snapshot.flushed_from_outside:
            return snapshot
        yield snapshot
    pytest.skip(f"each of {ATTEMPTS} copies met a flush from outside the test")


def verified(attempt, folder, verdict):
    for number in range(1, ATTEMPTS + 1):
        snapshot = attempt(folder / f"attempt-{number}")
        verdict(snapshot)
        if not snapshot.flushed_from_outside:
            return snapshot
    pytest.skip(f"each of {ATTEMPTS} copies met a flush from outside the test, and the verdict held on each")


# The harness itself: what the copy holds of files written in the ways an
# installer may write them. A file only written is there, committed by the
# journal, without its data; ext4 flushes a file renamed over another (its
# auto_da_alloc) by itself.
WRITTEN = {
    "written": ("", 0),
    "written and fsync'd": ('sync "$1"', None),
    "written and renamed over an earlier file": ('mv "$1" "$1.over"', None),
}


def test_the_disk_holds_only_what_was_flushed(make_sandbox, tmp_path):
    data = bytes(range(256)) * 1024

    def attempt(folder):
        sandbox = make_sandbox()
        disk = Ext4Disk.make(sandbox, folder).mount()
        for index, (_, (after, _)) in enumerate(WRITTEN.items()):
            if "over" in after:
                disk.write(f"/usr/Pulvane/{index}.over", b"earlier")
        disk.sync()
        disk.arm_witness()
        for index, (_, (after, _)) in enumerate(WRITTEN.items()):
            disk.write(f"/usr/Pulvane/{index}", data)
            sandbox.run(["sh", "-c", after, "sh", f"/usr/Pulvane/{index}"], check=True)
        disk.settle()
        return disk.snapshot(folder / "cut.img")

    def verdict(snapshot):
        assert snapshot.needed_recovery
        tree = snapshot.tree()
        for index, (how, (after, size)) in enumerate(WRITTEN.items()):
            name = f"Pulvane/{index}.over" if "over" in after else f"Pulvane/{index}"
            wanted = file_entry(b"") if size == 0 else file_entry(data)
            if not snapshot.flushed_from_outside or size != 0:
                assert tree.get(name) == wanted, how

    verified(attempt, tmp_path, verdict)
