"""The Windows build's concentrator installation under wine, against the same
stand-in portal and snmpd as on Linux, with the payload that the installer
carries: "./Pulvane.exe -r", then "ConfiguraPulvane.bat", in
"C:\\Program Files\\Pulvane"; a failure of either ends the run with its
message and exit status 0, without the closing prompt."""

import shutil

import pytest

from conftest import CLOSING_PROMPT, INTERRUPTED, MENU, MENU_PROMPT
from installation import (CHECKING_DUPLICATE, CONCENTRATOR_COPIED, CONCENTRATOR_COPY, CONCENTRATOR_PROMPTS,
                          CONCENTRATOR_START, DIRECTORY_CREATED, LUMAK, PASSWORD_PROMPT, PORTAL_OK, PORTAL_REACHED,
                          MAC, PROBED, PROBING, concentrator_answers, concentrator_config, concentrator_peers, typed)
from peers.portal import PORTAL_ADDRESS, PORTAL_HOST, start_portal
from sandbox import ADDRESS, Sandbox
from wine import WINDOWS_INSTALL_DIR, on_windows

pytest_plugins = ["wine"]

QUERY = "/PortalQuarvel/portal.php?Action="
AFTER_PROBE_LINES = PROBING + PROBED + CHECKING_DUPLICATE
INSTALLED = CONCENTRATOR_COPY + on_windows(DIRECTORY_CREATED + CONCENTRATOR_COPIED)
# What the stand-ins print, through a C runtime and through cmd, with the
# working directory they ran in.
REGISTRATION_LINE = (f"Pulvane.exe (substituto de demonstracao): chamado com '-r' em {WINDOWS_INSTALL_DIR}; "
                     "nada foi registrado.\r\n")
SCRIPT_LINE = (f"ConfiguraPulvane.bat (substituto de demonstracao) do concentrador, em {WINDOWS_INSTALL_DIR}: "
               "nada foi configurado.\r\n")
REGISTRATION_FAILED = "Erro ao executar o registro do Concentrador\n"
CONFIGURATION_FAILED = "Erro ao configurar o Concentrador\n"
UP_TO_SETUP = (MENU + CONCENTRATOR_START + PORTAL_REACHED + "".join(CONCENTRATOR_PROMPTS) + AFTER_PROBE_LINES
               + INSTALLED)


@pytest.fixture
def box(tmp_path):
    with Sandbox(tmp_path / "sandbox", hosts={PORTAL_HOST: PORTAL_ADDRESS}) as sandbox:
        yield sandbox


@pytest.fixture
def wine(box, start_wine):
    return start_wine(box)


def piped(wine, installer, env=None):
    """A concentrator installation with its answers piped in, and the closing
    prompt's line."""
    answers = "1\n" + typed(CONCENTRATOR_PROMPTS, concentrator_answers()) + "\n"
    return wine.run([installer], input=answers.encode(), capture_output=True, timeout=90, env=env)


def test_installs_a_concentrator(box, wine, windows_installer):
    portal = concentrator_peers(box)
    run = piped(wine, windows_installer)
    assert (run.stdout.decode(), run.stderr) == (UP_TO_SETUP + REGISTRATION_LINE + SCRIPT_LINE + CLOSING_PROMPT, b"")
    assert run.returncode == 0
    assert portal.requests() == [QUERY + "getDateTime",
                                 QUERY + "checkShutdownConcentrator&SerialNum=12345&Version=3.0.0"]
    # The machine's own address, as get_local_ip finds it through wine's sockets.
    assert wine.installed("ConfigConcentrator.json").read_bytes() == concentrator_config(ADDRESS).encode()
    assert wine.installed("Pulvane.exe").is_file()
    # No SNMP libraries are placed on Windows: the Linux ones are only copied.
    assert wine.unpacked_payloads() == []


def test_installs_a_concentrator_on_the_console(box, wine, console_dialogue):
    """Typed on the console, read in UTF-16 and stored as UTF-8 text: a MAC
    address with accents and a check mark reaches the file as its escapes."""
    concentrator_peers(box)
    mac = "00:1A ação ✅"
    answers = concentrator_answers(mac=mac)
    run = console_dialogue()
    run.answer(MENU_PROMPT, "1")
    for prompt, answer in zip(CONCENTRATOR_PROMPTS, answers):
        run.answer(prompt, answer)
    run.answer(CLOSING_PROMPT, "")
    transcript, status = run.finish()
    shown = "".join(prompt + ("" if prompt == PASSWORD_PROMPT else answer) + "\n"
                    for prompt, answer in zip(CONCENTRATOR_PROMPTS, answers))
    # Wine's console draws a character beyond U+FFFF as two U+FFFD (see the
    # client's test); the pipes show the emoji intact.
    drawn = (INSTALLED + REGISTRATION_LINE + SCRIPT_LINE).replace("\r\n", "\n").replace("🔄", "\ufffd\ufffd")
    assert transcript == (MENU + "1\n" + CONCENTRATOR_START + PORTAL_REACHED + shown + AFTER_PROBE_LINES + drawn
                          + CLOSING_PROMPT + "\n")
    assert LUMAK["password"] not in transcript
    assert status == 0
    expected = concentrator_config(ADDRESS).replace(MAC, "00:1A a\\u00e7\\u00e3o \\u2705")
    assert wine.installed("ConfigConcentrator.json").read_bytes() == expected.encode()


