"""Wine for the tests of the Windows build.

A wine prefix is made once per test run, that is once per pytest session
(ctest runs each test file as one; a prefix takes about 12 seconds to make).
Each test then gets its own copy-on-write view of it, mounted inside the
test's sandbox with an overlay, and its own wineserver started inside the
sandbox: wine creates every socket in the wineserver, so the wineserver must
live in the sandbox's network namespace for the Windows program to see the
sandbox's peers. What the program writes ("C:\\Program Files\\Pulvane" among it)
lands in the test's own folder, and no two tests share a wineserver.

Wine's own files stay in temporary folders too: HOME, TMPDIR (where wine puts
its server socket) and the prefix all point into them, no desktop integration
runs, and Mono and Gecko are never asked for.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pexpect
import pytest

import repack

# The installation directory on Windows, as the installer names it and as the
# prefix holds it.
WINDOWS_INSTALL_DIR = "C:\\Program Files\\Pulvane"


def on_windows(text):
    """A dialogue text of the Linux installation with its paths as the Windows
    installer writes them: the installation directory, joined with backslashes."""
    return text.replace("/usr/Pulvane/", WINDOWS_INSTALL_DIR + "\\").replace("/usr/Pulvane", WINDOWS_INSTALL_DIR)


# A wineserver that a loaded machine starts slowly has been seen to fail its
# first program with no word from wine; a fresh server then starts.
_START_ATTEMPTS = 3

# Neither the Mono nor the Gecko installer is offered, and no menu entries or
# file associations are written for the host's desktop.
_DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"


def wine_environment(prefix, home, tmp):
    """The environment in which wine runs in prefix `prefix`, with its own HOME and TMPDIR."""
    env = {name: value for name, value in os.environ.items() if not name.startswith(("WINE", "DISPLAY", "WAYLAND"))}
    env.update(WINEPREFIX=str(prefix), WINEARCH="win64", WINEDEBUG="-all", WINEDLLOVERRIDES=_DLL_OVERRIDES,
               HOME=str(home), TMPDIR=str(tmp), XDG_CONFIG_HOME=str(Path(home) / ".config"),
               XDG_DATA_HOME=str(Path(home) / ".local/share"), XDG_CACHE_HOME=str(Path(home) / ".cache"))
    return env


def make_prefix(folder):
    """Makes a 64-bit wine prefix in `folder`/prefix and returns its path once
    wine has finished with it (its wineserver has ended)."""
    folder = Path(folder)
    prefix, home, tmp = folder / "prefix", folder / "home", folder / "tmp"
    home.mkdir(parents=True)
    tmp.mkdir()
    env = wine_environment(prefix, home, tmp)
    subprocess.run(["wineboot", "--init"], env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run(["wineserver", "--wait"], env=env, check=True, timeout=120)
    # The server folder that wine noted in the prefix lies in this TMPDIR; each
    # test's wineserver makes its own.
    (prefix / "wineserver").unlink(missing_ok=True)
    shutil.rmtree(tmp)
    return prefix


class WineSession:
    """A test's own view of the prefix inside `sandbox`, with a wineserver of its own.

    `folder` is the test's folder for what wine writes; `drive_c` is the host's
    view of what the test added to drive C: (everything there is new, so it
    lies whole in the overlay's upper folder)."""

    def __init__(self, sandbox, base_prefix, folder):
        self.sandbox = sandbox
        self.folder = Path(folder)
        self.prefix = self.folder / "prefix"
        self._upper = self.folder / "prefix-upper"
        for name in ("prefix", "prefix-upper", "prefix-work", "home", "tmp"):
            (self.folder / name).mkdir(parents=True)
        self.env = wine_environment(self.prefix, self.folder / "home", self.folder / "tmp")
        sandbox.run(["mount", "-t", "overlay", "overlay", "-o",
                     f"lowerdir={base_prefix},upperdir={self._upper},workdir={self.folder / 'prefix-work'}",
                     self.prefix], check=True)
        failures = []
        for attempt in range(1, _START_ATTEMPTS + 1):
            failure = self._start_server(self.folder / f"start-{attempt}.log")
            if failure is None:
                return
            failures.append(f"attempt {attempt}: {failure}")
            self.stop()
        raise RuntimeError("wine did not start in the sandbox:\n" + "\n".join(failures))

    def _start_server(self, log):
        """Starts the session's wineserver and wine's own services; returns
        None once a program has run, or what went wrong."""
        # Started apart and persistent, so that it is there before any
        # program and stays until stop(): it returns once it is ready.
        subprocess.run(self.sandbox.command(["wineserver", "--persistent"]), env=self.env, check=True,
                       timeout=60, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # The first program of a wineserver starts wine's own services, which
        # stay and keep the standard streams they were given: let them have
        # none of a test's (a file, not a pipe that would never end), and
        # let their start-up not count in its timings. Wine's errors go to
        # that file, so that a failed start says why.
        with open(log, "wb") as output:
            warm_up = self.run(["cmd", "/c", "exit"], env={"WINEDEBUG": "err+all"}, stdin=subprocess.DEVNULL,
                               stdout=output, stderr=subprocess.STDOUT, timeout=120)
        if warm_up.returncode == 0:
            return None
        return f"exit status {warm_up.returncode}, wine wrote: {log.read_text(errors='replace').strip()!r}"

    @property
    def drive_c(self):
        """The host's view of what the test added to drive C:."""
        return self._upper / "drive_c"

    def installed(self, *parts):
        """The host's view of a path under the installation directory."""
        return self.drive_c.joinpath("Program Files", "Pulvane", *parts)

    def unpacked_payloads(self):
        """What is left of the installer's temporary payload folders anywhere
        on drive C:, each folder with everything in it."""
        folders = [path for path in self.drive_c.rglob("pulvane-installer-*") if path.is_dir()]
        left = [path for folder in folders for path in [folder, *folder.rglob("*")]]
        return sorted(str(path.relative_to(self.drive_c)) for path in left)

    @staticmethod
    def windows_path(path):
        """The name under which a Windows program sees the host's `path` (wine
        maps the host's root to drive Z:)."""
        return "Z:" + str(Path(path).resolve()).replace("/", "\\")

    def command(self, argv, cwd=None):
        """`argv` run by wine inside the sandbox, in the folder `cwd` of the
        host (run it with `self.env`)."""
        return self.sandbox.command(["wine", *argv], cwd=cwd)

    def run(self, argv, cwd=None, env=None, capture_output=False, **options):
        """Runs a Windows program to its end (subprocess.run's options; `env`
        adds to the session's environment).

        Captured output goes through files, not pipes: a process that wine
        starts on the program's behalf inherits its streams and may outlive
        it, and a pipe would keep the run waiting for that process long after
        the program has ended."""
        command, env = self.command(argv, cwd), {**self.env, **(env or {})}
        if not capture_output:
            return subprocess.run(command, env=env, **options)
        with tempfile.TemporaryFile(dir=self.folder) as output, tempfile.TemporaryFile(dir=self.folder) as errors:
            done = subprocess.run(command, env=env, stdout=output, stderr=errors, **options)
            output.seek(0)
            errors.seek(0)
            done.stdout, done.stderr = output.read(), errors.read()
        return done

    def stop(self):
        """Ends every wine process of this session and its wineserver."""
        subprocess.run(self.sandbox.command(["wineserver", "--kill"]), env=self.env, timeout=60,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# What wine's console writes on a terminal besides the text: it hides the
# cursor while it draws and shows it after, and where a line ends in blanks it
# erases the rest of the line and moves the cursor over them.
_CONSOLE_SEQUENCE = re.compile(r"\x1b\[\?25[lh]|\x1b\[K|\x1b\[(\d*)C|\x1b")


def console_text(screen):
    """The text that wine's console drew on a terminal, as the program wrote
    it: drawing sequences undone, each line break as "\\n". An escape sequence
    that the console is not known to write stays in, so that a comparison
    shows it."""
    def undo(match):
        if match.group(0) == "\x1b":
            return "\x1b"
        if match.group(0).endswith("C"):
            return " " * int(match.group(1) or 1)
        return ""
    return _CONSOLE_SEQUENCE.sub(undo, screen).replace("\r\r\n", "\n").replace("\r\n", "\n")


class ConsoleDialogue:
    """A Windows program under wine in a pseudo-terminal, which wine turns into
    the program's console: typed at like a person would, each answer only once
    its prompt is on screen. The transcript is console_text of everything the
    terminal showed, echoes included."""

    def __init__(self, argv, env, timeout=30):
        self.child = pexpect.spawn(argv[0], argv[1:], env=env, timeout=timeout, dimensions=(500, 200))
        self.timeout = timeout
        self._screen = ""
        self._seen = 0

    def _read(self, wait):
        try:
            self._screen += self.child.read_nonblocking(65536, timeout=wait).decode("utf-8", "replace")
            return True
        except pexpect.TIMEOUT:
            return True
        except pexpect.EOF:
            return False

    def wait_for(self, text):
        """Waits until `text` is on screen after what was waited for before."""
        deadline = time.monotonic() + self.timeout
        while True:
            found = console_text(self._screen).find(text, self._seen)
            if found >= 0:
                self._seen = found + len(text)
                return
            if time.monotonic() > deadline or not self._read(0.2):
                raise AssertionError(f"{text!r} not shown; the console shows {console_text(self._screen)!r}")

    def answer(self, prompt, line):
        self.wait_for(prompt)
        self.child.send(line + "\r")

    def interrupt(self, prompt, by="terminal"):
        """Ctrl-C typed on the console, or a SIGINT sent to the program alone."""
        self.wait_for(prompt)
        if by == "terminal":
            self.child.sendintr()
        else:
            self.child.kill(signal.SIGINT)

    def finish(self):
        """Waits for the end; returns the transcript and the exit status."""
        deadline = time.monotonic() + self.timeout
        while self._read(0.2):
            if time.monotonic() > deadline:
                raise AssertionError(f"still running; the console shows {console_text(self._screen)!r}")
        self.child.close()
        status = self.child.exitstatus if self.child.signalstatus is None else -self.child.signalstatus
        return console_text(self._screen), status


@pytest.fixture(scope="session")
def windows_installer():
    """The Windows build's installer; its tests are skipped while it has not been built."""
    path = Path(os.environ.get("PULVANE_INSTALLER_EXE", ""))
    if not path.is_file():
        pytest.skip(f"the Windows build is missing ({path}): run scripts/build windows")
    return path


@pytest.fixture(scope="session")
def windows_helper():
    """The path of one of the Windows build's test helpers, by name."""
    folder = Path(os.environ.get("WINDOWS_TEST_HELPERS", ""))

    def path(name):
        helper = folder / f"{name}.exe"
        if not helper.is_file():
            pytest.skip(f"the Windows build's test helper is missing ({helper}): run scripts/build windows")
        return helper
    return path


@pytest.fixture(scope="session")
def wine_prefix(tmp_path_factory):
    """The wine prefix of this test run, made once."""
    return make_prefix(tmp_path_factory.mktemp("wine"))


@pytest.fixture
def start_wine(wine_prefix, tmp_path):
    """Starts the test's own wine inside a sandbox: call it with the sandbox
    (request this fixture after the sandbox's, so that wine ends first)."""
    sessions = []

    def start(box):
        session = WineSession(box, wine_prefix, tmp_path / f"wine-{len(sessions)}")
        sessions.append(session)
        return session

    yield start
    for session in sessions:
        session.stop()


@pytest.fixture
def wine(sandbox, start_wine):
    """The test's own wine inside the test's sandbox."""
    return start_wine(sandbox)


@pytest.fixture
def console_dialogue(wine, windows_installer):
    """Starts a Windows program (the installer unless told) under wine on a
    console of its own; call it with the program's arguments."""
    started = []

    def start(*arguments, program=None, env=None, cwd=None):
        session = ConsoleDialogue(wine.command([program or windows_installer, *arguments], cwd),
                                  env={**wine.env, **(env or {})})
        started.append(session)
        return session

    yield start
    for session in started:
        session.child.close(force=True)


@pytest.fixture
def installer_with(windows_installer, tmp_path):
    """The Windows installer carrying its payload as the test changed it: call
    it with the name of a payload folder and a function that changes it."""
    def make(folder, change):
        payload = repack.copy_payload(windows_installer, tmp_path / "payload")
        change(payload / folder)
        return repack.repack(windows_installer, payload, tmp_path / "pulvane-installer.exe")
    return make
