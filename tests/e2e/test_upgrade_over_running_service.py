"""Reinstalling and upgrading over a role's program that is running: the
merging copy replaces each file with a new one, so the running program keeps
the files that it has mapped and goes on, and the files on disk become the new
version's. A disk that fills during the merge leaves the earlier installation as
it was. The program under test is the installer's own main with the step that
extracts one payload folder (helpers/payload_step.cpp), repacked with a payload
of the test's own: a small service built here with the system's cc, which maps
a shared library from its own folder and keeps calling it."""

import os
import subprocess
import time
from pathlib import Path

import pytest

from repack import repack

LIBRARY = """
const char *service_version(void) { return "%s"; }
/* Code of another length in each version, so a library rewritten in place would move under the service. */
int service_padding(int x) { %s return x; }
"""
SERVICE = r"""
#include <stdio.h>
#include <unistd.h>
const char *service_version(void);
int main(void) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  for (;;) { printf("%s\n", service_version()); usleep(20000); }
}
"""


@pytest.fixture(scope="module")
def payload_step():
    return Path(os.environ["PAYLOAD_STEP"])


def build_version(folder, version, extra=b""):
    """A Concentrator folder of one version: the service, its library, a script
    and `extra` bytes in a data file."""
    role = folder / "Concentrator"
    role.mkdir(parents=True)
    (folder / "library.c").write_text(LIBRARY % (version, "x += 1; " * (50 if version == "v2" else 1)))
    (folder / "service.c").write_text(SERVICE)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", role / "libservice.so", folder / "library.c"], check=True)
    subprocess.run(["cc", "-o", role / "service", folder / "service.c", "-L", role, "-lservice",
                    "-Wl,-rpath,$ORIGIN"], check=True)
    (role / "start_pulvane.sh").write_text(f"#!/bin/sh\necho {version}\n")
    (role / "start_pulvane.sh").chmod(0o755)
    (role / "data.bin").write_bytes(version.encode() + extra)
    return role


def installer_of(payload_step, tmp_path, version, extra=b""):
    folder = tmp_path / version
    role = build_version(folder, version, extra)
    return repack(payload_step, folder, tmp_path / f"{version}.program"), role


def extract(sandbox, program):
    return sandbox.run([program], input=b"Concentrator\n/usr/Pulvane\n\n\n", capture_output=True, timeout=60)


def files_of(role):
    return {path.name: path.read_bytes() for path in role.iterdir()}


def installed_files(sandbox, names):
    """The bytes of each named file of /usr/Pulvane, read inside the sandbox."""
    return {name: sandbox.run(["cat", f"/usr/Pulvane/{name}"], capture_output=True, check=True).stdout
            for name in names}


def listing(sandbox):
    return sandbox.run(["ls", "-A", "/usr/Pulvane"], capture_output=True, text=True, check=True).stdout.split()


def next_line(service):
    line = service.stdout.readline()
    assert line, "the service ended"
    return line.strip()


def test_a_running_service_survives_a_reinstallation_and_an_upgrade(sandbox, payload_step, tmp_path):
    first, first_role = installer_of(payload_step, tmp_path, "v1")
    second, second_role = installer_of(payload_step, tmp_path, "v2", extra=os.urandom(1 << 20))
    run = extract(sandbox, first)
    assert (run.stderr, run.returncode) == (b"", 0)

    service = sandbox.start_peer(["/usr/Pulvane/service"], stdout=subprocess.PIPE, text=True)
    assert next_line(service) == "v1"
    # Twenty reinstallations of the same version, then twenty-one changes of
    # version, back and forth, ending on the new one.
    v1, v2 = (first, first_role), (second, second_role)
    rounds = [v1] * 20 + [v2, v1] * 10 + [v2]
    for number, (program, role) in enumerate(rounds):
        run = extract(sandbox, program)
        assert (run.stderr, run.returncode) == (b"", 0), f"round {number}: {run.stderr}"
        assert "✔ Pasta 'Concentrator' extraída para '/usr/Pulvane'." in run.stdout.decode()
        # The service goes on with the library that it mapped.
        time.sleep(0.05)
        assert service.poll() is None, f"the service ended in round {number}"
        assert next_line(service) == "v1"
        assert installed_files(sandbox, files_of(role)) == files_of(role), f"round {number}"
        assert sorted(listing(sandbox)) == sorted(files_of(role)), f"round {number}"

    # Started again, it runs the new version.
    fresh = sandbox.start_peer(["/usr/Pulvane/service"], stdout=subprocess.PIPE, text=True)
    assert next_line(fresh) == "v2"


def test_a_disk_that_fills_during_the_merge_leaves_the_earlier_installation(sandbox, payload_step, tmp_path):
    first, first_role = installer_of(payload_step, tmp_path, "v1")
    # More than the small disk holds.
    second, _ = installer_of(payload_step, tmp_path, "v2", extra=os.urandom(3 << 20))
    mounted = sandbox.run(["sh", "-c", "mkdir -p /usr/Pulvane && mount -t tmpfs -o size=2m tmpfs /usr/Pulvane"],
                          capture_output=True)
    if mounted.returncode != 0:
        pytest.skip(f"no tmpfs in the sandbox: {mounted.stderr.decode().strip()}")
    assert extract(sandbox, first).returncode == 0
    before = installed_files(sandbox, files_of(first_role))
    assert before == files_of(first_role)

    run = extract(sandbox, second)
    errors = run.stderr.decode()
    assert "No space left on device" in errors, errors
    assert errors == "Erro inesperado: não foi possível gravar o arquivo '/usr/Pulvane/data.bin': No space left on device\n"
    assert run.returncode == 1
    assert installed_files(sandbox, files_of(first_role)) == before
    # No staged file is left.
    assert sorted(listing(sandbox)) == sorted(files_of(first_role))
