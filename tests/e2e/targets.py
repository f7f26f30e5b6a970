"""The builds that the dialogue tests run, each in the test's sandbox: the
Linux executables (x86-64, and aarch64 and armhf through binfmt_misc's qemu)
on a pseudo-terminal or through pipes, and the Windows executable under
wine, on wine's console or through pipes. A test that takes the `target`
fixture (conftest.py) runs once for each; a case that only one system can
show carries linux_only() or windows_only(), and is skipped on the other with
the reason given. armhf runs only the cases marked on_armhf()."""

import os
import subprocess
import time
from pathlib import Path
from typing import NamedTuple

import pytest

import trailer
from dialogue import ConsoleDialogue, TerminalDialogue
from installation import installed_in
from private_tmp import PrivateTmp
from repack import copy_payload, repack
from texts import (CLIENT_START_SCRIPT_LINE, INSTALL_DIR, REGISTRATION_LINE, START_SCRIPT_LINE,
                   WINDOWS_CLIENT_SCRIPT_LINE, WINDOWS_INSTALL_DIR, WINDOWS_REGISTRATION_LINE, WINDOWS_SCRIPT_LINE,
                   on_windows)

LINUX = "linux"
WINDOWS = "windows"
AARCH64 = "aarch64"
ARMHF = "armhf"
SYSTEMS = [LINUX, WINDOWS, AARCH64, ARMHF]
# The Linux executables: one source, three architectures.
LINUX_BUILDS = (LINUX, AARCH64, ARMHF)
# Why a case is not run on armhf.
ARMHF_SUBSET = ("armhf runs the installations, the signals and the empty root: its other cases run the source that "
                "aarch64 and x86-64 run, and what 32 bits could change there the unit tests check under qemu")

# The name of the installer's temporary payload folder begins so.
UNPACKED = "pulvane-installer-"


def linux_only(reason):
    """Marks a case (or a parameter of one) that only the Linux builds can show."""
    return pytest.mark.only_on(*LINUX_BUILDS, reason=reason)


def windows_only(reason):
    """Marks a case (or a parameter of one) that only the Windows build can show."""
    return pytest.mark.only_on(WINDOWS, reason=reason)


def shared_rule(rule, on_windows):
    """Marks a case that varies only an input to `rule`, which code that all
    builds share decides: x86-64 Linux runs every case of it, Windows the
    cases that `on_windows` names, which take the same way through its
    system, and the ARM builds those too."""
    return pytest.mark.only_on(LINUX, reason=(
        f"{rule} is decided by code that all builds share: x86-64 Linux runs every case of it, Windows and ARM "
        f"{on_windows}, the same way through their systems (each Windows case costs a wine session)"))


def on_armhf():
    """Marks a case (or a parameter of one) that armhf runs too (ARMHF_SUBSET)."""
    return pytest.mark.on_armhf


def payload_folders(unpacked):
    """The payload folders among what watch_unpacked_payloads() listed."""
    return [entry for entry in unpacked if Path(entry).name.startswith(UNPACKED)]


class Piped(NamedTuple):
    """A run with its input piped in: its output and error stream as text, and its exit status."""
    out: str
    err: str
    status: int


class Checked(NamedTuple):
    """A network check's verdict, its content (bytes) and the seconds the run took."""
    success: bool
    content: bytes
    seconds: float


def _piped(done):
    return Piped(done.stdout.decode("utf-8", "surrogateescape"), done.stderr.decode("utf-8", "surrogateescape"),
                 done.returncode)


def _checked(done, started):
    seconds = time.monotonic() - started
    assert done.returncode == 0, done.stderr
    assert done.stderr == b""
    verdict, _, content = done.stdout.partition(b"\n")
    return Checked(verdict == b"true", content, seconds)


