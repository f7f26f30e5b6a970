"""The client installation, from the menu's "2" to the setup command, against
a real TCP listener as the concentrator: on a screen and through pipes, on
each system. (Setup commands that fail: test_setup_failures.py.)"""

import os

import pytest

from installation import (CLIENT_ANSWERS, CONCENTRATOR, client_config, client_input, client_installed, client_peers,
                          mode_of, shown)
from targets import LINUX, linux_only, on_armhf
from texts import (CLIENT_PROMPTS, CLIENT_START, CLIENT_UNREACHABLE, CLOSING_PROMPT,
                   CONCENTRATOR_REACHED, INTERRUPTED, MENU, MENU_PROMPT, REQUIRED, TESTING_CONCENTRATOR)

ADDRESS = CONCENTRATOR["address"]
ASKED = MENU + CLIENT_START + "".join(CLIENT_PROMPTS)  # through pipes: no echo of the answers


def assert_installed(target, listener, config=client_config()):
    """The configuration file, what the installation left, and the probe's one connection."""
    assert target.installed("ConfigClient.json").read_bytes() == config.encode()
    if target.system == LINUX:
        # The file holds the concentrator's address: private; the rest can run.
        assert mode_of(target.installed("ConfigClient.json")) == 0o600
        assert mode_of(target.installed()) == 0o755
        assert mode_of(target.installed("start_pulvane.sh")) == 0o755
    else:
        assert target.installed("ConfiguraPulvane.bat").is_file()
    # The probe opened one connection and sent nothing on it.
    assert listener.connections() == [{"bytes": 0, "closed": True}]


@on_armhf()
def test_installs_a_client_on_the_screen(sandbox, target):
    listener = client_peers(sandbox)
    unpacked = target.watch_unpacked_payloads()
    run = target.dialogue()
    run.answer(MENU_PROMPT, "2")
    for prompt, answer in zip(CLIENT_PROMPTS, CLIENT_ANSWERS):
        run.answer(prompt, answer)
    run.answer(CLOSING_PROMPT, "")
    transcript, status = run.finish()

    assert transcript == run.drawn(MENU + "2\n" + CLIENT_START + shown(CLIENT_PROMPTS, CLIENT_ANSWERS)
                                   + TESTING_CONCENTRATOR.format(ADDRESS, 5000) + client_installed(target)
                                   + CLOSING_PROMPT + "\n")
    assert status == 0
    assert_installed(target, listener)
    assert unpacked() == []


@on_armhf()
def test_installs_a_client_through_pipes(sandbox, target):
    listener = client_peers(sandbox)
    unpacked = target.watch_unpacked_payloads()
    assert target.pipe(client_input()) == (
        ASKED + TESTING_CONCENTRATOR.format(ADDRESS, 5000) + client_installed(target) + CLOSING_PROMPT, "", 0)
    assert_installed(target, listener)
    assert unpacked() == []


@pytest.mark.parametrize("address, port, stored_port", [
    (ADDRESS, "05000", 5000),                          # shown as typed, stored as the number
    (f"  {ADDRESS} ", " 5000\t", 5000),                # trimmed at both ends
    ("concentrator.example", "5000", 5000),            # a name is stored as the name
], ids=["leading zero", "blanks around", "a name"])
def test_answers_are_trimmed_shown_as_typed_and_stored_as_numbers(sandbox, target, address, port, stored_port):
    client_peers(sandbox)
    assert target.pipe(client_input([address, port])) == (
        ASKED + TESTING_CONCENTRATOR.format(address.strip(), port.strip()) + client_installed(target)
        + CLOSING_PROMPT, "", 0)
    assert target.installed("ConfigClient.json").read_text() == client_config(address.strip(), stored_port)


@pytest.mark.parametrize("port", ["5001", "abc", "0", "65536", "-1"])
def test_an_unreachable_concentrator_ends_the_installation(sandbox, target, port):
    client_peers(sandbox)
    assert target.pipe(client_input([ADDRESS, port])) == (
        ASKED + TESTING_CONCENTRATOR.format(ADDRESS, port) + CLIENT_UNREACHABLE + CLOSING_PROMPT, "", 0)
    assert not target.installed().exists()


