"""Fixtures of the dialogue tests: the built programs, a sandbox for each
test, and `target`, the installer of each system's build in that sandbox
(targets.py), with the wine that the Windows build runs under."""

import contextlib
import os
from pathlib import Path
from typing import Callable, NamedTuple

import pytest

# Helpers whose asserts report as a test's own do.
pytest.register_assert_rewrite("targets", "scripted_replies")

from peers.concentrator import CONCENTRATOR_ADDRESS  # noqa: E402
from peers.portal import PORTAL_ADDRESS, PORTAL_HOST  # noqa: E402
from private_tmp import PrivateTmp  # noqa: E402
from sandbox import Sandbox  # noqa: E402
from targets import (AARCH64, ARMHF, ARMHF_SUBSET, LINUX, LINUX_BUILDS, SYSTEMS, WINDOWS, LinuxTarget,  # noqa: E402
                     Piped, WindowsTarget)
from wine import WineSession, make_prefix  # noqa: E402

# Every sandbox's /etc/hosts: the portal's built-in host, and the names that
# the tests look up.
HOSTS = {
    PORTAL_HOST: PORTAL_ADDRESS,
    "concentrator.test": CONCENTRATOR_ADDRESS,
    "concentrator.example": CONCENTRATOR_ADDRESS,
    "lumak.test": "127.0.0.20",
    "v6.test": "::1",
    # Two lines that share the alias "two.test": the first address has no
    # listener, the second has one.
    "first.test two.test": "127.0.0.31",
    "second.test two.test": CONCENTRATOR_ADDRESS,
}

WINDOWS_INSTALLER = Path(os.environ.get("PULVANE_INSTALLER_EXE", ""))


# The ARM builds' folders, which ctest names; their installers and helpers.
ARM_BUILD_FOLDERS = {AARCH64: "AARCH64_BUILD_DIR", ARMHF: "ARMHF_BUILD_DIR"}
# binfmt_misc's entry that starts each ARM build's programs through qemu.
BINFMT_ENTRIES = {AARCH64: "qemu-aarch64", ARMHF: "qemu-arm"}


def pytest_collection_modifyitems(items):
    """Skips each case on the system that cannot show it (targets.linux_only,
    windows_only, on_armhf), and every Windows case while the Windows build is
    missing. A missing ARM build fails its cases instead (linux_build)."""
    for item in items:
        params = getattr(item, "callspec", None) and item.callspec.params
        system = params and (params.get("target") or params.get("linux"))
        if system is None:
            continue
        for marker in item.iter_markers("only_on"):
            if system not in marker.args:
                item.add_marker(pytest.mark.skip(reason=marker.kwargs["reason"]))
        if system == ARMHF and item.get_closest_marker("on_armhf") is None:
            item.add_marker(pytest.mark.skip(reason=ARMHF_SUBSET))
        if system == WINDOWS and not WINDOWS_INSTALLER.is_file():
            item.add_marker(pytest.mark.skip(
                reason=f"the Windows build is missing ({WINDOWS_INSTALLER}): run scripts/build windows"))


def pytest_assertrepr_compare(op, left, right):
    """Explains a piped run that is not what it should have been by the first
    line where each of its streams differs: pytest shows only a few hundred
    characters of an explanation, and a run's output is longer."""
    if not (op == "==" and isinstance(left, Piped) and isinstance(right, tuple) and len(right) == 3):
        return None
    explanation = ["the piped run is not what it should have been:"]
    for name, got, wanted in zip(Piped._fields, left, right):
        if got == wanted:
            continue
        if not (isinstance(got, str) and isinstance(wanted, str)):
            explanation.append(f"{name}: {got!r} instead of {wanted!r}")
            continue
        got_lines, wanted_lines = got.splitlines(keepends=True) + [""], wanted.splitlines(keepends=True) + [""]
        line = next(index for index, (one, other) in enumerate(zip(got_lines, wanted_lines)) if one != other)
        explanation += [f"{name}, line {line + 1}: {got_lines[line]!r}", f"  instead of {wanted_lines[line]!r}"]
    return explanation


@pytest.fixture(scope="session")
def linux_program():
    """The path of a program of the Linux build that ctest names in the
    environment, by its name: "pulvane_installer", "network_check",
    "payload_step", "config_writer", "place_libraries", "show_local_ip"."""
    def path(name):
        variable = name.upper()
        if not os.environ.get(variable):
            pytest.fail(f"{variable} must name the built {name} (ctest sets it)")
        return Path(os.environ[variable])
    return path


@pytest.fixture(scope="session")
def installer(linux_program):
    """The Linux build's installer."""
    return linux_program("pulvane_installer")


class LinuxBuild(NamedTuple):
    """One Linux build's programs (`name`, one of LINUX_BUILDS): `installer`,
    and `program`, its test helpers by name."""
    name: str
    installer: Path
    program: Callable[[str], Path]


