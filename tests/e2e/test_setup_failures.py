"""Setup commands that fail, payload folders that are missing, and the
unpacked payload's temporary folder, which goes on every way out, on each
system. Each test runs an installer that carries a changed copy of the
stand-in payload.

The systems part at a failed setup command: on Linux it is an unexpected
failure that names the command (the error stream, a status other than 0);
on Windows the procedure prints its own message and the run ends with exit
status 0 (the concentrator's without the closing prompt)."""

import shutil
from typing import Callable, NamedTuple

import pytest

from installation import (CLIENT_ANSWERS, LIBRARIES, answer_all, client_config, client_input, client_installed,
                          client_peers, concentrator_answers, concentrator_config, concentrator_input,
                          concentrator_installed, concentrator_peers, shown)
from sandbox import ADDRESS
from targets import LINUX, WINDOWS, linux_only, payload_folders
from texts import (CHECKING_DUPLICATE, CLIENT_PROMPTS, CLIENT_SCRIPT_FAILED, CLIENT_START, CLOSING_PROMPT,
                   CONCENTRATOR_COPY, CONCENTRATOR_DONE, CONCENTRATOR_PROMPTS, CONCENTRATOR_SAVED, CONCENTRATOR_START,
                   CONFIGURATION_FAILED, INTERRUPTED, MENU, MISSING_FOLDER, PORTAL_REACHED, PROBED,
                   PROBING, REGISTRATION_FAILED, REGISTRATION_LINE, TESTING_CONCENTRATOR, WINDOWS_REGISTRATION_LINE)

UP_TO_COPY = {
    "Concentrator": (MENU + CONCENTRATOR_START + PORTAL_REACHED + "".join(CONCENTRATOR_PROMPTS) + PROBING + PROBED
                     + CHECKING_DUPLICATE),
    "Client": MENU + CLIENT_START + "".join(CLIENT_PROMPTS) + TESTING_CONCENTRATOR.format(*CLIENT_ANSWERS),
}
PEERS = {"Concentrator": concentrator_peers, "Client": client_peers}
INPUT = {"Concentrator": concentrator_input(), "Client": client_input()}
CONFIG = {"Concentrator": ("ConfigConcentrator.json", concentrator_config(ADDRESS)),
          "Client": ("ConfigClient.json", client_config())}


def installed_text(target, role):
    """What a first installation of `role` shows, its setup commands' lines included."""
    return concentrator_installed(target) if role == "Concentrator" else client_installed(target)


def without_setup_lines(target, role):
    """What an installation of `role` shows up to its configuration file's line."""
    text = installed_text(target, role)
    return text[:len(text) - len(target.setup_lines[role])]


def script(path, body):
    """A change of the payload: the shell script at `path` (in the payload folder) runs `body`."""
    def change(payload, target):
        (payload / path).write_text("#!/bin/sh\n" + body + "\n")
        (payload / path).chmod(0o755)
    return change


def batch(path, text):
    """A change of the payload: the batch script at `path` holds `text`."""
    def change(payload, target):
        (payload / path).write_bytes(text)
    return change


def removed(path):
    def change(payload, target):
        (payload / path).unlink()
    return change


def not_a_program(path):
    def change(payload, target):
        (payload / path).write_bytes(b"MZ but nothing more")
        (payload / path).chmod(0o755)
    return change


def scripted_program(payload, target):
    """A change of the payload: Pulvane.exe is the scripted program (helpers/scripted_program.cpp)."""
    shutil.copy(target.helper("scripted_program"), payload / "Concentrator" / "Pulvane.exe")


class Ending(NamedTuple):
    """How a case changes a system's payload, and how the run ends then: what
    it shows after its configuration file's line, its error stream and exit
    status. `env` adds to the run's environment."""
    change: Callable
    shown: str
    errors: str = ""
    status: int = 0
    env: dict = {}


def failure(change, shown, message):
    """How a Linux run ends at a failed setup command: an unexpected failure."""
    return Ending(change, shown, f"Erro inesperado: {message}\n", 1)


