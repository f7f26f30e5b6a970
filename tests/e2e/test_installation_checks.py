"""The checks that a run makes before its first change to the installation, on
each system: the answers that it writes are UTF-8, an earlier configuration
file is a regular file that can be read, the directories that it writes in
can be written, and their file systems have room for the role's payload. A run
that fails one ends as an unexpected failure that names what failed, and the
earlier installation, or its absence, is left as it was: every file byte for
byte, with its mode, owner and time."""

import json
from typing import NamedTuple, Optional

import pytest

from installation import (CLIENT_ANSWERS, LIBRARIES, client_config, client_input, client_peers, concentrator_answers,
                          concentrator_config, concentrator_input, concentrator_peers, installed_in)
from repack import copy_payload
from sandbox import ADDRESS
from targets import LINUX, WINDOWS, linux_only
from texts import (CHECKING_DUPLICATE, CLIENT_PROMPTS, CLIENT_START, CONCENTRATOR_COPY, CONCENTRATOR_PROMPTS,
                   CONCENTRATOR_REACHED, CONCENTRATOR_START, INSTALL_DIR, MENU, PORTAL_REACHED, PROBED, PROBING,
                   TESTING_CONCENTRATOR)

# What each role shows up to its checks, through pipes.
UP_TO_CHECKS = {
    "Concentrator": (MENU + CONCENTRATOR_START + PORTAL_REACHED + "".join(CONCENTRATOR_PROMPTS) + PROBING + PROBED
                     + CHECKING_DUPLICATE + CONCENTRATOR_COPY),
    "Client": MENU + CLIENT_START + "".join(CLIENT_PROMPTS) + TESTING_CONCENTRATOR.format(*CLIENT_ANSWERS)
              + CONCENTRATOR_REACHED,
}
PEERS = {"Concentrator": concentrator_peers, "Client": client_peers}
INPUT = {"Concentrator": concentrator_input(), "Client": client_input()}
CONFIG_FILE = {"Concentrator": "ConfigConcentrator.json", "Client": "ConfigClient.json"}

# Mode, owner, kind, content (its digest) and modification time of every entry
# under the paths given, links not followed; a directory's time only when told
# (argv[1] == "1"). A FIFO is never opened.
SNAPSHOT = r"""
import hashlib, json, os, stat, sys
def entry(path):
    status = os.lstat(path)
    item = {"kind": stat.S_IFMT(status.st_mode), "mode": stat.S_IMODE(status.st_mode),
            "owner": [status.st_uid, status.st_gid]}
    if stat.S_ISREG(status.st_mode):
        with open(path, "rb") as file:
            item["content"] = hashlib.sha256(file.read()).hexdigest()
    if stat.S_ISLNK(status.st_mode):
        item["link"] = os.readlink(path)
    if not stat.S_ISDIR(status.st_mode) or sys.argv[1] == "1":
        item["modified"] = status.st_mtime_ns
    return item
found = {}
for top in sys.argv[2:]:
    if os.path.lexists(top):
        found[top] = entry(top)
    if os.path.isdir(top) and not os.path.islink(top):
        for folder, folders, files in os.walk(top):
            for name in folders + files:
                found[os.path.join(folder, name)] = entry(os.path.join(folder, name))
print(json.dumps(found, sort_keys=True))
"""


def snapshot(target, role):
    """What the installation directory holds, and on Linux a concentrator's
    libraries in /usr/lib, as the sandbox sees them. On Windows a directory's
    time is left out: the check that a directory can be written makes a file
    there and removes it again."""
    paths = [target.install_path]
    if target.system == LINUX and role == "Concentrator":
        paths += [f"/usr/lib/{library}" for library in LIBRARIES]
    folder_times = "1" if target.system == LINUX else "0"
    done = target.sandbox.run(["/usr/bin/python3", "-c", SNAPSHOT, folder_times, *paths], capture_output=True,
                              text=True, check=True)
    return json.loads(done.stdout)


# The earlier installation that a case starts from: none, a first successful
# run of the role, or files of it that the test writes ($1 is the installation
# directory, as the sandbox sees it).
NONE = "none"
FIRST_RUN = "a first run"
EARLIER_FILES = """
set -e
mkdir -p "$1"
printf 'anterior\\n' > "$1/start_pulvane.sh"
chmod 755 "$1/start_pulvane.sh"
printf 'histórico\\n' > "$1/registro.log"
printf '{"chave_acesso": "K"}' > "$1/$2"
chmod 600 "$1/$2"
"""


