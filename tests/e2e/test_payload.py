"""The payload packed into the program: its unpacking at the first need, of
the folder asked for alone, the merging copy into the installation directory,
the messages, and the private temporary folder's end on every way out. The
program under test is mostly the installer's own main with an installation
step that extracts payload folders (helpers/payload_step.cpp), packed with the
build's payload; tests that need another payload, or a damaged one, repack it
the way the build does."""

import io
import os
import re
import subprocess
import tarfile
import time

import pytest

import trailer
from installation import CONCENTRATOR, client_input, client_peers
from targets import UNPACKED
from texts import (CLIENT_COPIED, CLIENT_PROMPTS, CLIENT_START, CLOSING_PROMPT, CONCENTRATOR_REACHED,
                   DIRECTORY_CREATED, INTERRUPTED, MENU, TESTING_CONCENTRATOR)

# Nothing of the payload is unpacked: messages name a folder inside the program.
ORIGIN = re.compile(r"Origem: '(/[^']+/payload_step)/(Concentrator|Client)'\n")


@pytest.fixture
def payload_step(linux):
    return linux.program("payload_step")


def split_program(path):
    """The program without its payload, and the payload's archive."""
    program, archive, _ = trailer.split_file(path)
    return program, archive


def archive_of(folder, names):
    """A pax tar of `names` in `folder`, as the build makes it."""
    out = folder / "payload.tar"
    subprocess.run(["cmake", "-E", "tar", "cf", str(out), "--format=pax", "--", *names], cwd=folder, check=True)
    return out.read_bytes()


def write_program(path, data):
    path.write_bytes(data)
    path.chmod(0o755)
    return path


def extract(sandbox, program, folder="Concentrator", destination="/usr/Pulvane", cwd=None):
    """Runs the extraction step with piped answers to its end."""
    return sandbox.run([program], cwd=cwd, input=f"{folder}\n{destination}\n\n\n".encode(),
                       capture_output=True, timeout=60)


def leftovers(private_tmp):
    """Unpacked payloads left in the sandbox's /tmp."""
    return private_tmp.added(UNPACKED)


def nanoseconds(pax_time):
    seconds, _, fraction = pax_time.partition(".")
    return int(seconds) * 10**9 + int((fraction + "000000000")[:9])


def times_of(member):
    """A member's modification and access times in nanoseconds: from its pax
    header where it has them, else the header's whole seconds (an access time
    missing is the modification time)."""
    modified = member.pax_headers.get("mtime", str(int(member.mtime)))
    return nanoseconds(modified), nanoseconds(member.pax_headers.get("atime", modified))


def stdout_of_success(folder, destination, created):
    return ("Pasta: Destino: " + (f"Diretório '{destination}' criado!\n" if created else "")
            + f"✔ Pasta '{folder}' extraída para '{destination}'.\nResultado: true\n")


def test_extracts_into_a_new_directory_with_modes_and_times(sandbox, private_tmp, payload_step):
    run = extract(sandbox, payload_step, destination="/usr/Pulvane/deep/er")
    out = run.stdout.decode()
    head = stdout_of_success("Concentrator", "/usr/Pulvane/deep/er", created=True)
    assert out.startswith(head), out
    assert ORIGIN.fullmatch(out[len(head):].replace("Continuar: " + CLOSING_PROMPT, ""))
    assert (run.stderr, run.returncode) == (b"", 0)
    assert leftovers(private_tmp) == []

    # Every entry, the destination itself included, as the archive has it.
    written = sandbox.usr_writes / "Pulvane" / "deep" / "er"
    archive = tarfile.open(fileobj=io.BytesIO(split_program(payload_step)[1]))
    members = [member for member in archive.getmembers() if member.name.split("/")[0] == "Concentrator"]
    names = set()
    for member in members:
        path = written / os.path.relpath(member.name, "Concentrator")
        status = path.stat()
        assert status.st_mode & 0o7777 == member.mode, member.name
        assert (status.st_mtime_ns, status.st_atime_ns) == times_of(member), member.name
        names.add(path.name)
    assert {"Pulvane", "start_pulvane.sh", "libnetsnmptrapd.so.40", "libnetsnmpmibs.so.40",
            "libnetsnmpagent.so.40", "libnetsnmp.so.40"} <= names
    for member in members:
        if member.isfile():
            assert (written / os.path.relpath(member.name, "Concentrator")).read_bytes() == \
                archive.extractfile(member).read()


