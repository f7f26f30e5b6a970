"""A run without root rights relaunches itself through sudo and ends with 0."""

import shutil
import tempfile
from pathlib import Path

import pytest

from targets import linux_only
from texts import INTERRUPTED

pytestmark = linux_only("sudo elevation is Linux only: the Windows build asks for the rights through the consent "
                        "prompt, and under wine every program has the administrator's rights already")

NOBODY = 65534

# Stands in for sudo: records its arguments, one per line, and whether it shares
# the installer's terminal, then behaves as the test asks.
STUB_SUDO = """#!/bin/sh
shared=""
if [ -t 0 ] && [ -t 1 ] && [ -t 2 ]; then shared="on the terminal"; fi
{{ for argument in "$@"; do echo "$argument"; done; echo "$shared"; }} > {record}
{behaviour}
"""


@pytest.fixture
def unprivileged(target):
    """A folder that an unprivileged user can reach (pytest's own are root's
    alone), holding a copy of the installer and a bin folder for the stub."""
    folder = Path(tempfile.mkdtemp(prefix="pulvane-elevation-"))
    try:
        folder.chmod(0o755)
        (folder / "bin").mkdir(mode=0o755)
        (folder / "records").mkdir()
        (folder / "records").chmod(0o777)
        shutil.copy2(target.installer, folder / "pulvane-installer")
        yield folder
    finally:
        shutil.rmtree(folder)


def stub_sudo(folder, behaviour):
    stub = folder / "bin" / "sudo"
    stub.write_text(STUB_SUDO.format(record=folder / "records" / "sudo", behaviour=behaviour))
    stub.chmod(0o755)
    return {"PATH": f"{folder / 'bin'}:/usr/bin:/bin", "TERM": "dumb"}


def test_relaunches_through_sudo_with_its_own_path_and_arguments(target, unprivileged):
    env = stub_sudo(unprivileged, "exit 3")
    run = target.dialogue("alpha", "two words", uid=NOBODY, env=env, program=unprivileged / "pulvane-installer")
    transcript, status = run.finish()
    assert transcript == ""  # neither the menu nor the closing prompt
    assert status == 0       # whatever sudo answered
    recorded = (unprivileged / "records" / "sudo").read_text().splitlines()
    assert recorded == [str(unprivileged / "pulvane-installer"), "alpha", "two words", "on the terminal"]


@pytest.mark.parametrize("how, shown", [("terminal", "^C"), ("signal", "")])
def test_interruption_while_waiting_for_sudo(target, unprivileged, how, shown):
    env = stub_sudo(unprivileged, 'printf "[sudo] senha: "; exec sleep 30')
    run = target.dialogue(uid=NOBODY, env=env, program=unprivileged / "pulvane-installer")
    run.interrupt("[sudo] senha: ", by=how)
    transcript, status = run.finish()
    # Linux sends the SIGINT of a typed Ctrl-C first and echoes "^C" after it
    # (n_tty_receive_signal_char): the installer, which has nothing to wait for
    # here, may write its line break before the echo.
    assert transcript in ("[sudo] senha: " + shown + INTERRUPTED,
                          "[sudo] senha: " + INTERRUPTED.replace("\n", "\n" + shown, 1))
    assert status == 0


def test_sudo_that_cannot_start_is_an_unexpected_failure(sandbox, target, unprivileged):
    program = unprivileged / "pulvane-installer"
    run = sandbox.run(["env", "-i", "PATH=/nonexistent", program], uid=NOBODY,
                      capture_output=True, timeout=15, input=b"")
    assert run.returncode == 1
    assert run.stdout == b""
    assert run.stderr.decode() == (f"Erro inesperado: não foi possível iniciar o comando 'sudo {program}': "
                                   "No such file or directory\n")
