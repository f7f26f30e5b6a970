"""An upgrade whose replaced files lie on two file systems: /usr/Pulvane on
the sandbox's overlay, which exchanges two names in one step (renameat2 with
RENAME_EXCHANGE), and /usr/lib on a FUSE file system that refuses it
(bindfs, on libfuse 2, whose renames take no flags: the kernel answers
EINVAL). The commit tries each file
system once before its journal; the files on the overlay are exchanged with
their staged files, those in /usr/lib keep a backup link and are renamed
over. Killed at any exchange or rename of the commit, the next run finishes
it by the way that its journal names for each file."""

import os
import re
import shutil

import pytest

import power_cut
from installation import LIBRARIES, concentrator_input
from targets import LINUX
from test_commit import (FINISHED, PLAIN, first_installation, killed_at, leftovers, new_version_whole,
                         upgrade)  # noqa: F401 (a fixture)

pytestmark = [
    pytest.mark.only_on(LINUX, reason="the file systems' answers are the kernel's, the ways the code that every "
                                      "build shares: x86-64 shows them"),
    pytest.mark.skipif(shutil.which("bindfs") is None, reason="bindfs is missing: run scripts/install-deps"),
    pytest.mark.skipif(not os.path.exists("/dev/fuse"), reason="this machine has no /dev/fuse: no FUSE file system mounts"),
]
# Where /usr/lib's overlay stays reachable below the FUSE file system.
BELOW = "/run/lib-below"


@pytest.fixture
def refusing_lib(sandbox):
    """/usr/lib, as it is after the earlier installation, seen through bindfs."""
    def mount():
        sandbox.run(["sh", "-c", f'mkdir -p {BELOW} && mount --bind /usr/lib {BELOW} && bindfs -o nonempty {BELOW} /usr/lib'],
                    check=True)
    yield mount
    # Unmounted, the file system's process ends.
    sandbox.run(["umount", "/usr/lib"])


def calls(log):
    """The exchanges, links and renames of a strace log: (name, arguments, result)."""
    found = []
    for line in log.read_text().splitlines():
        match = re.match(r"^\d+ +(\w+)\((.*)\) += (-?\d+)(?: (\w+))?", line)
        if match:
            found.append((match[1], match[2], match[4] or match[3]))
    return found


def test_the_files_on_a_file_system_that_refuses_the_exchange_keep_backup_links(sandbox, linux, upgrade,
                                                                               refusing_lib, tmp_path):
    first_installation(sandbox, linux)
    refusing_lib()
    program, role = upgrade
    log = tmp_path / "calls.log"
    traced = sandbox.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=renameat2,link,linkat,rename,renameat",
                          program], input=concentrator_input().encode(), capture_output=True, timeout=120)
    assert traced.returncode == 0, traced.stderr.decode()
    made = calls(log)
    trials = [call for call in made if call[0] == "renameat2" and call[2] in ("0", "EINVAL")
              and "/.pulvane-" in call[1].split(",")[3]]
    # Once on each file system: the overlay answers, bindfs refuses.
    assert sorted(result for _, _, result in trials[:2]) == ["0", "EINVAL"], made
    exchanged = [arguments for name, arguments, result in made if name == "renameat2" and "RENAME_EXCHANGE" in arguments
                 and result == "0"]
    linked = [arguments for name, arguments, _ in made if name in ("link", "linkat")]
    assert all("/usr/Pulvane/" in arguments for arguments in exchanged), exchanged
    assert sorted(re.search(r'"/usr/lib/([^"/]+)"', arguments)[1] for arguments in linked) == sorted(LIBRARIES)
    assert len(exchanged) == 2 + sum(1 for path in role.iterdir() if path.is_file() and path.name not in LIBRARIES) \
        + len(LIBRARIES), exchanged  # the overlay's trial, the configuration file and the role's files
    new_version_whole(sandbox, role)
    assert leftovers(sandbox) == []


# Where the run is killed: the first exchange (after the two trials), the
# second backup link, the second plain rename after the journal's own.
KILLS = {"an exchange": (power_cut.EXCHANGE, 3), "a backup link": ("link,linkat", 2), "a plain rename": (PLAIN, 3)}


@pytest.mark.parametrize("kill", KILLS)
def test_a_run_killed_in_a_commit_of_both_ways_is_finished_by_the_next(sandbox, linux, upgrade, refusing_lib, kill):
    first_installation(sandbox, linux)
    refusing_lib()
    program, role = upgrade
    killed = sandbox.run(killed_at(*KILLS[kill]) + [program], input=concentrator_input().encode(),
                         capture_output=True, timeout=120)
    assert killed.returncode != 0
    journal = sandbox.run(["cat", "/usr/Pulvane/.pulvane-journal"], capture_output=True, text=True).stdout
    # "F target staged backup number" for each library, which has a backup; "X target staged number" beside.
    backed_up = [line.split()[1] for line in journal.splitlines() if line.startswith("F ") and line.split()[3] != "%"]
    assert sorted(backed_up) == sorted(f"/usr/lib/{name}" for name in LIBRARIES), journal
    assert any(line.startswith("X /usr/Pulvane/") for line in journal.splitlines()), journal

    run = linux.pipe(concentrator_input(), program=program)
    assert run.status == 0, run.err
    assert FINISHED in run.out
    new_version_whole(sandbox, role)
    assert leftovers(sandbox) == []

