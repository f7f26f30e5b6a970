"""copy_files_snmp: the four SNMP libraries placed in /usr/lib (the sandbox's
own, an overlay), each replaced whole, a link of that name kept."""

import os
import subprocess

import pytest

from installation import LIBRARIES


@pytest.fixture
def place(sandbox, linux_program):
    """Runs place_libraries inside the sandbox with the libraries of `folder`."""
    def run(folder):
        return sandbox.run([linux_program("place_libraries"), folder], capture_output=True, timeout=30)
    return run


def sandbox_stat(sandbox, path, follow=True):
    """Mode, modification and access times (nanoseconds), inode, and link target."""
    script = ("import os, sys; s = os.stat(sys.argv[1], follow_symlinks=sys.argv[2] == '1'); "
              "link = os.readlink(sys.argv[1]) if os.path.islink(sys.argv[1]) else ''; "
              "print(oct(s.st_mode & 0o7777), s.st_mtime_ns, s.st_atime_ns, s.st_ino, link, sep='|')")
    return sandbox.run(["/usr/bin/python3", "-c", script, path, "1" if follow else "0"],
                       capture_output=True, text=True, check=True).stdout.rstrip("\n").split("|")


def make_sources(folder, names):
    folder.mkdir(parents=True, exist_ok=True)
    for index, name in enumerate(names):
        (folder / name).write_bytes(f"new {name}".encode())
        (folder / name).chmod(0o644 + index % 2 * 0o111)
        os.utime(folder / name, ns=(1500000000_000000001 + index, 1600000000_000000002 + index))


def test_places_the_four_over_a_file_and_through_a_link(sandbox, place, tmp_path):
    make_sources(tmp_path / "Pulvane", LIBRARIES)
    sandbox.run(["sh", "-c", "printf old > /usr/lib/libnetsnmp.so.40 && printf old > /usr/lib/libnetsnmpmibs.so.40.2.0 "
                 "&& ln -s libnetsnmpmibs.so.40.2.0 /usr/lib/libnetsnmpmibs.so.40"], check=True)
    old_inode = sandbox_stat(sandbox, "/usr/lib/libnetsnmp.so.40")[3]
    # A program that holds the earlier library open keeps reading what it had.
    holder = sandbox.start_peer(["/usr/bin/python3", "-c", "import sys; f = open(sys.argv[1], 'rb'); "
                                 "print(flush=True); sys.stdin.readline(); print(f.read().decode(), flush=True)",
                                 "/usr/lib/libnetsnmp.so.40"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    holder.stdout.readline()

    run = place(str(tmp_path / "Pulvane"))
    assert (run.stdout, run.stderr, run.returncode) == (b"", b"", 0)
    holder.stdin.write("\n")
    holder.stdin.flush()
    assert holder.stdout.readline() == "old\n"

    for name in LIBRARIES:
        source = os.stat(tmp_path / "Pulvane" / name)
        mode, modified, accessed, inode, _ = sandbox_stat(sandbox, f"/usr/lib/{name}")
        assert (mode, int(modified), int(accessed)) == (oct(source.st_mode & 0o7777), source.st_mtime_ns,
                                                       source.st_atime_ns), name
    assert sandbox_stat(sandbox, "/usr/lib/libnetsnmp.so.40")[3] != old_inode
    assert sandbox_stat(sandbox, "/usr/lib/libnetsnmpmibs.so.40", follow=False)[4] == "libnetsnmpmibs.so.40.2.0"
    for name in LIBRARIES + ["libnetsnmpmibs.so.40.2.0"]:
        if name != "libnetsnmpmibs.so.40":
            assert sandbox.run(["cat", f"/usr/lib/{name}"], capture_output=True).stdout.startswith(b"new "), name
    # Nothing else was left in /usr/lib.
    assert sorted(path.name for path in (sandbox.usr_writes / "lib").iterdir()) == sorted(
        LIBRARIES + ["libnetsnmpmibs.so.40.2.0"])


def test_a_missing_library_ends_the_run_and_places_none(sandbox, place, tmp_path):
    make_sources(tmp_path / "Pulvane", [LIBRARIES[0], LIBRARIES[2], LIBRARIES[3]])
    run = place(str(tmp_path / "Pulvane"))
    assert run.returncode == 1
    assert run.stderr.decode() == (f"Erro inesperado: não foi possível ler o arquivo "
                                   f"'{tmp_path}/Pulvane/libnetsnmpmibs.so.40': No such file or directory\n")
    # The four are placed together or not at all: the one before is not there either.
    assert not (sandbox.usr_writes / "lib").exists() or list((sandbox.usr_writes / "lib").iterdir()) == []


def test_the_stand_in_libraries_leave_a_working_system(sandbox, place, private_tmp, linux_program):
    # The stand-in payload's Concentrator folder, as the installer carries it.
    run = sandbox.run([linux_program("payload_step")], input=b"Concentrator\n/usr/Pulvane\n\n\n", capture_output=True,
                      timeout=60)
    assert run.returncode == 0, run.stderr
    assert place("/usr/Pulvane").returncode == 0
    for name in LIBRARIES:
        loaded = sandbox.run(["/usr/bin/python3", "-c", "import ctypes, sys; ctypes.CDLL(sys.argv[1])",
                              f"/usr/lib/{name}"], capture_output=True)
        assert loaded.returncode == 0, (name, loaded.stderr)
    # net-snmp's own tools still start, with the libraries in /usr/lib as well.
    version = sandbox.run(["snmpget", "--version"], capture_output=True, text=True)
    assert version.returncode == 0 and "5.9" in version.stderr + version.stdout
    for script in ("/usr/Pulvane/Pulvane", "/usr/Pulvane/start_pulvane.sh"):
        assert sandbox.run([script, "-r"], capture_output=True).returncode == 0, script
