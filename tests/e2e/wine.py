"""Wine for the tests of the Windows build.

A wine prefix is made once per test run (its first start takes several
seconds). Each test then gets its own copy-on-write view of it, mounted inside
the test's sandbox with an overlay, and its own wineserver started inside the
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
from pathlib import Path

# Which processes see a console, and what it shows on a terminal, is wine's: a
# desktop, menu entries, and the Mono and Gecko installers all stay away.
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
        self._server = sandbox.start_peer(["wineserver", "--foreground", "--persistent"], env=self.env,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
        # The first program of a wineserver starts wine's own services, which
        # stay and keep the standard streams they were given: let them have
        # none of a test's, and let their start-up not count in its timings.
        self.run(["cmd", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, timeout=120, check=True)

    @property
    def drive_c(self):
        return self._upper / "drive_c"

    def command(self, argv, cwd=None):
        """`argv` run by wine inside the sandbox, in the folder `cwd` of the
        host (run it with `self.env`)."""
        return self.sandbox.command(["wine", *argv], cwd=cwd)

    def run(self, argv, cwd=None, **options):
        """Runs a Windows program to its end (subprocess.run's options)."""
        return subprocess.run(self.command(argv, cwd), env=self.env, **options)

    def stop(self):
        """Ends every wine process of this session and its wineserver."""
        subprocess.run(self.sandbox.command(["wineserver", "--kill"]), env=self.env, timeout=60,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self._server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self._server.kill()
            self._server.wait()
