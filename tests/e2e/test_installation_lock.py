"""One installation at a time: from the menu's choice of a role to the end of
the installation, the installer holds the machine's lock (a flock on a file in
/run on Linux, a Global mutex on Windows). A second installer that
chooses a role meanwhile says so and changes nothing; the lock is free again
once the first installation ends, however the first installer ended, and not
before a setup command that it started has ended."""

import signal
import subprocess

import pytest

from installation import CLIENT_ANSWERS, CONCENTRATOR, client_config, client_installed, client_peers, shown
from targets import linux_only
from texts import (ANOTHER_INSTALLATION, CLIENT_PROMPTS, CLIENT_START, CLIENT_UNREACHABLE, CLOSING_PROMPT,
                   INSTALL_DIR, INTERRUPTED, INVALID_OPTION, MENU, MENU_PROMPT, TESTING_CONCENTRATOR)

LOCK_FILE = "/run/pulvane-installer.lock"
# Where the lock file goes on a machine whose /run every user can write in: beside the installation directory.
LOCK_BESIDE = INSTALL_DIR + ".lock"
NOBODY = 65534

# What a second installer's menu answers give while the lock is held: a role
# is refused before anything of its installation; another answer takes no lock.
WHILE_HELD = [
    ("1", ANOTHER_INSTALLATION),
    ("2", ANOTHER_INSTALLATION),
    ("3", INVALID_OPTION),
]
# A client installation that takes the lock and stops at its check, with
# nothing installed: the concentrator does not listen on this port.
UNREACHABLE_PORT = "5001"
STOPPED_AT_ITS_CHECK = (MENU + CLIENT_START + "".join(CLIENT_PROMPTS)
                        + TESTING_CONCENTRATOR.format(CONCENTRATOR["address"], UNREACHABLE_PORT)
                        + CLIENT_UNREACHABLE + CLOSING_PROMPT)


def unreachable_client_input():
    return f"2\n{CONCENTRATOR['address']}\n{UNREACHABLE_PORT}\n\n"


def assert_refused_while_held(target):
    """Every menu answer of a second, piped installer while the lock is held."""
    for answer, reply in WHILE_HELD:
        assert target.pipe(answer + "\n\n") == (MENU + reply + CLOSING_PROMPT, "", 0), answer
    assert not target.installed().exists()


def assert_lock_is_free(target):
    """A piped client installation takes the lock and goes on to its check."""
    assert target.pipe(unreachable_client_input()) == (STOPPED_AT_ITS_CHECK, "", 0)


def holding_client(target):
    """A client installation on a screen, holding the lock from the choice of its role on."""
    run = target.dialogue()
    run.answer(MENU_PROMPT, "2")
    run.wait_for(CLIENT_START)
    return run


def test_a_second_installer_changes_nothing_until_the_first_installation_ends(sandbox, target):
    listener = client_peers(sandbox)
    first = holding_client(target)
    assert_refused_while_held(target)

    for prompt, answer in zip(CLIENT_PROMPTS, CLIENT_ANSWERS):
        first.answer(prompt, answer)
    # Released with the end of the installation, before the closing prompt.
    first.wait_for(CLOSING_PROMPT)
    assert_lock_is_free(target)
    first.press_enter()
    transcript, status = first.finish()

    assert transcript == first.drawn(MENU + "2\n" + CLIENT_START + shown(CLIENT_PROMPTS, CLIENT_ANSWERS)
                                     + TESTING_CONCENTRATOR.format(*CLIENT_ANSWERS) + client_installed(target)
                                     + CLOSING_PROMPT + "\n")
    assert status == 0
    assert target.installed("ConfigClient.json").read_text() == client_config()
    # The first installer's probe alone: the later run's went to a port with no listener.
    assert listener.connections() == [{"bytes": 0, "closed": True}]


# How the holder of the lock ends before its installation does.
ENDINGS = {
    # Ctrl-C typed on its screen: the interruption message, exit status 0.
    "interrupted": (lambda run: run.interrupt(CLIENT_PROMPTS[0]),
                    lambda run: run.echo_of("terminal") + INTERRUPTED, 0),
    # Killed, with no chance to release anything: the system releases the lock.
    "killed": (lambda run: run.child.kill(signal.SIGKILL), lambda run: "", -signal.SIGKILL),
}


@pytest.mark.parametrize("ending", ENDINGS)
def test_the_lock_is_free_again_however_its_holder_ends(sandbox, target, ending):
    client_peers(sandbox)
    end, shown_at_end, end_status = ENDINGS[ending]
    first = holding_client(target)
    assert_refused_while_held(target)

    end(first)
    transcript, status = first.finish()
    assert transcript == first.drawn(MENU + "2\n" + CLIENT_START + CLIENT_PROMPTS[0] + shown_at_end(first))
    assert status == end_status
    assert_lock_is_free(target)


