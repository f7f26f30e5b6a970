"""The Windows release signed with Authenticode, as a vendor signs it with
osslsigncode (README, "Signing the Windows release"), here with a throw-away
self-signed certificate: the signature verifies, the signed executable
installs a client as the unsigned one does, a signed file that was damaged,
cut short or added to stops as a damaged one does, and scripts/payload-archive
cuts the same archive out of every form of the build."""

import io
import os
import subprocess
import tarfile
from pathlib import Path

import pytest

import trailer
from installation import CONCENTRATOR, client_input, client_peers
from targets import windows_only
from texts import CLIENT_PROMPTS, CLIENT_START, CLOSING_PROMPT, CONCENTRATOR_ANSWERED, MENU, TESTING_CONCENTRATOR

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "payload-archive"
WINDOWS_INSTALLER = Path(os.environ.get("PULVANE_INSTALLER_EXE", ""))
ASKED = MENU + CLIENT_START + "".join(CLIENT_PROMPTS)

pytestmark = windows_only("Authenticode signs the Windows build's PE file")


def run(*argv, **options):
    return subprocess.run([str(part) for part in argv], capture_output=True, text=True, timeout=120, **options)


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A throw-away self-signed code-signing certificate, its key and the same in a PKCS#12 file."""
    if not WINDOWS_INSTALLER.is_file():
        pytest.skip(f"the Windows build is missing ({WINDOWS_INSTALLER}): run scripts/build windows")
    folder = tmp_path_factory.mktemp("certificate")
    made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
               "/CN=Throw-away code signing", "-addext", "extendedKeyUsage=codeSigning",
               "-keyout", folder / "key.pem", "-out", folder / "cert.pem")
    assert made.returncode == 0, made.stderr
    (folder / "vendor.pass").write_text("throw-away")
    made = run("openssl", "pkcs12", "-export", "-inkey", folder / "key.pem", "-in", folder / "cert.pem",
               "-passout", f"file:{folder / 'vendor.pass'}", "-out", folder / "vendor.p12")
    assert made.returncode == 0, made.stderr
    return folder


def sign(unsigned, signed, *options):
    """Signs `unsigned` into `signed` as the README shows (without a time-stamping server)."""
    done = run("osslsigncode", "sign", *options, "-h", "sha256", "-n", "Pulvane installer",
               "-i", "https://vendor.example/", "-in", unsigned, "-out", signed)
    assert done.returncode == 0, done.stdout + done.stderr
    return signed


# The signing key, in each form that the README shows.
KEYS = {
    "certificate and key": lambda folder: ["-certs", folder / "cert.pem", "-key", folder / "key.pem"],
    "PKCS#12": lambda folder: ["-pkcs12", folder / "vendor.p12", "-readpass", folder / "vendor.pass"],
}


# The forms of the Windows build that a vendor may ship or meet, each made
# from the unsigned build in `folder`.
FORMS = {
    "signed": lambda certificate, folder: sign(WINDOWS_INSTALLER, folder / "signed.exe",
                                               *KEYS["certificate and key"](certificate)),
    # A second signature nested in the first one's table.
    "signed twice": lambda certificate, folder: sign(FORMS["signed"](certificate, folder), folder / "twice.exe",
                                                     "-nest", *KEYS["PKCS#12"](certificate)),
    # The signature removed: the padding before it stays.
    "signature removed": lambda certificate, folder: removed(FORMS["signed"](certificate, folder),
                                                             folder / "removed.exe"),
}


def removed(signed, result):
    done = run("osslsigncode", "remove-signature", "-in", signed, "-out", result)
    assert done.returncode == 0, done.stdout + done.stderr
    return result


@pytest.fixture(scope="module")
def forms(certificate, tmp_path_factory):
    """Each form of FORMS, by name, made once for the module."""
    made = {}

    def form(name):
        if name not in made:
            made[name] = FORMS[name](certificate, tmp_path_factory.mktemp(name.replace(" ", "-")))
        return made[name]
    return form


def digest_lines(output):
    """The message digests that `osslsigncode verify` prints: the signature's and the file's."""
    lines = dict(line.split(":", 1) for line in output.splitlines() if line.endswith(" ") and ":" in line)
    return lines.get("Current message digest    ", "").strip(), lines.get("Calculated message digest ", "").strip()


