"""The concentrator's parameters, on each system: the loop that asks all five
again after a rejected pass, what is stored of the answers, and Ctrl-C or
the end of input at each prompt and while the probe waits."""

import pytest

from installation import (LUMAK, PORTAL_REQUESTS, answer_all, concentrator_answers, concentrator_config,
                          concentrator_input, concentrator_installed, concentrator_peers, shown)
from peers.snmp_responder import start_responder
from sandbox import ADDRESS
from targets import linux_only
from texts import (CHECKING_DUPLICATE, CLOSING_PROMPT, CONCENTRATOR_PROMPTS, CONCENTRATOR_START, INTERRUPTED, MENU,
                   PASSWORD_PROMPT, PORT_NOT_A_NUMBER, PORTAL_REACHED, PROBED, PROBING, REQUIRED,
                   SHORT_PASSWORD, UNKNOWN_USER, WRONG_PASSWORD)

UP_TO_PROBE = MENU + CONCENTRATOR_START + PORTAL_REACHED
AFTER_PROBE = PROBING + PROBED + CHECKING_DUPLICATE


def installs(target, *passes):
    """What a run shows that installs after the piped `passes`, each rejected
    pass (answers, reply) shown with its reply."""
    rejected = "".join("".join(CONCENTRATOR_PROMPTS) + reply for _, reply in passes)
    return (UP_TO_PROBE + rejected + "".join(CONCENTRATOR_PROMPTS) + AFTER_PROBE + concentrator_installed(target)
            + CLOSING_PROMPT, "", 0)


def test_the_parameter_loop_asks_all_five_again_after_each_rejection(sandbox, target):
    portal = concentrator_peers(sandbox)
    rejected = [
        (concentrator_answers(port=""), REQUIRED),
        (concentrator_answers(user="   "), REQUIRED),
        (concentrator_answers(mac="\t"), REQUIRED),
        (concentrator_answers(password="1234567"), PROBING + SHORT_PASSWORD),
        (concentrator_answers(port="cinco mil"), PORT_NOT_A_NUMBER),
        (concentrator_answers(port="5000.0"), PORT_NOT_A_NUMBER),
        (concentrator_answers(password="senha-errada"), PROBING + WRONG_PASSWORD),
        (concentrator_answers(user="desconhecido"), PROBING + UNKNOWN_USER),
    ]
    # The last pass: blanks at both ends of every answer, the password's too.
    last = [f"  {answer}\t" for answer in concentrator_answers()]
    assert target.pipe(concentrator_input(*[answers for answers, _ in rejected], last)) == installs(target, *rejected)
    assert target.installed("ConfigConcentrator.json").read_text() == concentrator_config(ADDRESS)
    assert portal.requests() == PORTAL_REQUESTS


@pytest.mark.parametrize("port, stored", [("70000", 70000), ("-5", -5), ("+0042", 42)])
def test_a_whole_number_port_is_stored_as_typed_whatever_its_range(sandbox, target, port, stored):
    concentrator_peers(sandbox)
    assert target.pipe(concentrator_input(concentrator_answers(port=port))) == installs(target)
    assert target.installed("ConfigConcentrator.json").read_text() == concentrator_config(ADDRESS, port=stored)


def test_without_a_local_address_the_configuration_holds_null(target):
    routeless = target.in_new_sandbox(default_route=False)
    concentrator_peers(routeless.sandbox)
    assert routeless.pipe(concentrator_input()) == installs(routeless)
    assert routeless.installed("ConfigConcentrator.json").read_text() == concentrator_config(None)


def test_non_ascii_answers_are_escaped_in_the_configuration(sandbox, target):
    lumak = {**LUMAK, "user": "usuário", "password": "sênha-çom-acentos"}
    concentrator_peers(sandbox, lumak=lumak)
    answers = concentrator_answers(user=lumak["user"], password=lumak["password"])
    assert target.pipe(concentrator_input(answers)) == installs(target)
    assert target.installed("ConfigConcentrator.json").read_text() == concentrator_config(
        ADDRESS, user="usu\\u00e1rio", password="s\\u00eanha-\\u00e7om-acentos")


@pytest.mark.parametrize("prompt_index", range(len(CONCENTRATOR_PROMPTS)))
@pytest.mark.parametrize("how", [
    pytest.param("end of input", marks=linux_only("wine's console passes no Ctrl-Z on to the program, so no end of "
                                                  "input can be typed on it")),
    "terminal",
])
def test_end_of_input_and_interruption_at_each_prompt(sandbox, target, prompt_index, how):
    """The terminal echoes what is typed again once the installer has ended,
    also after the hidden password prompt (on Windows console_parent reads
    the console's mode after the installer)."""
    concentrator_peers(sandbox)
    answers = concentrator_answers()
    prompt = CONCENTRATOR_PROMPTS[prompt_index]
    run = target.dialogue(report_echo=True)
    answer_all(run, "1", CONCENTRATOR_PROMPTS[:prompt_index], answers)
    run.stop(prompt, how)
    transcript, status = run.finish()
    assert transcript == (MENU + "1\n" + CONCENTRATOR_START + PORTAL_REACHED
                          + shown(CONCENTRATOR_PROMPTS[:prompt_index], answers) + prompt
                          + run.echo_of(how, hidden=prompt == PASSWORD_PROMPT) + INTERRUPTED)
    assert LUMAK["password"] not in transcript
    assert status == 0
    assert run.echo_at_end is True
    assert not target.installed().exists()


def test_interruption_while_the_probe_waits(sandbox, target):
    # A LUMAK that never answers: the probe waits through its retries.
    concentrator_peers(sandbox)
    start_responder(sandbox, "silent", address="127.0.0.21")
    silent = concentrator_answers(address="127.0.0.21")
    run = target.dialogue()
    answer_all(run, "1", CONCENTRATOR_PROMPTS, silent)
    run.interrupt(PROBING)
    transcript, status = run.finish()
    assert transcript == (MENU + "1\n" + CONCENTRATOR_START + PORTAL_REACHED + shown(CONCENTRATOR_PROMPTS, silent)
                          + PROBING + run.echo_of("terminal") + INTERRUPTED)
    assert status == 0
    assert not target.installed().exists()