def program(helper, behaviour):
    """A payload change: Pulvane.exe is the scripted program, told `behaviour`."""
    def change(folder):
        shutil.copy(helper, folder / "Pulvane.exe")
    return change, {"SCRIPTED_PROGRAM": behaviour}


def not_a_program(folder):
    (folder / "Pulvane.exe").write_bytes(b"MZ but nothing more")


def script(text):
    def change(folder):
        (folder / "ConfiguraPulvane.bat").write_bytes(text)
    return change


def no_script(folder):
    (folder / "ConfiguraPulvane.bat").unlink()


@pytest.mark.parametrize("case", ["registration fails", "registration cannot start", "script fails",
                                  "script missing"])
def test_a_failed_setup_command_ends_the_run_with_exit_status_0(box, wine, installer_with, windows_helper, case):
    env = {}
    if case == "registration fails":
        change, env = program(windows_helper("scripted_program"), "exit 1")
        shown = "scripted program: -r\r\n" + REGISTRATION_FAILED
    elif case == "registration cannot start":
        change, shown = not_a_program, REGISTRATION_FAILED
    elif case == "script fails":
        change = script(b"@echo configurando\r\n@echo para o erro 1>&2\r\n@exit /b 1\r\n")
        shown = REGISTRATION_LINE + "configurando\r\n" + CONFIGURATION_FAILED
    else:
        change, shown = no_script, REGISTRATION_LINE + CONFIGURATION_FAILED
    concentrator_peers(box)
    run = piped(wine, installer_with("Concentrator", change), env=env)
    # The message is the run's last output: no closing prompt, and after a
    # failed registration the script does not run.
    assert (run.stdout.decode(), run.stderr) == (UP_TO_SETUP + shown, b"")
    assert run.returncode == 0
    assert wine.installed("ConfigConcentrator.json").read_bytes() == concentrator_config(ADDRESS).encode()
    assert wine.unpacked_payloads() == []


def test_ctrl_c_during_the_registration_ends_the_run_as_interrupted(box, wine, installer_with, windows_helper,
                                                                    console_dialogue):
    """The registration program ends by the same Ctrl-C: the interruption wins
    over "Erro ao executar o registro do Concentrador"."""
    change, env = program(windows_helper("scripted_program"), "wait")
    concentrator_peers(box)
    run = console_dialogue(program=installer_with("Concentrator", change), env=env)
    run.answer(MENU_PROMPT, "1")
    for prompt, answer in zip(CONCENTRATOR_PROMPTS, concentrator_answers()):
        run.answer(prompt, answer)
    run.interrupt("scripted program: -r\n")
    transcript, status = run.finish()
    # Wine's console echoes the Ctrl-C as "^C" when it gets to draw it in time.
    tail = "scripted program: -r\n" + INTERRUPTED
    assert transcript.replace("scripted program: -r\n^C", "scripted program: -r\n")[-len(tail):] == tail
    assert REGISTRATION_FAILED not in transcript
    assert status == 0
    assert wine.unpacked_payloads() == []


@pytest.mark.parametrize("stop_at", [PASSWORD_PROMPT, CONCENTRATOR_PROMPTS[4]])
def test_the_password_is_not_echoed_and_the_echo_comes_back(box, wine, console_dialogue, windows_installer,
                                                            windows_helper, stop_at):
    """Ctrl-C at the password prompt, or at the one after it: the console
    echoes what is typed again once the installer has ended (console_parent
    reads the console's mode after it)."""
    start_portal(box, PORTAL_OK)
    run = console_dialogue(wine.windows_path(windows_installer), program=windows_helper("console_parent"))
    run.answer(MENU_PROMPT, "1")
    answers = concentrator_answers()
    asked = CONCENTRATOR_PROMPTS[:CONCENTRATOR_PROMPTS.index(stop_at)]
    for prompt, answer in zip(asked, answers):
        run.answer(prompt, answer)
    run.interrupt(stop_at)
    transcript, status = run.finish()

    shown = "".join(prompt + ("\n" if prompt == PASSWORD_PROMPT else answer + "\n")
                    for prompt, answer in zip(asked, answers))
    assert transcript in [MENU + "1\n" + CONCENTRATOR_START + PORTAL_REACHED + shown + stop_at + echo
                          + INTERRUPTED + "echo on\n" for echo in ("", "^C")]
    assert LUMAK["password"] not in transcript
    assert status == 0
