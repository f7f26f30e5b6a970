"""Fixtures of the dialogue tests: the installer's path, a sandbox for each test,
and a dialogue with the installer in a real pseudo-terminal."""

import io
import os
import sys
from pathlib import Path

import pexpect
import pytest

sys.path.insert(0, str(Path(__file__).parent))
# The fixtures of the tests under wine, which their files both import from and
# name as a plugin.
pytest.register_assert_rewrite("wine")
from peers.portal import PORTAL_ADDRESS, PORTAL_HOST  # noqa: E402
from sandbox import Sandbox  # noqa: E402

MENU_PROMPT = "Digite o número da opção desejada: "
MENU = ("Escolha o tipo de instalação:\n"
        "1 - Concentrador\n"
        "2 - Cliente\n"
        + MENU_PROMPT)
CLOSING_PROMPT = "Aperte 'Enter' para fechar"
INTERRUPTED = "\nExecução interrompida pelo usuário. Finalizando...\n"


def on_terminal(text):
    """`text` as a terminal shows it: every line break as CR LF."""
    return text.replace("\n", "\r\n")


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: waits out a time limit (tens of seconds); still run by default")


@pytest.fixture(scope="session")
def installer():
    path = os.environ.get("PULVANE_INSTALLER")
    if not path:
        pytest.fail("PULVANE_INSTALLER must name the built installer (ctest sets it)")
    return Path(path)


@pytest.fixture
def sandbox(tmp_path):
    """A sandbox in which the portal's built-in host name leads to PORTAL_ADDRESS."""
    with Sandbox(tmp_path / "sandbox", hosts={PORTAL_HOST: PORTAL_ADDRESS}) as box:
        yield box


class Dialogue:
    """The installer in a pseudo-terminal, typed at like a person would: each
    answer only once its prompt is on screen, Enter as a carriage return. The
    transcript holds every byte the terminal showed, echoes included."""

    def __init__(self, argv, env=None):
        self._transcript = io.StringIO()
        self.child = pexpect.spawn(argv[0], argv[1:], env=env, encoding="utf-8", timeout=15,
                                   dimensions=(24, 200))
        self.child.logfile_read = self._transcript

    def wait_for(self, text):
        self.child.expect_exact(text)

    def answer(self, prompt, line):
        self.wait_for(prompt)
        self.child.send(line + "\r")

    def end_input(self, prompt):
        self.wait_for(prompt)
        self.child.sendeof()

    def interrupt(self, prompt, by="terminal"):
        """Ctrl-C typed on the terminal, or a SIGINT sent to the installer alone."""
        self.wait_for(prompt)
        if by == "terminal":
            self.child.sendintr()
        else:
            self.child.kill(2)

    def finish(self):
        """Waits for the end; returns the transcript and the exit status. Also
        notes whether the terminal echoes again (`echo_at_end`)."""
        self.child.expect(pexpect.EOF)
        # The terminal's mode outlives the program: what it left is still there.
        self.echo_at_end = self.child.getecho()
        self.child.close()
        status = self.child.exitstatus if self.child.signalstatus is None else -self.child.signalstatus
        return self._transcript.getvalue(), status


@pytest.fixture
def dialogue(sandbox, installer):
    """Starts the installer inside the test's sandbox; call it with the
    installer's arguments, a uid to run as, and an environment."""
    started = []

    def start(*arguments, uid=None, env=None, program=None):
        argv = sandbox.command([program or installer, *arguments], uid=uid)
        session = Dialogue(argv, env=env)
        started.append(session)
        return session

    yield start
    for session in started:
        session.child.close(force=True)


class PrivateTmp:
    """/tmp inside the sandbox as an overlay: the host's /tmp shows through
    (programs there still run, files the test writes there still show), and
    what the sandboxed programs write in /tmp lands in a tmpfs of the
    sandbox's own (mounted on its /mnt), never in the host's /tmp."""

    UPPER = "/mnt/tmp-upper"

    def __init__(self, sandbox):
        self.sandbox = sandbox
        setup = ("set -e; mount -t tmpfs tmpfs /mnt; mkdir /mnt/tmp-upper /mnt/tmp-work; chmod 1777 /mnt/tmp-upper; "
                 "mount -t overlay overlay -o lowerdir=/tmp,upperdir=/mnt/tmp-upper,workdir=/mnt/tmp-work /tmp")
        sandbox.run(["sh", "-c", setup], check=True)

    def added(self, prefix=""):
        """The names that sandboxed programs added to /tmp and left there."""
        names = self.sandbox.run(["ls", "-A", self.UPPER], capture_output=True, text=True, check=True).stdout
        return sorted(name for name in names.split() if name.startswith(prefix))


@pytest.fixture
def private_tmp(sandbox):
    """The sandbox's /tmp made private (PrivateTmp), to see what programs leave there."""
    return PrivateTmp(sandbox)