# Holds the flock on the file argv[1] (made if missing) until it is killed.
FLOCK_HOLDER = """
import fcntl, sys, time
held = open(sys.argv[1], "a")
fcntl.flock(held, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(3600)
"""


@linux_only("the Windows build's lock is a mutex, which no file shows")
@pytest.mark.parametrize("run_folder", ["root's alone", "world-writable"])
def test_the_lock_is_a_flock_on_a_file_that_only_root_can_make(sandbox, target, run_folder):
    """The lock file lies in /run, where only root makes files, or beside the
    installation directory where every user can write in /run; a flock that
    another program holds on it stops an installer as another installer's does."""
    client_peers(sandbox)
    path = LOCK_FILE
    if run_folder == "world-writable":
        sandbox.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/run"], check=True)
        path = LOCK_BESIDE
    assert_lock_is_free(target)
    assert sandbox.run(["stat", "-c", "%F %a %u", path], capture_output=True, text=True).stdout == \
        "regular empty file 600 0\n"

    holder = sandbox.start_peer(["python3", "-c", FLOCK_HOLDER, path], stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline() == "held\n"
    assert_refused_while_held(target)
    holder.kill()
    holder.wait()
    holder.stdout.close()
    assert_lock_is_free(target)


# What another local user can leave in the world-writable /run/lock, at the
# name that the lock file had there once.
OLD_LOCK_FILE = "/run/lock/pulvane-installer.lock"
PLANTED = {
    "a symbolic link": ["ln", "-s", "/usr/Pulvane.planted", OLD_LOCK_FILE],
    "a FIFO": ["mkfifo", "-m", "666", OLD_LOCK_FILE],
    "a file of theirs": ["sh", "-c", f"umask 0; : > {OLD_LOCK_FILE}"],
}


@linux_only("only Linux keeps lock files in a folder; on Windows the lock is a mutex")
@pytest.mark.parametrize("planted", PLANTED)
def test_another_user_can_neither_take_the_lock_nor_block_it(sandbox, target, planted):
    client_peers(sandbox)
    assert sandbox.run(["sh", "-c", f": > {LOCK_FILE}"], uid=NOBODY, capture_output=True).returncode != 0
    sandbox.run(PLANTED[planted], uid=NOBODY, check=True)
    assert_lock_is_free(target)
    assert not (sandbox.usr_writes / "Pulvane.planted").exists()


# What another local user could leave at the lock file's own name while /run
# was open to everyone, and a folder that they could leave with something in it.
LEFT_AT_LOCK_FILE = {
    "a symbolic link": ["ln", "-s", "/usr/Pulvane.planted", LOCK_FILE],
    "a FIFO": ["mkfifo", "-m", "666", LOCK_FILE],
    "a file of theirs": ["sh", "-c", f"umask 0; : > {LOCK_FILE}"],
    "an empty folder": ["mkdir", LOCK_FILE],
}


@linux_only("only Linux keeps lock files in a folder; on Windows the lock is a mutex")
@pytest.mark.parametrize("left", LEFT_AT_LOCK_FILE)
def test_what_another_user_left_while_run_was_open_is_replaced_once_it_is_roots_again(sandbox, target, left):
    client_peers(sandbox)
    sandbox.run(["chmod", "1777", "/run"], check=True)
    sandbox.run(LEFT_AT_LOCK_FILE[left], uid=NOBODY, check=True)
    sandbox.run(["chmod", "755", "/run"], check=True)
    assert_lock_is_free(target)
    assert sandbox.run(["stat", "-c", "%F %a %u", LOCK_FILE], capture_output=True, text=True).stdout == \
        "regular empty file 600 0\n"
    assert not (sandbox.usr_writes / "Pulvane.planted").exists()
    # Nothing else is left in /run: no hidden file of the replacement.
    assert sandbox.run(["ls", "-A", "/run"], capture_output=True, text=True).stdout.split() == \
        ["lock", "pulvane-installer.lock"]


@linux_only("only Linux keeps lock files in a folder; on Windows the lock is a mutex")
def test_a_folder_that_another_user_filled_at_the_lock_files_name_is_refused_and_kept(sandbox, target):
    client_peers(sandbox)
    sandbox.run(["chmod", "1777", "/run"], check=True)
    sandbox.run(["sh", "-c", f"mkdir {LOCK_FILE} && : > {LOCK_FILE}/theirs"], uid=NOBODY, check=True)
    sandbox.run(["chmod", "755", "/run"], check=True)
    output, error, status = target.pipe(unreachable_client_input())
    assert (status, output) == (1, MENU)
    assert error == ("Erro inesperado: não foi possível usar o arquivo de trava '/run/pulvane-installer.lock': "
                     "não é um arquivo comum, com um só nome, do usuário que executa o instalador\n")
    assert sandbox.run(["ls", "-A", LOCK_FILE], capture_output=True, text=True).stdout == "theirs\n"
    assert not target.installed().exists()
