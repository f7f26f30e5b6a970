"""The installation as one transaction, seen from a concentrator's upgrade:
a rename of the commit that fails puts back the renames done so far, and the
run ends naming the file with the earlier installation whole; a run killed at
any rename of its commit, or while it stages, leaves what the next run
finishes (forward, with a line that says so) or clears away, so that the new
version is whole and no staged file or backup stays behind. The mode change
gives 0755 only to what the payload put there."""

import hashlib
import os
import re

import pytest

import power_cut
from installation import LIBRARIES, concentrator_input, concentrator_peers, mode_of
from repack import copy_payload, repack
from targets import linux_only
from texts import CONCENTRATOR_COPY

pytestmark = linux_only("the transaction's steps are shared code; the Linux build shows them through strace and "
                        "bind mounts, and runs both places it writes in (the installation directory and /usr/lib)")

DATA_FILES = 200
# The calls that rename, each counted apart (strace counts each system call's
# own): rename for the x86-64 and armhf builds, renameat for qemu running the
# aarch64 build (which has no rename); and renameat2, which exchanges each
# replaced file with its staged file.
RENAMES = ",".join(power_cut.RENAMES)
PLAIN = ",".join(power_cut.PLAIN_RENAMES)
FINISHED = "✔ A instalação interrompida anteriormente foi concluída.\n"
UNDONE = "✔ A instalação interrompida anteriormente foi desfeita.\n"


@pytest.fixture
def upgrade(linux, once_per_build, tmp_path_factory):
    """The installer carrying a new version in which every file differs, with
    the new version's role folder."""
    def make():
        folder = tmp_path_factory.mktemp("upgrade")
        payload = copy_payload(linux.installer, folder / "payload")
        role = payload / "Concentrator"
        for path in role.iterdir():
            if path.is_file() and path.name not in LIBRARIES:
                path.write_bytes(path.read_bytes() + "\n# nova versão\n".encode())
        for library in LIBRARIES:
            (role / library).write_bytes(b"new " + library.encode())
        (role / "dados").mkdir()
        for index in range(DATA_FILES):
            (role / "dados" / f"parte{index:03}").write_bytes(os.urandom(2048))
        return repack(linux.installer, payload, folder / "pulvane-installer"), role
    return once_per_build(linux, make)


def every_file(sandbox):
    """What the runs wrote under /usr, by path, with each file's bytes."""
    top = sandbox.usr_writes
    return {str(path.relative_to(top)): path.read_bytes() for path in sorted(top.rglob("*")) if path.is_file()}


def leftovers(sandbox):
    return [str(path) for path in sandbox.usr_writes.rglob(".*")]


def new_version_whole(sandbox, role):
    files = every_file(sandbox)
    for path in role.rglob("*"):
        if path.is_file():
            assert files.get("Pulvane/" + str(path.relative_to(role))) == path.read_bytes(), path
    for library in LIBRARIES:
        assert files["lib/" + library] == (role / library).read_bytes(), library


def renames_of_the_commit(role):
    """The upgrade's commit, after the journal's own rename, as strace counts
    its calls: (the calls, the number of the call among theirs). Each file of
    the new version at the installation's top, the configuration file and the
    four libraries in /usr/lib replace earlier ones: one exchange each, after
    the one that tried the exchange on /usr's file system; then the new folder
    "dados" (staged whole): the second plain rename."""
    replaced = sum(1 for path in role.iterdir() if path.is_file()) + 1 + len(LIBRARIES)
    return [(power_cut.EXCHANGE, 1 + number) for number in range(1, replaced + 1)] + [(PLAIN, 2)]