def test_merges_into_an_existing_directory_with_new_files(sandbox, private_tmp, payload_step):
    setup = ("mkdir -p /usr/Pulvane/keep && printf old > /usr/Pulvane/start_pulvane.sh && "
             "printf '{}' > /usr/Pulvane/ConfigClient.json && printf kept > /usr/Pulvane/keep/file")
    sandbox.run(["sh", "-c", setup], check=True)
    inode = lambda: sandbox.run(["stat", "-c", "%i", "/usr/Pulvane/start_pulvane.sh"],  # noqa: E731
                                capture_output=True, text=True).stdout
    before = inode()

    run = extract(sandbox, payload_step, folder="Client")
    assert run.stdout.decode().startswith(stdout_of_success("Client", "/usr/Pulvane", created=False))
    assert run.returncode == 0
    assert inode() != before
    upper = sandbox.usr_writes / "Pulvane"
    assert b"substituto" in (upper / "start_pulvane.sh").read_bytes()
    assert (upper / "ConfigClient.json").read_bytes() == b"{}"
    assert (upper / "keep" / "file").read_bytes() == b"kept"

    # The other role next: its files join in, and the shared start script becomes its own.
    assert extract(sandbox, payload_step, folder="Concentrator").returncode == 0
    assert (upper / "Pulvane").exists() and (upper / "ConfigClient.json").read_bytes() == b"{}"
    concentrator_start = tarfile.open(fileobj=io.BytesIO(split_program(payload_step)[1])) \
        .extractfile("Concentrator/start_pulvane.sh").read()
    assert (upper / "start_pulvane.sh").read_bytes() == concentrator_start
    assert leftovers(private_tmp) == []


def test_a_missing_payload_folder_creates_nothing(sandbox, private_tmp, payload_step, tmp_path):
    folder = tmp_path / "only-client"
    (folder / "Client").mkdir(parents=True)
    (folder / "Client" / "start_pulvane.sh").write_text("#!/bin/sh\n")
    program, _ = split_program(payload_step)
    only_client = write_program(tmp_path / "only-client.program",
                                trailer.packed(program, archive_of(folder, ["Client"])))

    run = extract(sandbox, only_client, destination="/usr/Pulvane")
    out = run.stdout.decode()
    assert out.startswith("Pasta: Destino: A pasta 'Concentrator' não foi encontrada!\nResultado: false\n"), out
    assert run.returncode == 0
    assert not (sandbox.usr_writes / "Pulvane").exists()
    assert leftovers(private_tmp) == []


@pytest.mark.parametrize("cwd_holds, shown", [
    (True, "✔ Pasta 'Client' extraída para '/usr/Pulvane'.\nResultado: true\n"),
    (False, "A pasta 'Client' não foi encontrada!\nResultado: false\n"),
])
def test_without_a_payload_the_folders_come_from_the_working_directory(sandbox, payload_step, tmp_path,
                                                                        cwd_holds, shown):
    bare = write_program(tmp_path / "bare", split_program(payload_step)[0])
    work = tmp_path / "work"
    (work / "Client").mkdir(parents=True)
    if cwd_holds:
        (work / "Client" / "start_pulvane.sh").write_text("from the working directory\n")
    else:
        (work / "Client").rmdir()
    run = extract(sandbox, bare, folder="Client", cwd=work)
    assert run.stdout.decode() == ("Pasta: Destino: " + ("Diretório '/usr/Pulvane' criado!\n" if cwd_holds else "")
                                   + shown + "Origem: 'Client'\nContinuar: " + CLOSING_PROMPT)
    assert run.returncode == 0
    if cwd_holds:
        assert (sandbox.usr_writes / "Pulvane" / "start_pulvane.sh").read_text() == "from the working directory\n"