def read_only(folder):
    """A script that makes `folder` (a shell word) read-only inside the sandbox."""
    return f"mount --bind {folder} {folder} && mount -o remount,bind,ro {folder}"


# Smaller than either system's stand-in payload of the concentrator.
SMALL_DISK = 'mkdir -p "$1" && mount -t tmpfs -o size=32k tmpfs "$1"'


class Case(NamedTuple):
    """A fault before the copy: the role, the earlier installation, the shell
    script that makes the fault ($1 the installation directory as the sandbox
    sees it, $2 the role's configuration file's name), and the error line
    after "Erro inesperado: " on each system ({dir} and {config} as the
    installer names them), or a function of the target and the case that
    gives it. `windows` says why the Windows build cannot show the case;
    `typed` is the run's input when it is not the role's usual one."""
    role: str
    earlier: str
    fault: str
    errors: dict
    windows: Optional[str] = None
    typed: Optional[str] = None


def needed_room(target, role):
    """What the installation directory's file system must have room for, and
    what it has: the payload folder's files, each in whole 4 kB blocks, a
    block for each folder, the configuration file and the commit's journal."""
    payload = copy_payload(target.installer, target.folder / "payload") / role
    blocks = lambda size: -(-size // 4096) * 4096  # noqa: E731
    entries = [payload, *payload.rglob("*")]
    needed = sum(blocks(path.stat().st_size) if path.is_file() else 4096 for path in entries)
    needed += blocks(len(concentrator_config(ADDRESS))) + 4096
    free = target.sandbox.run(["/usr/bin/python3", "-c", "import os, sys; s = os.statvfs(sys.argv[1]); "
                               "print(s.f_bavail * s.f_frsize)", target.install_path],
                              capture_output=True, text=True, check=True).stdout.strip()
    return needed, int(free)


def too_small(target, case):
    needed, free = needed_room(target, case.role)
    assert needed > free
    separated = lambda number: f"{number:,}".replace(",", ".")  # noqa: E731
    return (f"não há espaço suficiente em '{{dir}}': são necessários {separated(needed)} bytes "
            f"e há {separated(free)} livres")


NOT_A_FILE = "não será possível ler o arquivo '{config}': "
NO_FIFO = "Windows has no FIFOs among its files: under wine a FIFO of the host is wine's own affair"
NO_LINK_INTO_NOWHERE = ("under wine a link that leads nowhere is replaced by the new file, so that the write and the "
                        "check both take it as absent; a POSIX writer creates the file that it names")

CASES = {
    "configuration file is a directory": Case(
        "Client", EARLIER_FILES, 'rm "$1/$2" && mkdir "$1/$2" && printf x > "$1/$2/dentro"',
        {LINUX: NOT_A_FILE + "é um diretório, não um arquivo comum",
         WINDOWS: NOT_A_FILE + "é um diretório, não um arquivo comum"}),
    "configuration file is a link to a directory": Case(
        "Client", EARLIER_FILES, 'rm "$1/$2" && mkdir "$1/real" && ln -s real "$1/$2"',
        {LINUX: NOT_A_FILE + "é um diretório, não um arquivo comum",
         WINDOWS: NOT_A_FILE + "é um diretório, não um arquivo comum"}),
    "configuration file is a FIFO": Case(
        "Client", EARLIER_FILES, 'rm "$1/$2" && mkfifo "$1/$2"',
        {LINUX: NOT_A_FILE + "é um FIFO (pipe nomeado), não um arquivo comum"}, windows=NO_FIFO),
    "configuration file is a link to a device": Case(
        "Concentrator", EARLIER_FILES, 'rm "$1/$2" && ln -s /dev/null "$1/$2"',
        {LINUX: NOT_A_FILE + "é um dispositivo, não um arquivo comum"},
        windows="Windows keeps no devices among its files: under wine a device of the host is wine's own affair"),
    "configuration file is a link into a missing folder": Case(
        "Client", EARLIER_FILES, 'rm "$1/$2" && ln -s ausente/ConfigClient.json "$1/$2"',
        {LINUX: "não será possível gravar no diretório '{dir}/ausente': No such file or directory"},
        windows=NO_LINK_INTO_NOWHERE),
    "an answer that is not UTF-8": Case(
        # The byte 0xE9 alone, as a Latin-1 terminal sends "é".
        "Concentrator", EARLIER_FILES, "true",
        {LINUX: "não será possível gravar a resposta 'mac_address': não é texto UTF-8 válido",
         WINDOWS: "não será possível gravar a resposta 'mac_address': não é texto UTF-8 válido"},
        typed=concentrator_input(concentrator_answers(mac="00:1A:2B:3C:4D:5E caf\udce9"))),
    "an answer with a surrogate in UTF-8's pattern": Case(
        # ED A0 80: what the reader makes of an earlier file's "\ud800", never taken from an answer.
        "Concentrator", EARLIER_FILES, "true",
        {LINUX: "não será possível gravar a resposta 'mac_address': não é texto UTF-8 válido"},
        typed=concentrator_input(concentrator_answers(mac="00:1A:2B:3C:4D:5E \udced\udca0\udc80")),
        windows="the check of the answers is code that both builds share: Windows runs the case of the byte 0xE9"),
    "/usr/lib read-only": Case(
        "Concentrator", FIRST_RUN, read_only("/usr/lib"),
        {LINUX: "não será possível gravar no diretório '/usr/lib': Read-only file system"},
        windows="the SNMP libraries are placed in /usr/lib on Linux alone"),
    "installation directory read-only": Case(
        "Client", FIRST_RUN, read_only('"$1"'),
        {LINUX: "não será possível gravar no diretório '{dir}': Read-only file system",
         WINDOWS: "não será possível gravar no diretório '{dir}': Access denied"}),
    "installation directory's parent read-only, no installation": Case(
        "Client", NONE, read_only('"$(dirname "$1")"'),
        {LINUX: "não será possível criar o diretório '{dir}': Read-only file system",
         WINDOWS: "não será possível criar o diretório '{dir}': Access denied"}),
    "configuration file far larger than one": Case(
        # What took 2 GB of memory to read: refused before anything is changed.
        "Client", EARLIER_FILES, 'head -c 104857600 /dev/zero | tr "\\0" " " > "$1/$2"',
        {LINUX: "não foi possível ler o arquivo '{config}': tem 104857600 bytes, mais do que um arquivo de "
                "configuração (1 MiB)"},
        windows="the size is told by the code that both builds share"),
    "a file system too small for the payload": Case(
        "Concentrator", NONE, SMALL_DISK + ' && printf "anterior\\n" > "$1/start_pulvane.sh"',
        {LINUX: too_small, WINDOWS: too_small}),
}


def case_param(name):
    marks = [linux_only(CASES[name].windows)] if CASES[name].windows else []
    return pytest.param(name, marks=marks, id=name)


def make_earlier(target, case):
    """The earlier installation of `case`, before its fault."""
    if case.earlier == FIRST_RUN:
        run = target.pipe(INPUT[case.role])
        assert run.status == 0, run.err
    elif case.earlier != NONE:
        target.sandbox.run(["sh", "-c", case.earlier, "sh", target.install_path, CONFIG_FILE[case.role]], check=True)


@pytest.mark.parametrize("name", [case_param(name) for name in CASES])
def test_a_fault_found_before_the_copy_changes_nothing(sandbox, target, name):
    case = CASES[name]
    PEERS[case.role](sandbox)
    make_earlier(target, case)
    sandbox.run(["sh", "-c", case.fault, "sh", target.install_path, CONFIG_FILE[case.role]], check=True)
    before = snapshot(target, case.role)
    unpacked = target.watch_unpacked_payloads()

    error = case.errors[target.system]
    if callable(error):
        error = error(target, case)
    error = error.format(dir=target.text(INSTALL_DIR), config=target.text(f"{INSTALL_DIR}/{CONFIG_FILE[case.role]}"))
    # A FIFO read without care would keep the run waiting for ever.
    assert target.pipe(case.typed or INPUT[case.role], timeout=30) == (
        UP_TO_CHECKS[case.role], f"Erro inesperado: {error}\n", 1)
    # An installation directory that was not there is not there now either.
    assert snapshot(target, case.role) == before
    assert unpacked() == []


@linux_only(NO_LINK_INTO_NOWHERE)
def test_a_configuration_link_that_leads_to_no_file_yet_gets_its_file(sandbox, target):
    client_peers(sandbox)
    sandbox.run(["sh", "-c", EARLIER_FILES + 'rm "$1/$2" && ln -s ConfigCliente.json "$1/$2"', "sh",
                 target.install_path, "ConfigClient.json"], check=True)
    run = target.pipe(client_input())
    assert (run.err, run.status) == ("", 0)
    assert sandbox.run(["readlink", f"{INSTALL_DIR}/ConfigClient.json"], capture_output=True,
                       text=True).stdout == "ConfigCliente.json\n"
    assert installed_in(sandbox, "ConfigCliente.json").read_text() == client_config()