def binfmt_ready(system):
    """Why the kernel cannot start `system`'s programs through qemu, or None when it can."""
    entry = Path("/proc/sys/fs/binfmt_misc") / BINFMT_ENTRIES[system]
    if not entry.parent.joinpath("status").exists():
        return ("binfmt_misc is not mounted: mount binfmt_misc -t binfmt_misc /proc/sys/fs/binfmt_misc, then "
                f"update-binfmts --enable {BINFMT_ENTRIES[system]} (scripts/enable-binfmt does both)")
    if not entry.exists() or entry.read_text().splitlines()[0] != "enabled":
        return (f"binfmt_misc does not start {system} programs: update-binfmts --enable {BINFMT_ENTRIES[system]} "
                "(qemu-user-static and binfmt-support, scripts/install-deps)")
    return None


@pytest.fixture(scope="session")
def linux_build(linux_program):
    """The Linux build of `system` (one of LINUX_BUILDS). An ARM build that is
    missing, or that the kernel cannot start, fails the case that needs it,
    saying why: those cases are never skipped in silence."""
    def build(system):
        if system == LINUX:
            return LinuxBuild(LINUX, linux_program("pulvane_installer"), linux_program)
        variable = ARM_BUILD_FOLDERS[system]
        folder = Path(os.environ.get(variable, ""))
        installer = folder / "pulvane-installer"
        if not os.environ.get(variable) or not installer.is_file():
            pytest.fail(f"the {system} build is missing ({installer}): run scripts/build {system}")
        reason = binfmt_ready(system)
        if reason:
            pytest.fail(f"the {system} build cannot run here: {reason}")
        return LinuxBuild(system, installer, lambda name: folder / "tests" / "e2e" / "helpers" / name)
    return build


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


@pytest.fixture(scope="module")
def once_per_build():
    """For what a test file makes from a build's installer once (an installer
    carrying another version): once_per_build(target, make) gives what
    make() gave for that target's build the first time."""
    made = {}

    def get(target, make):
        if target.build not in made:
            made[target.build] = make()
        return made[target.build]
    return get


@pytest.fixture
def make_sandbox(tmp_path):
    """Makes a sandbox with HOSTS for the test (Sandbox's options:
    default_route); each ends with the test."""
    with contextlib.ExitStack() as sandboxes:
        made = []

        def make(**options):
            made.append(tmp_path / ("sandbox" if not made else f"sandbox-{len(made) + 1}"))
            return sandboxes.enter_context(Sandbox(made[-1], hosts=HOSTS, **options))
        yield make


@pytest.fixture
def sandbox(make_sandbox):
    """The test's sandbox, in which the portal's built-in host leads to PORTAL_ADDRESS."""
    return make_sandbox()


@pytest.fixture
def private_tmp(sandbox, tmp_path):
    """The sandbox's /tmp made private (PrivateTmp), to see what programs leave there."""
    return PrivateTmp(sandbox, kept=tmp_path)


@pytest.fixture(scope="session")
def wine_prefix(tmp_path_factory):
    """The wine prefix that every Windows case starts from: the one that
    ctest made for its whole run (SHARED_WINE_PREFIX), or else one made
    for this session when a Windows case first needs it."""
    shared = os.environ.get("SHARED_WINE_PREFIX")
    if shared:
        return Path(shared)
    return make_prefix(tmp_path_factory.mktemp("wine"))


@pytest.fixture
def make_target(request, make_sandbox, linux_build, windows_helper, tmp_path):
    """Makes the installer of `system`'s build in a sandbox: the one given,
    or a new one with Sandbox's options. A Windows target has its own wine
    session in that sandbox, which ends before the sandbox does."""
    with contextlib.ExitStack() as ends:
        made = []

        def make(system, box=None, **options):
            box = box or make_sandbox(**options)
            folder = tmp_path / f"{system}-{len(made) + 1}"
            if system in LINUX_BUILDS:
                made.append(LinuxTarget(box, linux_build(system), folder, make))
            else:
                session = WineSession(box, request.getfixturevalue("wine_prefix"), folder / "wine")
                ends.callback(session.stop)
                made.append(WindowsTarget(box, WINDOWS_INSTALLER, folder, make, session, windows_helper))
            ends.callback(made[-1].close)
            return made[-1]
        yield make


@pytest.fixture(params=LINUX_BUILDS)
def linux(request, sandbox, make_target):
    """A Linux build's installer in the test's sandbox, for the suites that
    only the Linux builds have (their helpers are built for Linux alone): a
    test that takes it runs once for each Linux build (targets.py)."""
    return make_target(request.param, sandbox)


@pytest.fixture(params=SYSTEMS)
def target(request, sandbox, make_target):
    """The installer of one system's build in the test's sandbox: a test that
    takes it runs once for each build (targets.py)."""
    return make_target(request.param, sandbox)