class Target:
    """One system's installer in a sandbox of the test's. `folder` is the
    target's own folder for what it makes (installers that carry a changed
    payload); `fresh` makes a target of the same system in a new sandbox."""

    # The operating system, and the build of it (LINUX_BUILDS for Linux).
    system = None
    build = None
    # The installation directory, as the installer names it.
    install_dir = None
    # The installation directory as the sandbox's programs see it (set by each target).
    install_path = None
    # What the stand-in payload's setup commands print after each role's installation.
    setup_lines = {}
    # Seconds that starting a program may take beyond the program's own work.
    start_allowance = 0.0
    # The file name of an installer that the target makes.
    executable_name = None

    def __init__(self, sandbox, installer, folder, fresh):
        self.sandbox = sandbox
        self.installer = Path(installer)
        self.folder = Path(folder)
        self._fresh = fresh
        self._dialogues = []

    def __repr__(self):
        return self.build

    def in_new_sandbox(self, **options):
        """A target of this build in a sandbox of its own (Sandbox's options: default_route)."""
        return self._fresh(self.build, **options)

    def text(self, text):
        """A dialogue text of the Linux build as this system's build writes it."""
        return text

    def named(self, path):
        """The name under which the installer shows the host's `path`."""
        return str(path)

    def carrying(self, change):
        """An installer that carries the stand-in payload as `change` (a
        function of the payload folder, which holds Concentrator and Client)
        left it."""
        payload = copy_payload(self.installer, self.folder / "payload")
        change(payload)
        return repack(self.installer, payload, self.folder / self.executable_name)

    def damaged(self, at):
        """A copy of the installer with one bit of its payload archive
        flipped, at the index that `at` (a function of the archive's length)
        gives."""
        program, archive, end = trailer.split_file(self.installer)
        archive = bytearray(archive)
        archive[at(len(archive))] ^= 0x01
        self.folder.mkdir(parents=True, exist_ok=True)
        damaged = self.folder / self.executable_name
        damaged.write_bytes(program + bytes(archive) + end)
        damaged.chmod(0o755)
        return damaged

    def _started(self, dialogue):
        self._dialogues.append(dialogue)
        return dialogue

    def close(self):
        """Ends every program still running on the target's screens."""
        for dialogue in self._dialogues:
            dialogue.close()


class LinuxTarget(Target):
    """A Linux executable inside the sandbox, as root unless told: `build`
    (conftest.LinuxBuild) is the build's, for one of LINUX_BUILDS."""

    system = LINUX
    install_dir = INSTALL_DIR
    setup_lines = {"Concentrator": REGISTRATION_LINE + START_SCRIPT_LINE, "Client": CLIENT_START_SCRIPT_LINE}
    executable_name = "pulvane-installer"

    def __init__(self, sandbox, build, folder, fresh):
        super().__init__(sandbox, build.installer, folder, fresh)
        self.build = build.name
        # The build's test helpers, by name.
        self.program = build.program
        self._network_check = build.program("network_check")
        self.install_path = Path(INSTALL_DIR)
        # qemu starts an ARM program in tens of milliseconds more.
        self.start_allowance = 0.0 if build.name == LINUX else 1.0

    def dialogue(self, *arguments, program=None, env=None, uid=None, report_echo=False):
        """Starts the installer (or `program`) with `arguments` on a
        pseudo-terminal, as `uid` if given; `env` adds to the environment.
        The terminal always tells `echo_at_end`."""
        argv = self.sandbox.command([program or self.installer, *arguments], uid=uid)
        return self._started(TerminalDialogue(argv, env={**os.environ, **env} if env else None))

    def pipe(self, typed, program=None, env=None, closed_stdout=False, timeout=60):
        """Runs the installer (or `program`) to its end with `typed` as its
        input (a lone surrogate "\\udcXX" stands for the byte XX, to type
        text that is not UTF-8); `env` adds to the environment;
        `closed_stdout` starts it with its standard output closed."""
        argv = [program or self.installer]
        if closed_stdout:
            argv = ["sh", "-c", 'exec "$@" >&-', "sh", *argv]
        done = self.sandbox.run(argv, input=typed.encode("utf-8", "surrogateescape"), capture_output=True,
                                timeout=timeout, env={**os.environ, **env} if env else None)
        return _piped(done)

    def installed(self, *parts):
        """The host's view of a path under the installation directory, as the run wrote it."""
        return installed_in(self.sandbox, *parts)

    def make_installation_directory(self):
        """Makes the installation directory, empty, as an earlier installation would have."""
        self.sandbox.run(["mkdir", self.install_dir], check=True)

    def watch_unpacked_payloads(self):
        """From now on, sees what the installer's temporary payload folders
        leave behind: returns a function that lists it. Call it before the
        run (it makes the sandbox's /tmp private)."""
        private = PrivateTmp(self.sandbox, kept=self.folder.parent)
        return lambda: private.added(UNPACKED)

    def network_check(self, *arguments, timeout=60):
        """Runs the network_check helper inside the sandbox (see helpers/network_check.cpp)."""
        started = time.monotonic()
        return _checked(self.sandbox.run([self._network_check, *arguments], capture_output=True, timeout=timeout),
                        started)


