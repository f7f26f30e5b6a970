"""The concentrator installation, from the menu's "1" to the start script,
against a real HTTP portal stand-in and a real snmpd as the LUMAK."""

import pytest

from conftest import CLOSING_PROMPT, INTERRUPTED, MENU, MENU_PROMPT, on_terminal
from installation import (API_FAILED, CHECKING_DUPLICATE, CONCENTRATOR_COPIED, CONCENTRATOR_COPY,
                          CONCENTRATOR_PROMPTS, CONCENTRATOR_START, DIRECTORY_CREATED, LIBRARIES, LUMAK,
                          PORTAL_OK, PORTAL_REACHED, PROBED, PROBING, REGISTRATION_LINE, REQUIRED, START_SCRIPT_LINE,
                          UNKNOWN_USER, WRONG_PASSWORD, concentrator_answers, concentrator_config, concentrator_peers,
                          echo_of_interruption, installed, mode_of, shown, stop_at_prompt, typed)
from peers.portal import CLOSE
from peers.snmp_responder import start_responder
from sandbox import ADDRESS

QUERY = "/PortalQuarvel/portal.php?Action="
ALREADY_THERE = "Já existe um concentrador para esse equipamento.\n"
SHORT_PASSWORD = "Erro SNMPv3: A senha SNMPv3 precisa ter pelo menos 8 caracteres.\n"
PORT_NOT_A_NUMBER = "Erro: A porta precisa ser um número inteiro.\n"
UP_TO_PROBE = MENU + CONCENTRATOR_START + PORTAL_REACHED
AFTER_PROBE = PROBING + PROBED + CHECKING_DUPLICATE
INSTALLED = CONCENTRATOR_COPY + DIRECTORY_CREATED + CONCENTRATOR_COPIED + REGISTRATION_LINE + START_SCRIPT_LINE


def piped(sandbox, installer, passes, closing="\n"):
    """Runs a concentrator installation with its answers piped in: the menu's
    "1", each pass of the five answers, and the closing prompt's line."""
    typed_in = "1\n" + "".join(typed(CONCENTRATOR_PROMPTS, answers) for answers in passes) + closing
    return sandbox.run([installer], input=typed_in.encode(), capture_output=True, timeout=60)


def test_installs_a_concentrator(sandbox, dialogue):
    portal = concentrator_peers(sandbox)
    answers = concentrator_answers()
    run = dialogue()
    run.answer(MENU_PROMPT, "1")
    for prompt, answer in zip(CONCENTRATOR_PROMPTS, answers):
        run.answer(prompt, answer)
    run.answer(CLOSING_PROMPT, "")
    transcript, status = run.finish()

    assert transcript == on_terminal(MENU + "1\n" + CONCENTRATOR_START + PORTAL_REACHED
                                     + shown(CONCENTRATOR_PROMPTS, answers) + AFTER_PROBE + INSTALLED
                                     + CLOSING_PROMPT + "\n")
    assert LUMAK["password"] not in transcript
    assert status == 0
    assert portal.requests() == [QUERY + "getDateTime",
                                 QUERY + "checkShutdownConcentrator&SerialNum=12345&Version=3.0.0"]

    config = installed(sandbox, "ConfigConcentrator.json")
    assert config.read_bytes() == concentrator_config(ADDRESS).encode()
    assert mode_of(config) == 0o600
    for path in [installed(sandbox), *installed(sandbox).rglob("*")]:
        if path != config and not path.is_symlink():
            assert mode_of(path) == 0o755, path
    for library in LIBRARIES:
        placed = sandbox.usr_writes / "lib" / library
        assert placed.read_bytes() == installed(sandbox, library).read_bytes(), library


@pytest.mark.parametrize("portal, shown_after_probe", [
    ({"getDateTime": [(500, "falha")]}, None),
    ({"getDateTime": [(204, "")]}, None),
    ({"getDateTime": [CLOSE]}, None),
    ({**PORTAL_OK, "checkShutdownConcentrator": [(200, "true")]}, ALREADY_THERE),
    ({**PORTAL_OK, "checkShutdownConcentrator": [(500, "Serviço indisponível")]}, "Serviço indisponível\n"),
    ({**PORTAL_OK, "checkShutdownConcentrator": [(500, "")]}, "\n"),
    ({**PORTAL_OK, "checkShutdownConcentrator": [CLOSE]}, API_FAILED),
    # Nothing from the network may drive the terminal: control characters but
    # line breaks and tabs are replaced, a CR before a line break dropped.
    ({**PORTAL_OK, "checkShutdownConcentrator": [(503, "\x1b]0;x\x07\x1b[2Jlinha 1\r\n\tlinha 2\rfim\x9b")]},
     "\ufffd]0;x\ufffd\ufffd[2Jlinha 1\n\tlinha 2\ufffdfim\ufffd\n"),
])
def test_a_refusing_portal_ends_the_installation(sandbox, installer, portal, shown_after_probe):
    concentrator_peers(sandbox, portal=portal)
    run = piped(sandbox, installer, [concentrator_answers()])
    if shown_after_probe is None:
        expected = MENU + CONCENTRATOR_START + API_FAILED
    else:
        expected = UP_TO_PROBE + "".join(CONCENTRATOR_PROMPTS) + AFTER_PROBE + shown_after_probe
    assert run.stdout.decode() == expected + CLOSING_PROMPT
    assert run.returncode == 0
    assert not installed(sandbox).exists()