@pytest.mark.parametrize("key", KEYS)
def test_the_signature_verifies_and_ends_the_file(certificate, tmp_path, key):
    signed = sign(WINDOWS_INSTALLER, tmp_path / "signed.exe", *KEYS[key](certificate))
    verified = run("osslsigncode", "verify", "-CAfile", certificate / "cert.pem", "-in", signed)
    current, calculated = digest_lines(verified.stdout)
    assert len(current) == 64 and current == calculated, verified.stdout
    # The certificate, given as the trusted one, verifies the chain too.
    assert "Signature verification: ok" in verified.stdout, verified.stdout
    assert verified.returncode == 0, verified.stdout + verified.stderr

    # What the lookup stands on: the unsigned file, zero bytes up to a multiple
    # of 8, and the certificate table, named by the header, to the file's end.
    unsigned, data = WINDOWS_INSTALLER.read_bytes(), signed.read_bytes()
    offset, size = trailer.certificate_table(data)
    assert offset == -(-len(unsigned) // 8) * 8 and offset + size == len(data)
    assert data[len(unsigned):offset] == bytes(offset - len(unsigned))
    assert trailer.archive_of(signed) == trailer.archive_of(WINDOWS_INSTALLER)


def installed_files(target):
    """Each file under the installation directory, by its path there, with its bytes."""
    root = target.installed()
    return {str(path.relative_to(root)): path.read_bytes() for path in sorted(root.rglob("*")) if path.is_file()}


@pytest.mark.parametrize("form", FORMS)
def test_a_signed_installer_installs_a_client_as_the_unsigned_one_does(sandbox, target, forms, form):
    client_peers(sandbox)
    unsigned = target.pipe(client_input())
    assert unsigned.status == 0 and unsigned.out.endswith(CLOSING_PROMPT), unsigned
    unsigned_files = installed_files(target)
    assert "ConfigClient.json" in unsigned_files

    again = target.in_new_sandbox()
    client_peers(again.sandbox)
    unpacked = again.watch_unpacked_payloads()
    assert again.pipe(client_input(), program=forms(form)) == unsigned
    assert installed_files(again) == unsigned_files
    assert unpacked() == []


def flip_archive_byte(data):
    """Flips a bit in the middle of the archive, inside a file's data."""
    program, archive, _ = trailer.split(bytes(data))
    data[len(program) + len(archive) // 2] ^= 0x01


def set_padding_byte(data):
    data[trailer.certificate_table(bytes(data))[0] - 1] = 0x01


def cut_table_short(data):
    del data[-100:]


def cut_table_off(data):
    del data[trailer.certificate_table(bytes(data))[0]:]


SHA256_MISMATCH = "o resumo SHA-256 do conteúdo não confere"
CLIENT_COPY = "🔄 Instalando o Cliente...\n"


def add_after_signature(data):
    data.extend(bytes(8))


# How a signed file is changed, and what the installer then finds wrong.
CHANGED = {
    # Found once the files are staged, before the commit; the others in the
    # checks that follow the copying line.
    "a byte of the archive flipped": (flip_archive_byte, SHA256_MISMATCH),
    "a byte of the padding set": (set_padding_byte, "o final do arquivo está faltando ou danificado"),
    "cut in the certificate table": (cut_table_short, "o final do arquivo está faltando ou danificado"),
    "the certificate table cut off": (cut_table_off, "o final do arquivo está faltando ou danificado"),
    "bytes added after the signature": (add_after_signature, "o final do arquivo está faltando ou danificado"),
}


def changed(signed, change, folder):
    """A copy of the file `signed` in `folder`, changed as CHANGED[change] says."""
    data = bytearray(signed.read_bytes())
    CHANGED[change][0](data)
    result = folder / "damaged.exe"
    result.write_bytes(bytes(data))
    return result


@pytest.mark.parametrize("change", CHANGED)
def test_a_damaged_signed_installer_stops_before_copying_anything(sandbox, target, forms, tmp_path, change):
    damaged, reason = changed(forms("signed"), change, tmp_path), CHANGED[change][1]
    client_peers(sandbox)
    unpacked = target.watch_unpacked_payloads()
    assert target.pipe(client_input(), program=damaged) == (
        ASKED + TESTING_CONCENTRATOR.format(CONCENTRATOR["address"], CONCENTRATOR["port"]) + CONCENTRATOR_ANSWERED
        + CLIENT_COPY,
        f"Erro inesperado: o instalador está danificado ou incompleto '{target.named(damaged)}': {reason}\n", 1)
    assert not target.installed().exists()
    assert unpacked() == []


@pytest.mark.parametrize("form", ["Linux build", "Windows build", *FORMS])
def test_payload_archive_cuts_the_archive_out_of_every_form_of_the_build(installer, forms, form):
    executable = {"Linux build": installer, "Windows build": WINDOWS_INSTALLER}.get(form) or forms(form)
    unsigned = installer if form == "Linux build" else WINDOWS_INSTALLER
    cut = subprocess.run([SCRIPT, executable], capture_output=True, timeout=120)
    assert (cut.stderr, cut.returncode) == (b"", 0)
    assert cut.stdout == trailer.archive_of(unsigned)
    with tarfile.open(fileobj=io.BytesIO(cut.stdout)) as archive:
        assert {"Client", "Concentrator"} <= {name.split("/")[0] for name in archive.getnames()}


@pytest.mark.parametrize("change", CHANGED)
def test_payload_archive_refuses_a_damaged_signed_file(forms, tmp_path, change):
    damaged = changed(forms("signed"), change, tmp_path)
    cut = subprocess.run([SCRIPT, damaged], capture_output=True, text=True, timeout=120)
    assert (cut.stdout, cut.returncode) == ("", 1)
    assert cut.stderr.startswith(f"payload-archive: '{damaged}' "), cut.stderr


@pytest.mark.parametrize("program", ["Linux build", "Windows build", "empty"])
def test_payload_archive_refuses_a_file_without_a_payload(installer, certificate, tmp_path, program):
    bare = tmp_path / "bare"
    bare.write_bytes({"Linux build": lambda: trailer.program_of(installer),
                      "Windows build": lambda: trailer.program_of(WINDOWS_INSTALLER), "empty": bytes}[program]())
    cut = subprocess.run([SCRIPT, bare], capture_output=True, text=True, timeout=120)
    assert (cut.stdout, cut.returncode) == ("", 1)
    assert cut.stderr == f"payload-archive: '{bare}' carries no payload trailer, or a damaged one\n"
