"""A run killed in its commit on a container's root, and the container
restarted before the next run: /usr an overlay whose lower layer and upper
layer lie on different file systems (overlay_root.py), unmounted and mounted
again with the same layers between the two runs. The next run finishes the
commit or undoes it, and what it leaves is one version whole, the earlier one
or the new one, the one that its line names, with no name of the
installer's own and no journal.

Such an overlay numbers each folder anew at every mount (st_ino), in the
order in which folders are first looked up since the mount, so that a
folder's number after a remount is not the one it had. Seen on this kernel
(7.3), with the lower layer on ext4 and the upper one on a tmpfs: a folder
made on the overlay had the number 14; after a remount it had 14 again when
looked up in the same order, and 20 once other folders had been looked up
first. The first case checks this on each run. A file keeps its number, its
upper layer's.

The new version changes every file and adds a folder, staged whole and
renamed into place last. It is installed over nothing, over an earlier
version in the image (the lower layer) and over one installed in the
container (the upper layer), and killed with SIGKILL at each rename of its
commit (over a version, each exchange of a replaced file with its staged
file), at the flush after the last rename and at the journal's removal. The
next run is stopped at its first question, once it has dealt with the
earlier commit, so that what it leaves is that commit's outcome and not an
installation of its own. 45 cases for each of the x86-64 and aarch64
builds: about 14 s for the first, 25 s for the second (under qemu)."""

import os
from typing import NamedTuple

import pytest

from installation import (LIBRARIES, MAC, concentrator_answers, concentrator_config, concentrator_input,
                          concentrator_peers)
from overlay_root import OverlayRoot
from power_cut import EXCHANGE, PLAIN_RENAMES, file_entry, tree_of
from repack import copy_payload, repack
from sandbox import ADDRESS
from targets import AARCH64, LINUX

pytestmark = pytest.mark.only_on(LINUX, AARCH64, reason=(
    "the overlay and its remount are the kernel's, the commit and its recovery the code that every build shares: "
    "x86-64 runs it, and aarch64 through qemu, whose calls strace counts as qemu makes them"))

NEW_MAC = "AA:BB:CC:DD:EE:FF"
DATA_FILES = 20
FINISHED = "✔ A instalação interrompida anteriormente foi concluída.\n"
UNDONE = "✔ A instalação interrompida anteriormente foi desfeita.\n"
# The next run's input: the menu's choice, after which the run takes the lock
# and deals with the earlier commit; the input ends at the client's first question.
NEXT_RUN = "2\n"


def new_version(role):
    """The new version of the role folder `role`: every file changed, and a new folder "dados"."""
    for path in role.iterdir():
        if path.is_file():
            path.write_bytes(path.read_bytes() + b"\n# nova vers\xc3\xa3o\n")
    (role / "dados").mkdir()
    for index in range(DATA_FILES):
        (role / "dados" / f"parte{index:02}").write_bytes(os.urandom(4096))


@pytest.fixture
def versions(linux, once_per_build, tmp_path_factory):
    """The installer that carries the new version, and the earlier and new versions' role folders."""
    def make():
        folder = tmp_path_factory.mktemp("versions")
        earlier = copy_payload(linux.installer, folder / "earlier") / "Concentrator"
        new = copy_payload(linux.installer, folder / "new")
        new_version(new / "Concentrator")
        return repack(linux.installer, new, folder / "pulvane-installer"), earlier, new / "Concentrator"
    return once_per_build(linux, make)


def installed(role, mac):
    """What the concentrator's installation of the role folder `role`, with the MAC address `mac`, leaves under /usr."""
    tree = {"Pulvane": ("dir",), **tree_of(role, "Pulvane")}
    tree["Pulvane/ConfigConcentrator.json"] = file_entry(concentrator_config(ADDRESS, mac=mac))
    tree.update({f"lib/{name}": tree[f"Pulvane/{name}"] for name in LIBRARIES})
    return tree


def renames_of_the_commit(role):
    """Each file of the role folder `role`, its one folder "dados" (staged
    whole), the configuration file and the four libraries in /usr/lib: one
    rename each."""
    return sum(1 for path in role.iterdir() if path.is_file()) + 1 + 1 + len(LIBRARIES)


def own_names(tree):
    return [name for name in tree if any(part.startswith(".pulvane-") for part in name.split("/"))]


def described(entry):
    if entry is None:
        return "missing"
    return f"{entry[1]} bytes {entry[2][:8]}" if entry[0] == "file" else entry[0]


def not_as(tree, wanted):
    """Each entry of `tree` that differs from `wanted`, as a line that says
    both; the files of a folder that only one of them has are counted on
    that folder's line."""
    names = [name for name in sorted(set(tree) | set(wanted)) if tree.get(name) != wanted.get(name)]
    one_sided = {name for name in names if ("dir",) in (tree.get(name), wanted.get(name))
                 and None in (tree.get(name), wanted.get(name))}
    inner = {name: [other for other in names if other.rpartition("/")[0] == name and other not in one_sided]
             for name in one_sided}
    folded = {other for others in inner.values() for other in others}
    return [f"{name}: {described(tree.get(name))}, not {described(wanted.get(name))}"
            + (f", with the {len(inner[name])} files in it" if inner.get(name) else "")
            for name in names if name not in folded]