class WindowsTarget(Target):
    """The Windows executable under wine inside the sandbox, with the test's
    own wine session (wine.WineSession)."""

    system = build = WINDOWS
    install_dir = WINDOWS_INSTALL_DIR
    setup_lines = {"Concentrator": WINDOWS_REGISTRATION_LINE + WINDOWS_SCRIPT_LINE,
                   "Client": WINDOWS_CLIENT_SCRIPT_LINE}
    # A Windows program takes up to a few seconds to start under wine on a loaded machine.
    start_allowance = 3.0
    executable_name = "pulvane-installer.exe"

    def __init__(self, sandbox, installer, folder, fresh, wine, helper):
        super().__init__(sandbox, installer, folder, fresh)
        self.wine = wine
        self.helper = helper  # the path of one of the Windows build's test helpers, by name
        # Drive C: is the session's view of the prefix, mounted in the sandbox.
        self.install_path = wine.prefix / "drive_c" / "Program Files" / "Pulvane"

    def text(self, text):
        return on_windows(text)

    def dialogue(self, *arguments, program=None, env=None, report_echo=False, cwd=None):
        """Starts the installer (or `program`) with `arguments` on wine's
        console; `env` adds to the environment. With `report_echo`, it runs
        under console_parent, which tells `echo_at_end`."""
        argv = [program or self.installer, *arguments]
        if report_echo:
            argv = [self.helper("console_parent"), self.wine.windows_path(argv[0]), *argv[1:]]
        return self._started(ConsoleDialogue(self.wine.command(argv, cwd), env={**self.wine.env, **(env or {})},
                                             reports_echo=report_echo))

    def pipe(self, typed, program=None, env=None, closed_stdout=False, timeout=90):
        """As LinuxTarget.pipe, under wine."""
        argv = [program or self.installer]
        if closed_stdout:
            done = self.wine.run(["sh", "-c", 'exec wine "$@" >&-', "sh", *argv], through_wine=False,
                                 input=typed.encode("utf-8", "surrogateescape"), capture_output=True,
                                 timeout=timeout, env=env)
        else:
            done = self.wine.run(argv, input=typed.encode("utf-8", "surrogateescape"), capture_output=True,
                                 timeout=timeout, env=env)
        return _piped(done)

    def installed(self, *parts):
        return self.wine.installed(*parts)

    def run(self, argv, **options):
        """Runs the Windows program `argv` (a test helper) under wine to its end (WineSession.run's options)."""
        return self.wine.run(argv, **options)

    def make_installation_directory(self):
        self.wine.run(["cmd", "/c", "mkdir", self.install_dir], check=True, stdin=subprocess.DEVNULL,
                      capture_output=True, timeout=60)

    def watch_unpacked_payloads(self):
        return self.wine.unpacked_payloads

    def network_check(self, *arguments, timeout=60):
        """Runs the Windows build's network_check helper under wine inside the sandbox."""
        started = time.monotonic()
        return _checked(self.wine.run([self.helper("network_check"), *arguments], capture_output=True,
                                      timeout=timeout), started)

    def named(self, path):
        # Wine maps the host's root to drive Z:.
        return self.wine.windows_path(path)
