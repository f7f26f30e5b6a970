"""Wine for the tests of the Windows build.

A wine prefix is made once per test run: ctest makes one for all its test
files first (run as a program, this file makes it: see CMakeLists.txt), and
a pytest session run on its own makes its own when a Windows case first
needs one (a prefix takes 12 to 25 seconds to make, and about 700 MB).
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
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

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

    def command(self, argv, cwd=None, through_wine=True):
        """`argv`, a Windows program's (or with `through_wine` false, any
        program's, which may start wine itself), run inside the sandbox in
        the folder `cwd` of the host (run it with `self.env`)."""
        return self.sandbox.command(["wine", *argv] if through_wine else argv, cwd=cwd)

    def run(self, argv, cwd=None, env=None, capture_output=False, through_wine=True, **options):
        """Runs a Windows program to its end (subprocess.run's options; `env`
        adds to the session's environment; `through_wine` as for command()).

        Captured output goes through files, not pipes: a process that wine
        starts on the program's behalf inherits its streams and may outlive
        it, and a pipe would keep the run waiting for that process long after
        the program has ended."""
        command, env = self.command(argv, cwd, through_wine), {**self.env, **(env or {})}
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


def main(argv):
    """Makes the prefix of a test run in the folder argv[1], afresh, unless
    the Windows build that it is for (PULVANE_INSTALLER_EXE) is missing."""
    if len(argv) != 2:
        print(f"usage: {argv[0]} FOLDER", file=sys.stderr)
        return 2
    if not Path(os.environ.get("PULVANE_INSTALLER_EXE", "")).is_file():
        print("no Windows build: no wine prefix is needed")
        return 0
    shutil.rmtree(argv[1], ignore_errors=True)
    print(make_prefix(argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