# Where the earlier version lies when the run is killed.
NOTHING, IN_THE_IMAGE, IN_THE_CONTAINER = "over nothing", "over the image's version", "over the container's version"
# The renames of the new version's commit (renames_of_the_commit), the new
# folder's the last: checked in each case.
COMMIT_RENAMES = 13
JOURNAL = "/usr/Pulvane/.pulvane-journal"


class Kill(NamedTuple):
    """The moment of the kill: at the entry of the `number`-th call of
    `syscalls` (the one on `path`, when one is named), before it is made;
    `folder_in_place` tells whether the new folder has been renamed into
    place by then."""
    syscalls: tuple
    number: int
    path: str = None
    folder_in_place: bool = False


# Each rename of the commit (after the journal's own, which puts it in place),
# then the flush after the last (the run's second syncfs; the first flushed
# the staged files) and the journal's removal. Over nothing every file is new,
# and renamed; over a version each file is replaced, and exchanged (after the
# one exchange that tried the overlay, before the journal), and the new
# folder is the second plain rename.
AFTER_THE_RENAMES = {"the flush after the renames": Kill(("syncfs",), 2, folder_in_place=True),
                     "the journal's removal": Kill(("unlink", "unlinkat"), 1, JOURNAL, folder_in_place=True)}
KILLS = {NOTHING: {**{f"rename {number}": Kill(PLAIN_RENAMES, 1 + number) for number in range(1, COMMIT_RENAMES + 1)},
                   **AFTER_THE_RENAMES},
         IN_THE_IMAGE: {**{f"exchange {number}": Kill((EXCHANGE,), 1 + number) for number in range(1, COMMIT_RENAMES)},
                        "rename 13": Kill(PLAIN_RENAMES, 2), **AFTER_THE_RENAMES}}
KILLS[IN_THE_CONTAINER] = KILLS[IN_THE_IMAGE]
CASES = [(scenario, kill) for scenario in (NOTHING, IN_THE_IMAGE, IN_THE_CONTAINER) for kill in KILLS[scenario]]


def killed_at(kill):
    """strace's options that send the run SIGKILL at `kill`."""
    calls = ",".join(kill.syscalls)
    return (["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={calls}",
             "-e", f"inject={calls}:signal=SIGKILL:when={kill.number}"]
            + (["-P", kill.path] if kill.path else []))


def test_the_overlay_numbers_its_folders_anew_at_each_mount(sandbox, tmp_path):
    """The premise of the cases below: a folder's number after a remount is
    not the one it had, once other folders were looked up first, as a
    restarted container's programs do."""
    root = OverlayRoot(sandbox, tmp_path / "overlay").mount()
    sandbox.run(["mkdir", "-p", "/usr/Pulvane/dados"], check=True)
    made = root.number_of("/usr/Pulvane/dados")
    root.remount()
    sandbox.run(["sh", "-c", "ls -d /usr/*/ /usr/lib/*/ >/dev/null"], check=True)
    assert root.number_of("/usr/Pulvane/dados") != made


@pytest.mark.parametrize("scenario, kill", CASES)
def test_a_run_killed_in_its_commit_leaves_one_version_whole_after_a_remount(sandbox, linux, versions, tmp_path,
                                                                            scenario, kill):
    program, earlier_role, new_role = versions
    assert renames_of_the_commit(new_role) == COMMIT_RENAMES
    earlier = {} if scenario == NOTHING else installed(earlier_role, MAC)
    new = installed(new_role, NEW_MAC)
    # Started before the overlay, the peers run from its lower layer, and so
    # do not keep it from being unmounted.
    concentrator_peers(sandbox)
    if scenario == IN_THE_IMAGE:
        assert linux.pipe(concentrator_input()).status == 0
    root = OverlayRoot(sandbox, tmp_path / "overlay").mount()
    if scenario == IN_THE_CONTAINER:
        assert linux.pipe(concentrator_input()).status == 0
    assert root.tree(LIBRARIES) == earlier

    killed = sandbox.run(killed_at(KILLS[scenario][kill]) + [program],
                         input=concentrator_input(concentrator_answers(mac=NEW_MAC)).encode(), capture_output=True,
                         timeout=120)
    assert killed.returncode != 0, killed.stdout.decode()
    # Killed in its commit, where the table says.
    at_the_kill = root.tree(LIBRARIES)
    assert "Pulvane/.pulvane-journal" in at_the_kill
    assert (at_the_kill.get("Pulvane/dados") == ("dir",)) == KILLS[scenario][kill].folder_in_place

    root.remount()
    run = linux.pipe(NEXT_RUN, program=program)
    assert run.status == 0, run.err
    after = root.tree(LIBRARIES)
    assert own_names(after) == []
    # One version whole, and the one that the run's line names.
    outcomes = {FINISHED: ("the new version", new), UNDONE: ("the earlier version", earlier)}
    said = [line for line in outcomes if line in run.out]
    assert len(said) == 1, run.out
    (named, wanted), (other, _) = outcomes[said[0]], outcomes[FINISHED if said[0] == UNDONE else UNDONE]
    assert after in (earlier, new), (f"neither version is whole after \"{said[0].strip()}\"; against {named}:\n"
                                     + "\n".join(not_as(after, wanted)))
    whole_as_named = after == wanted
    assert whole_as_named, f"{other} is whole after \"{said[0].strip()}\""
