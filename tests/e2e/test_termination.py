"""A reinstallation ended from outside: a SIGTERM sent to the installer, or a
hang-up (the terminal closed, as when an ssh session drops), at each moment
of a concentrator's run over an earlier installation. Whenever it comes,
nothing of the run is left in /tmp, /usr/lib or the installation directory,
the terminal echoes again, the run ends by that signal with nothing more
printed, and the installation, the libraries in /usr/lib and the
configuration file are the earlier ones whole or the new ones whole.

The new version's payload is large enough (96 MB) that its staging takes a
while, which the test sees begin on disk; its commit is made wide by strace,
which holds each rename for a while; a setup command that runs when the end
comes is waited for before the run ends."""

import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from installation import (LIBRARIES, LUMAK, answer_all, client_input, client_peers, concentrator_answers,
                          concentrator_input, concentrator_peers)
from peers.snmp_responder import start_responder
from repack import copy_payload, repack
from targets import UNPACKED, on_armhf
from texts import CONCENTRATOR_PROMPTS, PASSWORD_PROMPT, PROBING

pytestmark = on_armhf()

NEW_SETUP_LINE = "start_pulvane.sh da nova versão"
SILENT_LUMAK = "127.0.0.21"
# What the new start script leaves once it has ended.
SETUP_ENDED = "fim-do-start_pulvane"
# How long strace holds each rename of the commit, in microseconds.
RENAME_HOLD = 40000


def new_version(payload):
    """The stand-in payload as a new version: other scripts, and 96 MB of data
    in 48 files; its start script says so and then takes its time."""
    role = payload / "Concentrator"
    # The script lets go of the terminal and outlives the installer's own end
    # by a SIGTERM, which the installer waits for; a hang-up ends it too.
    (role / "start_pulvane.sh").write_text(
        f"#!/bin/sh\necho '{NEW_SETUP_LINE}'\nexec >/dev/null 2>&1 </dev/null\nsleep 2\n: > {SETUP_ENDED}\n")
    (role / "Pulvane").write_text("#!/bin/sh\necho 'Pulvane da nova versão'\n")
    for library in LIBRARIES:
        (role / library).write_bytes(b"new " + library.encode())
    data = role / "dados"
    data.mkdir()
    for index in range(48):
        (data / f"parte{index:02}").write_bytes(os.urandom(2 << 20))


@pytest.fixture
def new_installer(linux, once_per_build, tmp_path_factory):
    """The installer carrying the new version, and the new version's role folder."""
    def make():
        folder = tmp_path_factory.mktemp("new-version")
        payload = copy_payload(linux.installer, folder / "payload")
        new_version(payload)
        return repack(linux.installer, payload, folder / "pulvane-installer"), payload / "Concentrator"
    return once_per_build(linux, make)


def files_under(folder):
    """Every file under `folder`, by its path there, with its bytes."""
    return {str(path.relative_to(folder)): path.read_bytes() for path in sorted(folder.rglob("*")) if path.is_file()}


def wait_until(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} never began")
        time.sleep(0.001)


class Run:
    """The reinstallation on a terminal, and what the test watches of it."""

    def __init__(self, sandbox, linux, installer):
        self.sandbox = sandbox
        # The sandbox's private /tmp, as the host sees it through the namespace's root.
        self.tmp = Path(f"/proc/{sandbox._holder.pid}/root") / "mnt" / "tmp-upper"
        self.installed = sandbox.usr_writes / "Pulvane"
        self.dialogue = linux.dialogue(program=installer, report_echo=True)

    def staging(self):
        return any(path.name.startswith(".") for path in self.installed.rglob("*"))

    def committing(self):
        # The first of the new files is in place.
        return (self.installed / "dados" / "parte00").exists()

    def hold_renames(self):
        """Holds each rename of the run for a while, from now on."""
        self.tracer = self.sandbox.start_peer(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
             "-e", f"inject=rename,renameat,renameat2:delay_exit={RENAME_HOLD}", "-p", str(self.dialogue.child.pid)])
        time.sleep(0.5)

    def answer(self, prompts, answers):
        answer_all(self.dialogue, "1", prompts, answers)


def to_password_prompt(run):
    run.answer(CONCENTRATOR_PROMPTS[:3], concentrator_answers())
    run.dialogue.wait_for(PASSWORD_PROMPT)
    return PASSWORD_PROMPT


def to_probe_wait(run):
    start_responder(run.sandbox, "silent", address=SILENT_LUMAK)
    run.answer(CONCENTRATOR_PROMPTS, concentrator_answers(address=SILENT_LUMAK))
    run.dialogue.wait_for(PROBING)
    time.sleep(0.5)
    return PROBING