def test_a_running_program_is_replaced(sandbox, private_tmp, payload_step):
    sandbox.run(["sh", "-c", "mkdir -p /usr/Pulvane && cp /bin/sleep /usr/Pulvane/Pulvane"], check=True)
    busy = sandbox.start_peer(["/usr/Pulvane/Pulvane", "60"])
    # Wait until the program runs from its file (nsenter runs it in its own place).
    for _ in range(200):
        try:
            if os.readlink(f"/proc/{busy.pid}/exe") == "/usr/Pulvane/Pulvane":
                break
        except OSError:
            pass
        time.sleep(0.01)
    else:
        pytest.fail("the busy program did not start")

    run = extract(sandbox, payload_step)
    assert run.stdout.decode().startswith(stdout_of_success("Concentrator", "/usr/Pulvane", created=False))
    assert (run.stderr, run.returncode) == (b"", 0)
    assert b"registrado" in (sandbox.usr_writes / "Pulvane" / "Pulvane").read_bytes()
    assert (sandbox.usr_writes / "Pulvane" / "libnetsnmp.so.40").exists()
    assert leftovers(private_tmp) == []


@pytest.mark.parametrize("damage", ["a byte of data flipped", "a byte of a header flipped",
                                    "a byte of the trailer flipped", "cut in the archive", "cut in the trailer",
                                    "cut by one byte"])
