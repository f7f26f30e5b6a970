"""A reinstallation ended from outside: a SIGTERM sent to the installer, or a
hang-up (the terminal closed, as when an ssh session drops), at each moment
of a concentrator's run over an earlier installation. Whenever it comes,
nothing of the run is left in /tmp, /usr/lib or the installation directory,
the terminal echoes again, the run ends by that signal with nothing more
printed, and the installation is the earlier one whole or the new one whole.

The new version's payload is large enough (96 MB) that its unpacking and
its merge each take a while; the test sees each of them begin on disk."""

import os
import signal
import time
from pathlib import Path

import pytest

from installation import LUMAK, answer_all, concentrator_answers, concentrator_input, concentrator_peers
from peers.snmp_responder import start_responder
from repack import copy_payload, repack
from targets import UNPACKED
from texts import CONCENTRATOR_PROMPTS, PASSWORD_PROMPT, PROBING

NEW_SETUP_LINE = "start_pulvane.sh da nova versão"
SILENT_LUMAK = "127.0.0.21"


def new_version(payload):
    """The stand-in payload as a new version: other scripts, and 96 MB of data
    in 48 files; its start script says so and then takes its time."""
    role = payload / "Concentrator"
    # The sleep lets go of the terminal, so that the run's end is seen at once.
    (role / "start_pulvane.sh").write_text(f"#!/bin/sh\necho '{NEW_SETUP_LINE}'\nexec sleep 30 </dev/null >/dev/null 2>&1\n")
    (role / "Pulvane").write_text("#!/bin/sh\necho 'Pulvane da nova versão'\n")
    data = role / "dados"
    data.mkdir()
    for index in range(48):
        (data / f"parte{index:02}").write_bytes(os.urandom(2 << 20))


@pytest.fixture(scope="module")
def new_installer(installer, tmp_path_factory):
    """The installer carrying the new version, and the new version's role folder."""
    folder = tmp_path_factory.mktemp("new-version")
    payload = copy_payload(installer, folder / "payload")
    new_version(payload)
    return repack(installer, payload, folder / "pulvane-installer"), payload / "Concentrator"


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

    def unpacking(self):
        return any(path.is_file() for folder in self.tmp.glob(UNPACKED + "*") for path in folder.rglob("*"))

    def merging(self):
        return any(path.name.startswith(".") for path in self.installed.rglob("*"))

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


def to_unpacking(run):
    run.answer(CONCENTRATOR_PROMPTS, concentrator_answers())
    wait_until(run.unpacking, "the unpacking")


def to_merge(run):
    run.answer(CONCENTRATOR_PROMPTS, concentrator_answers())
    wait_until(run.merging, "the merge")


def to_setup_command(run):
    run.answer(CONCENTRATOR_PROMPTS, concentrator_answers())
    run.dialogue.wait_for(NEW_SETUP_LINE)
    return NEW_SETUP_LINE + "\n"


MOMENTS = {
    "password prompt": to_password_prompt,
    "probe wait": to_probe_wait,
    "unpacking": to_unpacking,
    "merge": to_merge,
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
    if moment in ("password prompt", "probe wait", "unpacking"):
        assert now == earlier
    if moment == "setup command":
        assert {name: installed.get(name) for name in new_files} == new_files
    assert {name: data for name, data in now.items() if name.startswith("lib/")} == \
        {name: data for name, data in earlier.items() if name.startswith("lib/")}