# Each case, on each system (or why that system cannot show it).
SETUP_FAILURES = {
    ("Concentrator", "registration fails"): {
        LINUX: failure(script("Concentrator/Pulvane", "exit 3"), "",
                       "o comando falhou './Pulvane -r': código de saída 3"),
        WINDOWS: Ending(scripted_program, "scripted program: -r\r\n" + REGISTRATION_FAILED,
                        env={"SCRIPTED_PROGRAM": "exit 1"})},
    ("Concentrator", "registration ends by a signal"): {
        LINUX: failure(script("Concentrator/Pulvane", "kill -TERM $$"), "",
                       "o comando falhou './Pulvane -r': código de saída 143"),
        WINDOWS: "a Windows program does not end by a signal"},
    ("Concentrator", "registration cannot start"): {
        LINUX: failure(not_a_program("Concentrator/Pulvane"), "",
                       "não foi possível iniciar o comando './Pulvane -r': Exec format error"),
        WINDOWS: Ending(not_a_program("Concentrator/Pulvane.exe"), REGISTRATION_FAILED)},
    ("Concentrator", "script fails"): {
        LINUX: failure(script("Concentrator/start_pulvane.sh", "exit 4"), REGISTRATION_LINE,
                       "o comando falhou './start_pulvane.sh': código de saída 4"),
        WINDOWS: Ending(batch("Concentrator/ConfiguraPulvane.bat",
                              b"@echo configurando\r\n@echo para o erro 1>&2\r\n@exit /b 1\r\n"),
                        WINDOWS_REGISTRATION_LINE + "configurando\r\n" + CONFIGURATION_FAILED)},
    ("Concentrator", "script missing"): {
        LINUX: failure(removed("Concentrator/start_pulvane.sh"), REGISTRATION_LINE,
                       "não foi possível iniciar o comando './start_pulvane.sh': No such file or directory"),
        WINDOWS: Ending(removed("Concentrator/ConfiguraPulvane.bat"),
                        WINDOWS_REGISTRATION_LINE + CONFIGURATION_FAILED)},
    ("Client", "script fails"): {
        LINUX: failure(script("Client/start_pulvane.sh", "exit 5"), "",
                       "o comando falhou './start_pulvane.sh': código de saída 5"),
        WINDOWS: Ending(batch("Client/ConfiguraPulvane.bat", b"@echo off\r\necho configurando\r\nexit /b 1\r\n"),
                        "configurando\r\n" + CLIENT_SCRIPT_FAILED + CLOSING_PROMPT)},
    ("Client", "script missing"): {
        LINUX: failure(removed("Client/start_pulvane.sh"), "",
                       "não foi possível iniciar o comando './start_pulvane.sh': No such file or directory"),
        # cmd's complaint about the missing script goes to the discarded error stream.
        WINDOWS: Ending(removed("Client/ConfiguraPulvane.bat"), CLIENT_SCRIPT_FAILED + CLOSING_PROMPT)},
}


def setup_failure(role, failure_name):
    """The parameters of a case of SETUP_FAILURES, skipped on the system that cannot show it."""
    endings = SETUP_FAILURES[role, failure_name]
    marks = [linux_only(endings[WINDOWS])] if isinstance(endings[WINDOWS], str) else []
    return pytest.param(role, failure_name, marks=marks, id=f"{role} {failure_name}")


@pytest.mark.parametrize("role, failure_name", [setup_failure(*key) for key in SETUP_FAILURES])
def test_a_failed_setup_command(sandbox, target, role, failure_name):
    ending = SETUP_FAILURES[role, failure_name][target.system]
    PEERS[role](sandbox)
    unpacked = target.watch_unpacked_payloads()
    installer = target.carrying(lambda payload: ending.change(payload, target))
    # What was done before the failure stays done.
    assert target.pipe(INPUT[role], program=installer, env=ending.env) == (
        UP_TO_COPY[role] + without_setup_lines(target, role) + ending.shown, ending.errors, ending.status)
    config, content = CONFIG[role]
    assert target.installed(config).read_text() == content
    if target.system == LINUX and role == "Concentrator":
        assert all((sandbox.usr_writes / "lib" / library).exists() for library in LIBRARIES)
    assert unpacked() == []


# A client's setup script that writes to its error stream and succeeds: on
# Linux the line reaches the installer's own error stream, on Windows it is
# discarded.
WRITES_ERRORS = {
    LINUX: Ending(script("Client/start_pulvane.sh", "echo para o erro >&2; exit 0"), CLOSING_PROMPT, "para o erro\n"),
    WINDOWS: Ending(batch("Client/ConfiguraPulvane.bat", b"@echo para o erro 1>&2\r\n@exit /b 0\r\n"), CLOSING_PROMPT),
}