def test_empty_answers_ask_both_questions_again(sandbox, target):
    client_peers(sandbox)
    passes = [["", "5000"], ["   ", "\t"], [ADDRESS, ""], CLIENT_ANSWERS]
    assert target.pipe(client_input(*passes)) == (
        MENU + CLIENT_START + ("".join(CLIENT_PROMPTS) + REQUIRED) * 3 + "".join(CLIENT_PROMPTS)
        + TESTING_CONCENTRATOR.format(ADDRESS, 5000) + client_installed(target) + CLOSING_PROMPT, "", 0)


@pytest.mark.parametrize("prompt_index", [0, 1])
@pytest.mark.parametrize("how", [
    pytest.param("end of input", marks=linux_only("wine's console passes no Ctrl-Z on to the program, so no end of "
                                                  "input can be typed on it")),
    "terminal",
])
def test_end_of_input_and_interruption_at_each_prompt(sandbox, target, prompt_index, how):
    client_peers(sandbox)
    run = target.dialogue()
    run.answer(MENU_PROMPT, "2")
    for prompt, answer in zip(CLIENT_PROMPTS[:prompt_index], CLIENT_ANSWERS):
        run.answer(prompt, answer)
    prompt = CLIENT_PROMPTS[prompt_index]
    run.stop(prompt, how)
    transcript, status = run.finish()
    assert transcript == (MENU + "2\n" + CLIENT_START + shown(CLIENT_PROMPTS[:prompt_index], CLIENT_ANSWERS) + prompt
                          + run.echo_of(how) + INTERRUPTED)
    assert status == 0
    assert not target.installed().exists()


# Where a byte of the payload is changed, and what the installer finds wrong.
DAMAGES = {
    # A byte of the archive's closing blocks, which then reads as a header:
    # the headers are read before anything is staged, in the checks.
    "a byte of the closing blocks": (lambda size: size - 600, "cabeçalho com soma de verificação errada"),
    # A byte inside a file's data: the SHA-256 (Nettle on Linux, CNG on Windows)
    # catches it once the files are staged, before the commit.
    "a byte of a file's data": (lambda size: size // 2, "o resumo SHA-256 do conteúdo não confere"),
}


@pytest.mark.parametrize("damage", DAMAGES)
def test_a_damaged_installer_stops_before_copying_anything(sandbox, target, damage):
    at, reason = DAMAGES[damage]
    damaged = target.damaged(at)
    client_peers(sandbox)
    unpacked = target.watch_unpacked_payloads()
    assert target.pipe(client_input(), program=damaged) == (
        ASKED + TESTING_CONCENTRATOR.format(ADDRESS, 5000) + CONCENTRATOR_REACHED,
        f"Erro inesperado: o instalador está danificado ou incompleto '{target.named(damaged)}': {reason}\n", 1)
    assert not target.installed().exists()
    assert unpacked() == []


# Symbolic links of the client's folder that lead out of it, by how.
LINKS_OUT = {
    "absolute": ("notes.txt", "/etc/passwd"),
    "climbing out": ("notes.txt", "../../../etc/passwd"),
    "into the concentrator's folder": ("Pulvane", "../Concentrator/Pulvane"),
}


@pytest.mark.parametrize("how", LINKS_OUT)
def test_a_payload_link_out_of_its_folder_stops_before_copying_anything(sandbox, target, how):
    link, leads_to = LINKS_OUT[how]
    damaged = target.carrying(lambda payload: os.symlink(leads_to, payload / "Client" / link))
    client_peers(sandbox)
    unpacked = target.watch_unpacked_payloads()
    assert target.pipe(client_input(), program=damaged) == (
        ASKED + TESTING_CONCENTRATOR.format(ADDRESS, 5000) + CONCENTRATOR_REACHED,
        f"Erro inesperado: o instalador está danificado ou incompleto '{target.named(damaged)}': "
        f"ligação simbólica que leva para fora da sua pasta: 'Client/{link}'\n", 1)
    assert not target.installed().exists()
    assert unpacked() == []