def killed_at(calls, number):
    """strace's options that kill the run (SIGKILL) at the entry of the `number`-th of `calls`."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={calls}",
            "-e", f"inject={calls}:signal=SIGKILL:when={number}"]


def killed_in_the_middle(role):
    return killed_at(*middle(renames_of_the_commit(role)))


def middle(calls):
    return calls[len(calls) // 2]


def first_installation(sandbox, linux):
    concentrator_peers(sandbox)
    assert linux.pipe(concentrator_input()).status == 0
    return every_file(sandbox)


# A file that the commit replaces, made a mount point of its own, which no
# rename or link can replace or name: as an immutable file or a busy one.
FAILING = {
    "a payload file": "/usr/Pulvane/start_pulvane.sh",
    "a library in /usr/lib": "/usr/lib/libnetsnmp.so.40",
    "the configuration file": "/usr/Pulvane/ConfigConcentrator.json",
}


@pytest.mark.parametrize("where", FAILING)
def test_a_rename_that_fails_puts_back_the_earlier_installation_whole(sandbox, linux, upgrade, where):
    earlier = first_installation(sandbox, linux)
    program, _ = upgrade
    path = FAILING[where]
    sandbox.run(["mount", "--bind", path, path], check=True)

    run = linux.pipe(concentrator_input(), program=program)
    assert run.status == 1
    assert run.out.endswith(CONCENTRATOR_COPY), run.out
    assert re.fullmatch(f"Erro inesperado: não foi possível instalar o arquivo '{re.escape(path)}': .+\n", run.err), \
        run.err
    assert every_file(sandbox) == earlier
    assert leftovers(sandbox) == []


# At which rename of the commit the run is killed: the first (an exchange), one
# in the middle, the last exchange, the last (the new folder's rename).
KILLED_AT = {"the first rename": lambda calls: calls[0], "a middle rename": middle,
             "the last exchange": lambda calls: calls[-2], "the last rename": lambda calls: calls[-1]}


@pytest.mark.parametrize("moment", KILLED_AT)
def test_a_run_killed_in_its_commit_is_finished_by_the_next(sandbox, linux, upgrade, moment):
    first_installation(sandbox, linux)
    program, role = upgrade
    killed = sandbox.run(killed_at(*KILLED_AT[moment](renames_of_the_commit(role))) + [program],
                         input=concentrator_input().encode(), capture_output=True, timeout=120)
    assert killed.returncode != 0
    assert leftovers(sandbox) != []  # the journal, the staged files and backups

    run = linux.pipe(concentrator_input(), program=program)
    assert run.status == 0, run.err
    assert FINISHED in run.out
    new_version_whole(sandbox, role)
    assert leftovers(sandbox) == []


def test_a_run_killed_while_it_stages_leaves_what_the_next_run_clears(sandbox, linux, upgrade):
    earlier = first_installation(sandbox, linux)
    program, role = upgrade
    # Killed among the files it stages (as a staging thread gives its 20th file
    # its mode): no
    # journal yet, staged files beside their targets.
    killed = sandbox.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fchmod",
                          "-e", "inject=fchmod:signal=SIGKILL:when=20", program],
                         input=concentrator_input().encode(), capture_output=True, timeout=120)
    assert killed.returncode != 0
    staged = leftovers(sandbox)
    assert staged and not any(path.endswith(".pulvane-journal") for path in staged)
    assert {path: data for path, data in every_file(sandbox).items() if "/." not in "/" + path} == earlier

    run = linux.pipe(concentrator_input(), program=program)
    assert run.status == 0, run.err
    assert FINISHED not in run.out and UNDONE not in run.out
    new_version_whole(sandbox, role)
    assert leftovers(sandbox) == []


def test_a_journal_whose_staged_file_is_gone_is_played_back(sandbox, linux, upgrade):
    """Killed in the middle of its commit, and then one staged file lost: the
    next run cannot finish that commit, so it puts the earlier installation
    back before its own."""
    earlier = first_installation(sandbox, linux)
    program, role = upgrade
    sandbox.run(killed_in_the_middle(role) + [program],
                input=concentrator_input().encode(), capture_output=True, timeout=120)
    journal = (sandbox.usr_writes / "Pulvane" / ".pulvane-journal").read_text()
    # "F target staged-name backup-name number", "X target staged-name number":
    # the staged file lies beside its target, which has its number once it is in place.
    staged = [(os.path.join(os.path.dirname(line.split()[1]), line.split()[2]), line.split()[1], line.split()[-1])
              for line in journal.splitlines() if line.startswith(("F ", "X "))]
    lost = next(path for path, target, number in reversed(staged)
                if sandbox.run(["test", "-e", path]).returncode == 0
                and sandbox.run(["stat", "-c", "%i", target], capture_output=True, text=True).stdout.strip() != number)
    sandbox.run(["rm", lost], check=True)

    # The next run meets the journal first, then installs the new version itself.
    run = linux.pipe(concentrator_input(), program=program)
    assert run.status == 0, run.err
    assert UNDONE in run.out
    new_version_whole(sandbox, role)
    assert leftovers(sandbox) == []
    assert set(earlier) <= set(every_file(sandbox))


def test_the_mode_change_leaves_what_the_payload_did_not_put_there(sandbox, linux):
    first_installation(sandbox, linux)
    setup = ("cp -p /usr/Pulvane/ConfigConcentrator.json /usr/Pulvane/ConfigConcentrator.json.bak && "
             "mkdir -m 700 /usr/Pulvane/logs && install -m 600 /dev/null /usr/Pulvane/logs/run.log && "
             "chmod 640 /usr/Pulvane/start_pulvane.sh")
    sandbox.run(["sh", "-c", setup], check=True)
    assert linux.pipe(concentrator_input()).status == 0
    installed = sandbox.usr_writes / "Pulvane"
    assert mode_of(installed) == 0o755
    assert mode_of(installed / "start_pulvane.sh") == 0o755
    assert mode_of(installed / "Pulvane") == 0o755
    assert mode_of(installed / "ConfigConcentrator.json") == 0o600
    assert mode_of(installed / "ConfigConcentrator.json.bak") == 0o600
    assert mode_of(installed / "logs") == 0o700
    assert mode_of(installed / "logs" / "run.log") == 0o600


def test_the_libraries_take_the_payloads_modes_at_every_installation(sandbox, linux, tmp_path):
    """The copies in /usr/lib have the archive's modes, whatever mode the
    installation directory's copies were given, after a first installation and
    after the same version again."""
    packed = copy_payload(linux.installer, tmp_path / "payload") / "Concentrator"
    concentrator_peers(sandbox)
    for run in ("first", "again"):
        assert linux.pipe(concentrator_input()).status == 0, run
        for library in LIBRARIES:
            assert mode_of(sandbox.usr_writes / "lib" / library) == mode_of(packed / library), (run, library)
            assert mode_of(sandbox.usr_writes / "Pulvane" / library) == 0o755, (run, library)


def flip_a_byte(sandbox, path, at):
    data = bytearray(sandbox.run(["cat", path], capture_output=True, check=True).stdout)
    data[at % len(data)] ^= 0x04
    sandbox.run(["sh", "-c", 'cat > "$1"', "sh", path], input=bytes(data), check=True)


def aim_outside(sandbox, path):
    """Rewrites the journal at `path` with its first file's target outside the
    installation, its checksum made right again: only its paths betray it."""
    text = sandbox.run(["cat", path], capture_output=True, check=True).stdout
    lines = text.split(b"\n")
    first = next(index for index, line in enumerate(lines) if line.startswith((b"F ", b"X ")))
    words = lines[first].split(b" ")
    words[1] = b"/usr/Pulvane/../x/passwd"
    lines[first] = b" ".join(words)
    body = b"\n".join(lines[:-2]) + b"\n" + lines[-2].rsplit(b" ", 1)[0] + b" "
    sandbox.run(["mkdir", "-p", "/usr/x"], check=True)
    sandbox.run(["sh", "-c", 'cat > "$1"', "sh", path],
                input=body + hashlib.sha256(body).hexdigest().encode() + b"\n", check=True)


# What stands at the journal's name when the next run comes, instead of the
# journal that the killed run left.
UNTRUSTED = {
    "a target outside the installation": aim_outside,
    "a byte of its first line": lambda sandbox, journal: flip_a_byte(sandbox, journal, 3),
    "a byte in its middle": lambda sandbox, journal: flip_a_byte(sandbox, journal, -200),
    "a byte of its checksum": lambda sandbox, journal: flip_a_byte(sandbox, journal, -5),
    "a FIFO": lambda sandbox, journal: sandbox.run(["sh", "-c", 'rm "$1" && mkfifo "$1"', "sh", journal], check=True),
    "a link to itself": lambda sandbox, journal: sandbox.run(
        ["sh", "-c", 'mv "$1" "$1.real" && ln -s .pulvane-journal.real "$1"', "sh", journal], check=True),
}
JOURNAL = "/usr/Pulvane/.pulvane-journal"


@pytest.mark.parametrize("what", UNTRUSTED)
def test_a_journal_that_does_not_prove_itself_changes_nothing(sandbox, linux, upgrade, what):
    """Killed in the middle of its commit, and then the journal damaged or
    replaced: the next run acts on none of it, changes nothing, names it and
    says what to do, with exit status 1; done as it says, a run after it
    installs the new version whole."""
    first_installation(sandbox, linux)
    program, role = upgrade
    sandbox.run(killed_in_the_middle(role) + [program],
                input=concentrator_input().encode(), capture_output=True, timeout=120)
    UNTRUSTED[what](sandbox, JOURNAL)
    left = every_file(sandbox)

    run = linux.pipe(concentrator_input(), program=program, timeout=60)
    assert run.status == 1
    assert re.fullmatch(f"Erro inesperado: o diário da instalação interrompida não é confiável '{JOURNAL}': .+\\. "
                        "Nada foi alterado\\. Apague esse arquivo e execute o instalador novamente: .+\n", run.err), \
        run.err
    assert FINISHED not in run.out and UNDONE not in run.out
    assert every_file(sandbox) == left

    sandbox.run(["rm", "-f", JOURNAL, JOURNAL + ".real"], check=True)
    run = linux.pipe(concentrator_input(), program=program)
    assert run.status == 0, run.err
    new_version_whole(sandbox, role)
    assert leftovers(sandbox) == []


def test_a_staged_file_beside_a_configuration_links_target_goes_with_the_next_run(sandbox, linux, upgrade):
    """The configuration file a link into another folder: a run killed once
    all is staged, before its journal, leaves a staged file beside the link's
    target, which the next run finds by following the link again."""
    first_installation(sandbox, linux)
    program, role = upgrade
    sandbox.run(["sh", "-c", "mkdir /usr/etc-pulvane && mv /usr/Pulvane/ConfigConcentrator.json /usr/etc-pulvane/ && "
                 "ln -s ../etc-pulvane/ConfigConcentrator.json /usr/Pulvane/ConfigConcentrator.json"], check=True)
    elsewhere = sandbox.usr_writes / "etc-pulvane"
    # The first rename or exchange, the trial of the exchange: everything is staged, and no journal is there yet.
    sandbox.run(killed_at(RENAMES, 1) + [program],
                input=concentrator_input().encode(), capture_output=True, timeout=120)
    assert [path.name for path in elsewhere.iterdir() if path.name.startswith(".pulvane-")] != []
    assert not (sandbox.usr_writes / "Pulvane" / ".pulvane-journal").exists()

    run = linux.pipe(concentrator_input(), program=program)
    assert run.status == 0, run.err
    assert sorted(path.name for path in elsewhere.iterdir()) == ["ConfigConcentrator.json"]
    new_version_whole(sandbox, role)
    assert leftovers(sandbox) == []
