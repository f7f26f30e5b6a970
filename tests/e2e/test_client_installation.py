"""The client installation, from the menu's "2" to the start script, against a
real TCP listener as the concentrator."""

import pytest

from conftest import CLOSING_PROMPT, INTERRUPTED, MENU, MENU_PROMPT, on_terminal
from installation import (CLIENT_COPIED, CLIENT_PROMPTS, CLIENT_START, CLIENT_START_SCRIPT_LINE, CLIENT_UNREACHABLE,
                          CONCENTRATOR,
                          DIRECTORY_CREATED, REQUIRED, client_config, client_peers, echo_of_interruption, installed,
                          mode_of, shown, stop_at_prompt, typed)

ADDRESS = CONCENTRATOR["address"]
TESTING = "Testando comunicação com o concentrador ({}:{})...\n"
REACHED = "Comunicação bem-sucedida com o concentrador!\n🔄 Instalando o Cliente...\n"


def test_installs_a_client(sandbox, dialogue):
    listener = client_peers(sandbox)
    run = dialogue()
    run.answer(MENU_PROMPT, "2")
    for prompt, answer in zip(CLIENT_PROMPTS, [ADDRESS, "5000"]):
        run.answer(prompt, answer)
    run.answer(CLOSING_PROMPT, "")
    transcript, status = run.finish()

    assert transcript == on_terminal(
        MENU + "2\n" + CLIENT_START + shown(CLIENT_PROMPTS, [ADDRESS, "5000"]) + TESTING.format(ADDRESS, 5000)
        + REACHED + DIRECTORY_CREATED + CLIENT_COPIED + CLIENT_START_SCRIPT_LINE + CLOSING_PROMPT + "\n")
    assert status == 0
    assert installed(sandbox, "ConfigClient.json").read_bytes() == client_config().encode()
    assert mode_of(installed(sandbox, "ConfigClient.json")) == 0o600
    assert mode_of(installed(sandbox)) == 0o755
    assert mode_of(installed(sandbox, "start_pulvane.sh")) == 0o755
    # The probe opened one connection and sent nothing on it.
    assert listener.connections() == [{"bytes": 0, "closed": True}]


@pytest.mark.parametrize("address, port, stored_port", [
    (ADDRESS, "05000", 5000),                          # shown as typed, stored as the number
    (f"  {ADDRESS} ", " 5000\t", 5000),                # trimmed at both ends
    ("concentrator.example", "5000", 5000),            # a name is stored as the name
])
def test_answers_are_trimmed_shown_as_typed_and_stored_as_numbers(sandbox, installer, address, port, stored_port):
    with open(sandbox.folder / "hosts", "a") as hosts:
        hosts.write(f"{ADDRESS}\tconcentrator.example\n")
    client_peers(sandbox)
    run = sandbox.run([installer], input=f"2\n{address}\n{port}\n\n".encode(), capture_output=True, timeout=30)
    assert run.returncode == 0, run.stderr
    assert TESTING.format(address.strip(), port.strip()) in run.stdout.decode()
    assert installed(sandbox, "ConfigClient.json").read_text() == client_config(address.strip(), stored_port)


@pytest.mark.parametrize("port", ["5001", "abc", "0", "65536", "-1"])
def test_an_unreachable_concentrator_ends_the_installation(sandbox, installer, port):
    client_peers(sandbox)
    run = sandbox.run([installer], input=f"2\n{ADDRESS}\n{port}\n\n".encode(), capture_output=True, timeout=30)
    assert run.stdout.decode() == (
        MENU + CLIENT_START + "".join(CLIENT_PROMPTS) + TESTING.format(ADDRESS, port) + CLIENT_UNREACHABLE
        + CLOSING_PROMPT)
    assert run.returncode == 0
    assert not installed(sandbox).exists()


def test_empty_answers_ask_both_questions_again(sandbox, installer):
    client_peers(sandbox)
    passes = [["", "5000"], ["   ", "\t"], [ADDRESS, ""], [ADDRESS, "5000"]]
    typed_in = "2\n" + "".join(typed(CLIENT_PROMPTS, answers) for answers in passes) + "\n"
    run = sandbox.run([installer], input=typed_in.encode(), capture_output=True, timeout=30)
    out = run.stdout.decode()
    expected = MENU + CLIENT_START + ("".join(CLIENT_PROMPTS) + REQUIRED) * 3 + "".join(CLIENT_PROMPTS)
    assert out.startswith(expected + TESTING.format(ADDRESS, 5000))
    assert run.returncode == 0


@pytest.mark.parametrize("prompt_index", [0, 1])
@pytest.mark.parametrize("how", ["end of input", "terminal"])
def test_end_of_input_and_interruption_at_each_prompt(sandbox, dialogue, prompt_index, how):
    client_peers(sandbox)
    answers = [ADDRESS, "5000"]
    transcript, status = stop_at_prompt(dialogue(), "2", CLIENT_PROMPTS, answers, prompt_index, how)
    prompt = CLIENT_PROMPTS[prompt_index]
    assert transcript == on_terminal(MENU + "2\n" + CLIENT_START + shown(CLIENT_PROMPTS[:prompt_index], answers)
                                     + prompt + echo_of_interruption(prompt, how) + INTERRUPTED)
    assert status == 0
    assert not installed(sandbox).exists()