def to_staging(run):
    run.answer(CONCENTRATOR_PROMPTS, concentrator_answers())
    wait_until(run.staging, "the staging")


def to_commit(run):
    run.answer(CONCENTRATOR_PROMPTS[:-1], concentrator_answers())
    run.dialogue.wait_for(CONCENTRATOR_PROMPTS[-1])
    run.hold_renames()
    run.dialogue.child.send(concentrator_answers()[-1] + "\r")
    wait_until(run.committing, "the commit", timeout=60)


def to_setup_command(run):
    run.answer(CONCENTRATOR_PROMPTS, concentrator_answers())
    run.dialogue.wait_for(NEW_SETUP_LINE)
    return NEW_SETUP_LINE + "\n"


MOMENTS = {
    "password prompt": to_password_prompt,
    "probe wait": to_probe_wait,
    "staging": to_staging,
    "commit": to_commit,
    "setup command": to_setup_command,
}


def terminate(run):
    run.dialogue.child.kill(signal.SIGTERM)
    transcript, status = run.dialogue.finish()
    return transcript, status


def hang_up(run):
    # Closing the terminal's side that the test holds hangs the terminal up:
    # the kernel sends SIGHUP to the installer, and its output goes nowhere.
    run.dialogue.child.ptyproc.fileobj.close()
    run.dialogue.child.ptyproc.wait()
    assert run.dialogue.child.ptyproc.signalstatus is not None, run.dialogue.child.ptyproc.exitstatus
    return None, -run.dialogue.child.ptyproc.signalstatus


ENDINGS = {"SIGTERM": (terminate, signal.SIGTERM), "hang-up": (hang_up, signal.SIGHUP)}


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("moment", MOMENTS)
def test_a_termination_leaves_the_earlier_installation_or_the_new_one_whole(sandbox, private_tmp, linux,
                                                                             new_installer, moment, ending):
    concentrator_peers(sandbox)
    assert linux.pipe(concentrator_input()).status == 0
    earlier = files_under(sandbox.usr_writes)
    program, new_role = new_installer
    new_files = files_under(new_role)

    run = Run(sandbox, linux, program)
    last_shown = MOMENTS[moment](run)
    end, signal_number = ENDINGS[ending]
    transcript, status = end(run)
    if moment == "setup command" and ending == "SIGTERM":
        # The run ended only once its setup command had.
        assert (sandbox.usr_writes / "Pulvane" / SETUP_ENDED).exists()

    assert status == -signal_number
    if transcript is not None:
        # Nothing is printed after what the moment had shown.
        assert "Execução interrompida" not in transcript and "Erro" not in transcript
        if last_shown:
            assert transcript.endswith(last_shown)
        assert run.dialogue.echo_at_end is True
    # The installer's own temporary folder and every file staged beside a target are gone.
    assert private_tmp.added(UNPACKED) == []
    assert [path for path in sandbox.usr_writes.rglob(".*")] == []

    now = files_under(sandbox.usr_writes)
    installed = files_under(sandbox.usr_writes / "Pulvane")
    if now != earlier:
        assert {name: installed.get(name) for name in new_files} == new_files, "neither the earlier nor the new one"
    if moment in ("password prompt", "probe wait", "staging"):
        assert now == earlier
    if moment in ("commit", "setup command"):
        assert {name: installed.get(name) for name in new_files} == new_files
    # The libraries in /usr/lib are of the same version as the installation
    # directory, and the configuration file is whole (the same answers make
    # the same file).
    libraries = {name: now.get("lib/" + name) for name in LIBRARIES}
    if installed.get("start_pulvane.sh") == new_files["start_pulvane.sh"]:
        assert libraries == {name: new_files[name] for name in LIBRARIES}
    else:
        assert libraries == {name: earlier["lib/" + name] for name in LIBRARIES}
    assert now["Pulvane/ConfigConcentrator.json"] == earlier["Pulvane/ConfigConcentrator.json"]


def test_an_output_that_nobody_reads_any_more_ends_the_run_as_a_hang_up(sandbox, linux):
    """An ssh session without a terminal that drops closes the pipe that the
    installer writes to: the run ends as a hang-up ends it, and changes nothing."""
    client_peers(sandbox)
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        run = sandbox.run([linux.installer], input=client_input().encode(), stdout=write_end, stderr=subprocess.PIPE,
                          timeout=60)
    finally:
        os.close(write_end)
    assert (run.returncode, run.stderr) == (-signal.SIGHUP, b"")
    assert not (sandbox.usr_writes / "Pulvane").exists()