@pytest.mark.parametrize("body", ["true\n", "True", " true", "false", ""])
def test_a_body_other_than_true_lets_the_installation_go_on(sandbox, installer, body):
    concentrator_peers(sandbox, portal={**PORTAL_OK, "checkShutdownConcentrator": [(200, body)]})
    run = piped(sandbox, installer, [concentrator_answers()])
    assert run.returncode == 0, run.stderr
    assert run.stdout.decode().endswith(CONCENTRATOR_COPIED + REGISTRATION_LINE + START_SCRIPT_LINE + CLOSING_PROMPT)


def test_the_parameter_loop_asks_all_five_again_after_each_rejection(sandbox, installer):
    portal = concentrator_peers(sandbox)
    good = concentrator_answers()
    passes = [
        (concentrator_answers(port=""), REQUIRED),
        (concentrator_answers(user="   "), REQUIRED),
        (concentrator_answers(mac="\t"), REQUIRED),
        (concentrator_answers(password="1234567"), PROBING + SHORT_PASSWORD),
        (concentrator_answers(port="cinco mil"), PORT_NOT_A_NUMBER),
        (concentrator_answers(port="5000.0"), PORT_NOT_A_NUMBER),
        (concentrator_answers(password="senha-errada"), PROBING + WRONG_PASSWORD),
        (concentrator_answers(user="desconhecido"), PROBING + UNKNOWN_USER),
        # The last pass: blanks at both ends of every answer, the password's too.
        ([f"  {answer}\t" for answer in good], AFTER_PROBE),
    ]
    run = piped(sandbox, installer, [answers for answers, _ in passes])
    expected = UP_TO_PROBE + "".join("".join(CONCENTRATOR_PROMPTS) + reply for _, reply in passes)
    assert run.stdout.decode() == expected + INSTALLED + CLOSING_PROMPT
    assert run.returncode == 0
    assert installed(sandbox, "ConfigConcentrator.json").read_text() == concentrator_config(ADDRESS)
    assert len(portal.requests()) == 2


@pytest.mark.parametrize("port, stored", [("70000", 70000), ("-5", -5), ("+0042", 42)])
def test_a_whole_number_port_is_stored_as_typed_whatever_its_range(sandbox, installer, port, stored):
    concentrator_peers(sandbox)
    run = piped(sandbox, installer, [concentrator_answers(port=port)])
    assert run.returncode == 0, run.stderr
    assert installed(sandbox, "ConfigConcentrator.json").read_text() == concentrator_config(ADDRESS, port=stored)


def test_without_a_local_address_the_configuration_holds_null(tmp_path, installer):
    from peers.portal import PORTAL_ADDRESS, PORTAL_HOST
    from sandbox import Sandbox
    with Sandbox(tmp_path / "sandbox", hosts={PORTAL_HOST: PORTAL_ADDRESS}, default_route=False) as box:
        concentrator_peers(box)
        run = piped(box, installer, [concentrator_answers()])
        assert run.returncode == 0, run.stderr
        assert installed(box, "ConfigConcentrator.json").read_text() == concentrator_config(None)


def test_non_ascii_answers_are_escaped_in_the_configuration(sandbox, installer):
    lumak = {**LUMAK, "user": "usuário", "password": "sênha-çom-acentos"}
    concentrator_peers(sandbox, lumak=lumak)
    run = piped(sandbox, installer, [concentrator_answers(user=lumak["user"], password=lumak["password"])])
    assert run.returncode == 0, run.stderr
    text = installed(sandbox, "ConfigConcentrator.json").read_text()
    assert '"usuario_snmp": "usu\\u00e1rio"' in text
    assert '"senha_snmp": "s\\u00eanha-\\u00e7om-acentos"' in text


@pytest.mark.parametrize("prompt_index", range(len(CONCENTRATOR_PROMPTS)))
@pytest.mark.parametrize("how", ["end of input", "terminal"])
def test_end_of_input_and_interruption_at_each_prompt(sandbox, dialogue, prompt_index, how):
    concentrator_peers(sandbox)
    answers = concentrator_answers()
    run = dialogue()
    transcript, status = stop_at_prompt(run, "1", CONCENTRATOR_PROMPTS, answers, prompt_index, how)
    prompt = CONCENTRATOR_PROMPTS[prompt_index]
    assert transcript == on_terminal(MENU + "1\n" + CONCENTRATOR_START + PORTAL_REACHED
                                     + shown(CONCENTRATOR_PROMPTS[:prompt_index], answers) + prompt
                                     + echo_of_interruption(prompt, how) + INTERRUPTED)
    assert status == 0
    assert run.echo_at_end  # also after the hidden password prompt
    assert not installed(sandbox).exists()


def test_interruption_while_the_probe_waits(sandbox, dialogue):
    # A LUMAK that never answers: the probe waits through its retries.
    concentrator_peers(sandbox)
    start_responder(sandbox, "silent", address="127.0.0.21")
    silent = concentrator_answers(address="127.0.0.21")
    run = dialogue()
    run.answer(MENU_PROMPT, "1")
    for prompt, answer in zip(CONCENTRATOR_PROMPTS, silent):
        run.answer(prompt, answer)
    run.interrupt(PROBING.rstrip("\n"))
    transcript, status = run.finish()
    assert transcript.endswith(on_terminal(PROBING) + "^C" + on_terminal(INTERRUPTED))
    assert status == 0
