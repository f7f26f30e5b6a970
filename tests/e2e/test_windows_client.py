"""The Windows build's client installation under wine, against the same TCP
listener as on Linux: the payload that the installer carries, the
configuration file in "C:\\Program Files\\Pulvane", the configuration script.
(A Ctrl-C during the script is not tried here: wine's cmd neither ends nor
asks whether to end the script on it, so what the installer sees first rests
on when wine hands it the console's event; the concentrator's test tries a
Ctrl-C during a program that it ends.)"""

import pytest

from conftest import CLOSING_PROMPT, MENU, MENU_PROMPT
from installation import (CLIENT_COPIED, CLIENT_PROMPTS, CLIENT_START, CLIENT_UNREACHABLE, CONCENTRATOR,
                          DIRECTORY_CREATED, client_peers)
from repack import TRAILER_SIZE
from wine import WINDOWS_INSTALL_DIR, on_windows

pytest_plugins = ["wine"]

ADDRESS = CONCENTRATOR["address"]
TESTING = "Testando comunicação com o concentrador ({}:{})...\n"
REACHED = "Comunicação bem-sucedida com o concentrador!\n🔄 Instalando o Cliente...\n"
# The stand-in script's echo, through cmd, with the working directory it ran in.
SCRIPT_LINE = (f"ConfiguraPulvane.bat (substituto de demonstracao) do cliente, em {WINDOWS_INSTALL_DIR}: "
               "nada foi configurado.\r\n")
SCRIPT_FAILED = "Erro ao executar o programa, arquivo nao encotrado\n"
INSTALLED = REACHED + on_windows(DIRECTORY_CREATED + CLIENT_COPIED)
CONFIG = b'{"chave_acesso": "", "ip_concentrator": "127.0.0.30", "porta_concentrator": 5000}'


def piped(wine, installer, address=ADDRESS, port="5000", env=None):
    typed = f"2\n{address}\n{port}\n\n".encode()
    return wine.run([installer], input=typed, capture_output=True, timeout=60, env=env)


def test_installs_a_client(sandbox, wine, windows_installer):
    listener = client_peers(sandbox)
    run = piped(wine, windows_installer)
    expected = (MENU + CLIENT_START + "".join(CLIENT_PROMPTS) + TESTING.format(ADDRESS, 5000) + INSTALLED
                + SCRIPT_LINE + CLOSING_PROMPT)
    assert (run.stdout.decode(), run.stderr) == (expected, b"")
    assert run.returncode == 0
    assert wine.installed("ConfigClient.json").read_bytes() == CONFIG
    assert wine.installed("ConfiguraPulvane.bat").is_file()
    assert listener.connections() == [{"bytes": 0, "closed": True}]
    assert wine.unpacked_payloads() == []


def test_installs_a_client_on_the_console(sandbox, wine, console_dialogue):
    client_peers(sandbox)
    run = console_dialogue()
    run.answer(MENU_PROMPT, "2")
    for prompt, answer in zip(CLIENT_PROMPTS, [ADDRESS, "5000"]):
        run.answer(prompt, answer)
    run.answer(CLOSING_PROMPT, "")
    transcript, status = run.finish()
    # Wine's console draws each half of a character beyond U+FFFF on its own,
    # as U+FFFD: the emoji reaches it intact (the pipes show it) but is drawn
    # as two replacement characters.
    drawn = (INSTALLED + SCRIPT_LINE.replace("\r\n", "\n")).replace("🔄", "\ufffd\ufffd")
    assert transcript == (MENU + "2\n" + CLIENT_START + CLIENT_PROMPTS[0] + ADDRESS + "\n" + CLIENT_PROMPTS[1]
                          + "5000\n" + TESTING.format(ADDRESS, 5000) + drawn + CLOSING_PROMPT + "\n")
    assert status == 0
    assert wine.installed("ConfigClient.json").read_bytes() == CONFIG


def test_an_unreachable_concentrator_ends_the_installation(sandbox, wine, windows_installer):
    client_peers(sandbox)
    run = piped(wine, windows_installer, port="5001")
    assert run.stdout.decode() == (MENU + CLIENT_START + "".join(CLIENT_PROMPTS) + TESTING.format(ADDRESS, 5001)
                                   + CLIENT_UNREACHABLE + CLOSING_PROMPT)
    assert run.returncode == 0
    assert not wine.installed().exists()


def failing(folder):
    (folder / "ConfiguraPulvane.bat").write_bytes(b"@echo off\r\necho configurando\r\nexit /b 1\r\n")


def missing(folder):
    (folder / "ConfiguraPulvane.bat").unlink()


@pytest.mark.parametrize("change, shown", [(failing, "configurando\r\n"), (missing, "")])
def test_a_script_that_fails_or_is_missing(sandbox, wine, installer_with, change, shown):
    client_peers(sandbox)
    run = piped(wine, installer_with("Client", change))
    expected = (MENU + CLIENT_START + "".join(CLIENT_PROMPTS) + TESTING.format(ADDRESS, 5000) + INSTALLED + shown
                + SCRIPT_FAILED + CLOSING_PROMPT)
    # cmd's complaint about a missing script went to the discarded error stream.
    assert (run.stdout.decode(), run.stderr) == (expected, b"")
    assert run.returncode == 0
    assert wine.installed("ConfigClient.json").read_bytes() == CONFIG
    assert wine.unpacked_payloads() == []


def test_the_scripts_error_stream_is_discarded(sandbox, wine, installer_with):
    client_peers(sandbox)
    script = b"@echo para o erro 1>&2\r\n@exit /b 0\r\n"
    run = piped(wine, installer_with("Client", lambda folder: (folder / "ConfiguraPulvane.bat").write_bytes(script)))
    assert run.stdout.decode().endswith(INSTALLED + CLOSING_PROMPT)
    assert run.stderr == b""
    assert run.returncode == 0


def test_a_damaged_installer_stops_before_copying_anything(sandbox, wine, windows_installer, tmp_path):
    """The payload's SHA-256, through CNG, catches one changed byte of it."""
    data = bytearray(windows_installer.read_bytes())
    data[len(data) - TRAILER_SIZE - 600] ^= 0x01  # inside the archive, before the trailer
    damaged = tmp_path / "pulvane-installer.exe"
    damaged.write_bytes(bytes(data))
    client_peers(sandbox)
    run = piped(wine, damaged)
    assert run.stdout.decode() == (MENU + CLIENT_START + "".join(CLIENT_PROMPTS) + TESTING.format(ADDRESS, 5000)
                                   + REACHED)
    assert run.stderr.decode().startswith(
        f"Erro inesperado: o instalador está danificado ou incompleto '{wine.windows_path(damaged)}': ")
    assert run.returncode == 1
    assert not wine.installed().exists()
    assert wine.unpacked_payloads() == []