def test_the_setup_scripts_error_stream(sandbox, target):
    ending = WRITES_ERRORS[target.system]
    client_peers(sandbox)
    installer = target.carrying(lambda payload: ending.change(payload, target))
    assert target.pipe(client_input(), program=installer) == (
        UP_TO_COPY["Client"] + without_setup_lines(target, "Client") + ending.shown, ending.errors, ending.status)


def test_a_missing_payload_folder_without_an_earlier_installation(sandbox, target):
    concentrator_peers(sandbox)
    installer = target.carrying(lambda payload: shutil.rmtree(payload / "Concentrator"))
    reason = {LINUX: "No such file or directory", WINDOWS: "Path not found"}[target.system]
    assert target.pipe(concentrator_input(), program=installer) == (
        UP_TO_COPY["Concentrator"] + CONCENTRATOR_COPY + MISSING_FOLDER.format("Concentrator"),
        target.text("Erro inesperado: não foi possível criar um arquivo temporário ao lado de "
                    f"'/usr/Pulvane/ConfigConcentrator.json': {reason}\n"), 1)
    assert not target.installed().exists()


def test_a_missing_payload_folder_over_an_earlier_installation(sandbox, target):
    concentrator_peers(sandbox)
    target.make_installation_directory()
    installer = target.carrying(lambda payload: shutil.rmtree(payload / "Concentrator"))
    # The libraries, on Linux, and the registration program, on Windows, were to
    # come from the payload. On Linux the libraries are part of the one
    # commit, which then never happens: not even the configuration file is written.
    copied = MISSING_FOLDER.format("Concentrator") + CONCENTRATOR_DONE + target.text(CONCENTRATOR_SAVED)
    ending = {
        LINUX: (MISSING_FOLDER.format("Concentrator"), "Erro inesperado: não foi possível ler o arquivo "
                f"'/usr/Pulvane/{LIBRARIES[0]}': No such file or directory\n", 1),
        WINDOWS: (copied + REGISTRATION_FAILED, "", 0),
    }[target.system]
    out, errors, status = ending
    assert target.pipe(concentrator_input(), program=installer) == (
        UP_TO_COPY["Concentrator"] + CONCENTRATOR_COPY + out, errors, status)
    written = target.installed("ConfigConcentrator.json")
    if target.system == LINUX:
        assert not written.exists()
    else:
        assert written.read_text() == concentrator_config(ADDRESS)


def test_nothing_of_the_payload_is_left_in_tmp_after_a_success_or_a_failure(sandbox, target):
    concentrator_peers(sandbox)
    failed = SETUP_FAILURES["Concentrator", "registration fails"][target.system]
    failing = target.carrying(lambda payload: failed.change(payload, target))
    unpacked = target.watch_unpacked_payloads()
    for program, env, status in [(target.installer, {}, 0), (failing, failed.env, failed.status)]:
        assert target.pipe(concentrator_input(), program=program, env=env).status == status
        assert unpacked() == []


# A registration program that says it started and then waits until it is
# ended, and what it showed by then.
WAITS = {
    LINUX: Ending(script("Concentrator/Pulvane", "echo registrando; exec sleep 30"), "registrando\n"),
    WINDOWS: Ending(scripted_program, "scripted program: -r\n", env={"SCRIPTED_PROGRAM": "wait"}),
}


def test_an_interruption_during_a_setup_command_wins_over_its_failure(sandbox, target):
    """The registration program ends by the same Ctrl-C: the interruption wins
    over a failed command. Nothing of the payload is unpacked anywhere, even
    while the installer runs."""
    waiting = WAITS[target.system]
    concentrator_peers(sandbox)
    unpacked = target.watch_unpacked_payloads()
    run = target.dialogue(program=target.carrying(lambda payload: waiting.change(payload, target)), env=waiting.env)
    answer_all(run, "1", CONCENTRATOR_PROMPTS, concentrator_answers())
    run.wait_for(waiting.shown)
    assert payload_folders(unpacked()) == []
    run.interrupt("")
    transcript, status = run.finish()
    assert transcript == run.drawn(
        MENU + "1\n" + CONCENTRATOR_START + PORTAL_REACHED + shown(CONCENTRATOR_PROMPTS, concentrator_answers())
        + PROBING + PROBED + CHECKING_DUPLICATE + without_setup_lines(target, "Concentrator") + waiting.shown
        + run.echo_of("terminal") + INTERRUPTED)
    assert status == 0
    assert unpacked() == []