def test_a_damaged_installer_stops_before_copying_anything(sandbox, private_tmp, payload_step, tmp_path, damage):
    data = bytearray(payload_step.read_bytes())
    program, archive = split_program(payload_step)
    start = len(program)
    if damage == "a byte of data flipped":
        data[start + len(archive) // 2] ^= 0x01
    elif damage == "a byte of a header flipped":
        data[start + 512 + 2] ^= 0x01
    elif damage == "a byte of the trailer flipped":
        data[-3] ^= 0x01
    elif damage == "cut in the archive":
        del data[start + len(archive) // 3:]
    elif damage == "cut in the trailer":
        del data[-50:]
    else:
        del data[-1:]
    damaged = write_program(tmp_path / "damaged", bytes(data))

    run = extract(sandbox, damaged)
    assert run.stdout.decode() == "Pasta: Destino: "
    assert run.stderr.decode().startswith(
        f"Erro inesperado: o instalador está danificado ou incompleto '{damaged}': "), run.stderr.decode()
    assert run.returncode == 1
    assert not (sandbox.usr_writes / "Pulvane").exists()
    assert leftovers(private_tmp) == []
    assert damaged.exists()


def test_two_folders_in_one_run_write_nothing_outside_their_destination(sandbox, private_tmp, payload_step, linux):
    run = linux.dialogue(program=payload_step)
    run.answer("Pasta: ", "Client")
    run.answer("Destino: ", "/usr/Pulvane")
    run.wait_for("Continuar: ")
    assert leftovers(private_tmp) == []
    run.answer("", "Concentrator")
    run.wait_for("✔ Pasta 'Concentrator' extraída para '/usr/Pulvane'.")
    run.wait_for("Continuar: ")
    assert b"registrado" in (sandbox.usr_writes / "Pulvane" / "Pulvane").read_bytes()
    assert sorted(path.name for path in sandbox.usr_writes.iterdir()) == ["Pulvane"]
    run.press_enter()
    run.wait_for(CLOSING_PROMPT)
    run.press_enter()
    assert run.finish()[1] == 0
    assert private_tmp.added("") == []


def test_a_client_installation_never_writes_the_concentrators_files(sandbox, linux, tmp_path):
    # strace records every call of the run that names a file.
    client_peers(sandbox)
    unpacked = linux.watch_unpacked_payloads()
    trace = tmp_path / "file-calls"
    run = sandbox.run(["strace", "-f", "-qq", "-y", "-e", "trace=%file", "-o", trace, linux.installer],
                      input=client_input().encode(), capture_output=True, timeout=60)

    out = run.stdout.decode()
    head = (MENU + CLIENT_START + "".join(CLIENT_PROMPTS)
            + TESTING_CONCENTRATOR.format(CONCENTRATOR["address"], CONCENTRATOR["port"])
            + CONCENTRATOR_REACHED + DIRECTORY_CREATED + CLIENT_COPIED)
    assert out.startswith(head) and out.endswith(CLOSING_PROMPT), out
    assert (run.stderr, run.returncode) == (b"", 0)
    calls = trace.read_text()
    # Only a look at whether the concentrator's configuration file is a link,
    # beside whose target a killed run may have left a staged file.
    assert "Concentrator" not in calls.replace("/usr/Pulvane/ConfigConcentrator.json", "")
    # Every file or folder that the run makes, renames or links is in the
    # installation or the lock's place: nothing goes to /tmp or anywhere else.
    made = [line for line in calls.splitlines() if re.search(r"O_CREAT|mkdir|rename|\b(sym)?link(at)?\(", line)]
    assert made
    for line in made:
        for path in re.findall(r'"(/[^"]*)"', line):
            assert path.startswith(("/usr/", "/run/")), line
    assert unpacked() == []


@pytest.mark.parametrize("how", ["terminal", "signal", "end of input"])
def test_an_interruption_after_a_copy_keeps_it_and_leaves_nothing_behind(sandbox, private_tmp, payload_step, linux,
                                                                         how):
    run = linux.dialogue(program=payload_step)
    run.answer("Pasta: ", "Client")
    run.answer("Destino: ", "/usr/Pulvane")
    run.wait_for("Continuar: ")
    run.stop("", how)  # the prompt is on screen already
    transcript, status = run.finish()
    assert transcript.endswith(INTERRUPTED)
    assert status == 0
    assert leftovers(private_tmp) == []
    installed = sandbox.usr_writes / "Pulvane"
    assert (installed / "start_pulvane.sh").exists()
    assert [path for path in installed.rglob(".*")] == []


def test_an_interruption_while_unpacking_leaves_nothing_behind(sandbox, private_tmp, payload_step, linux,
                                                               tmp_path):
    # A payload large enough that unpacking it takes a while.
    folder = tmp_path / "large"
    (folder / "Client").mkdir(parents=True)
    for index in range(64):
        (folder / "Client" / f"part{index:02}").write_bytes(os.urandom(2 << 20))
    program, _ = split_program(payload_step)
    large = write_program(tmp_path / "large.program", trailer.packed(program, archive_of(folder, ["Client"])))

    run = linux.dialogue(program=large)
    run.answer("Pasta: ", "Client")
    run.answer("Destino: ", "/usr/Pulvane")
    time.sleep(0.3)
    run.interrupt("", by="signal")
    transcript, status = run.finish()
    assert transcript.endswith(INTERRUPTED)
    assert status == 0
    assert leftovers(private_tmp) == []


def secret_outside(tmp_path):
    """A folder of files outside every payload, as /etc is: what a link out of
    the payload would install."""
    outside = tmp_path / "outside"
    outside.mkdir()
    for index in range(20):
        (outside / f"secret{index}").write_text("not for the installation\n")
    os.chmod(outside / "secret0", 0o600)
    return outside


# A client folder's links that lead out of it, by how: the link's path in the
# folder and its target, of the folder `outside` of secret_outside().
LINKS_OUT = {
    "absolute, to a file": ("notes.txt", lambda outside: f"{outside}/secret0"),
    "absolute, to a folder": ("etc", lambda outside: str(outside)),
    # From /tmp/<private folder>/Client/sub up to the root.
    "climbing out": ("sub/notes.txt", lambda outside: f"../../../..{outside}/secret0"),
    # Each "sub/up" reads as two folders down, but "up" leads to Client.
    "climbing out through a link inside": ("notes.txt", lambda outside: f"sub/up/sub/up/sub/up/../../..{outside}"),
}


@pytest.mark.parametrize("how", LINKS_OUT)
def test_a_link_out_of_the_payload_folder_stops_as_damaged(sandbox, private_tmp, payload_step, tmp_path, how):
    link, leads_to = LINKS_OUT[how]
    outside = secret_outside(tmp_path)
    folder = tmp_path / "payload"
    (folder / "Client" / "sub").mkdir(parents=True)
    (folder / "Client" / "start_pulvane.sh").write_text("#!/bin/sh\n")
    os.symlink("..", folder / "Client" / "sub" / "up")
    os.symlink(leads_to(outside), folder / "Client" / link)
    program, _ = split_program(payload_step)
    damaged = write_program(tmp_path / "damaged", trailer.packed(program, archive_of(folder, ["Client"])))

    run = extract(sandbox, damaged, folder="Client")
    assert run.stdout.decode() == "Pasta: Destino: "
    assert run.stderr.decode() == (f"Erro inesperado: o instalador está danificado ou incompleto '{damaged}': "
                                   f"ligação simbólica que leva para fora da sua pasta: 'Client/{link}'\n")
    assert run.returncode == 1
    assert not (sandbox.usr_writes / "Pulvane").exists()
    assert leftovers(private_tmp) == []


def test_links_within_the_payload_folder_install_what_they_lead_to(sandbox, private_tmp, payload_step, tmp_path):
    folder = tmp_path / "payload"
    (folder / "Client" / "lib").mkdir(parents=True)
    (folder / "Client" / "start_pulvane.sh").write_text("#!/bin/sh\n")
    (folder / "Client" / "lib" / "libnetsnmp.so.40").write_text("library\n")
    links = {"start": "lib/../start_pulvane.sh", "again": "start", "lib/libnetsnmp.so": "libnetsnmp.so.40",
             "libraries": "lib"}
    for link, leads_to in links.items():
        os.symlink(leads_to, folder / "Client" / link)
    program, _ = split_program(payload_step)
    with_links = write_program(tmp_path / "with-links", trailer.packed(program, archive_of(folder, ["Client"])))

    run = extract(sandbox, with_links, folder="Client")
    assert run.stdout.decode().startswith(stdout_of_success("Client", "/usr/Pulvane", created=True))
    assert (run.stderr, run.returncode) == (b"", 0)
    installed = sandbox.usr_writes / "Pulvane"
    for name in ("start", "again"):
        assert (installed / name).read_text() == "#!/bin/sh\n"
    assert (installed / "lib" / "libnetsnmp.so").read_text() == "library\n"
    assert (installed / "libraries" / "libnetsnmp.so.40").read_text() == "library\n"
    assert leftovers(private_tmp) == []


def test_names_of_255_bytes_install_and_replace_their_namesakes(sandbox, private_tmp, payload_step, tmp_path):
    # The staged files and backups have short names of their own, whatever the target's.
    long_name, long_folder = "n" * 255, "d" * 255
    folder = tmp_path / "payload"
    (folder / "Client" / long_folder).mkdir(parents=True)
    (folder / "Client" / long_name).write_text("novo\n")
    (folder / "Client" / long_folder / long_name).write_text("fundo\n")
    program, _ = split_program(payload_step)
    packed = write_program(tmp_path / "long-names", trailer.packed(program, archive_of(folder, ["Client"])))
    sandbox.run(["sh", "-c", f"mkdir -p /usr/Pulvane && printf antigo > /usr/Pulvane/{long_name}"], check=True)

    run = extract(sandbox, packed, folder="Client")
    assert (run.stderr, run.returncode) == (b"", 0)
    installed = sandbox.usr_writes / "Pulvane"
    assert (installed / long_name).read_text() == "novo\n"
    assert (installed / long_folder / long_name).read_text() == "fundo\n"
    assert [path for path in installed.rglob(".*")] == []


# Links in a payload folder of the working directory that the copy cannot
# follow, and what the run says of each.
UNFOLLOWABLE = {
    "a link back into its own folder": ("loop", ".", "Too many levels of symbolic links"),
    "a link to nothing": ("nowhere", "missing", "No such file or directory"),
}


@pytest.mark.parametrize("how", UNFOLLOWABLE)
def test_a_working_directorys_payload_that_cannot_be_copied_stops_at_the_checks(sandbox, linux, tmp_path, how):
    """Without a payload of its own, the installer plans the working
    directory's folder once: the checks before the first change refuse what
    the copy would refuse, and nothing is installed."""
    name, leads_to, reason = UNFOLLOWABLE[how]
    bare = write_program(tmp_path / "bare", split_program(linux.installer)[0])
    work = tmp_path / "work"
    (work / "Client").mkdir(parents=True)
    (work / "Client" / "start_pulvane.sh").write_text("#!/bin/sh\nexit 0\n")
    os.symlink(leads_to, work / "Client" / name)
    client_peers(sandbox)
    run = sandbox.run([bare], cwd=work, input=client_input().encode(), capture_output=True, timeout=60)
    assert run.returncode == 1, run.stdout.decode()
    assert run.stderr.decode() == f"Erro inesperado: não foi possível ler 'Client/{name}': {reason}\n"
    assert run.stdout.decode().endswith(CONCENTRATOR_REACHED), run.stdout.decode()
    assert not (sandbox.usr_writes / "Pulvane").exists()
