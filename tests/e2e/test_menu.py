"""The installation menu, the closing prompt, Ctrl-C and the end of input."""

import subprocess

import pytest

from conftest import CLOSING_PROMPT, INTERRUPTED, MENU, MENU_PROMPT, on_terminal

CONCENTRATOR_START = "Instalação do concentrador iniciada...\nTestando comunicação com o servidor...\n"


# "1" and "2" start the installations; their own tests follow them.
@pytest.mark.parametrize("answer, reply", [
    ("", "Opção inválida.\n"),
    (" 1", "Opção inválida.\n"),
    ("1 ", "Opção inválida.\n"),
    ("01", "Opção inválida.\n"),
    ("Concentrador", "Opção inválida.\n"),
    ("3", "Opção inválida.\n"),
])
def test_menu_answers(dialogue, answer, reply):
    run = dialogue()
    run.answer(MENU_PROMPT, answer)
    run.answer(CLOSING_PROMPT, "")
    transcript, status = run.finish()
    # The menu once, the answer's echo, the reply, the closing prompt and its Enter.
    assert transcript == on_terminal(MENU + answer + "\n" + reply + CLOSING_PROMPT + "\n")
    assert status == 0


@pytest.mark.parametrize("where", ["menu", "closing prompt"])
@pytest.mark.parametrize("how, shown", [
    ("end of input", ""),
    ("terminal", "^C"),      # Ctrl-C typed: the terminal echoes it, then SIGINT
    ("signal", ""),          # a SIGINT sent to the installer alone
])
def test_interruption_and_end_of_input(dialogue, where, how, shown):
    run = dialogue()
    before = MENU
    if where == "closing prompt":
        run.answer(MENU_PROMPT, "3")
        before += "3\nOpção inválida.\n" + CLOSING_PROMPT
    prompt = CLOSING_PROMPT if where == "closing prompt" else MENU_PROMPT
    if how == "end of input":
        run.end_input(prompt)
    else:
        run.interrupt(prompt, by=how)
    transcript, status = run.finish()
    assert transcript == on_terminal(before + shown + INTERRUPTED)
    assert status == 0


@pytest.mark.parametrize("typed, output", [
    ("3\n\n", MENU + "Opção inválida.\n" + CLOSING_PROMPT),
    ("3\r\n\r\n", MENU + "Opção inválida.\n" + CLOSING_PROMPT),
    # CR LF is a terminator, not part of "1"; no portal answers in this sandbox.
    ("1\r\n\r\n", MENU + CONCENTRATOR_START + "Erro: Falha na comunicação com a API.\n" + CLOSING_PROMPT),
    ("2\n", MENU + "Instalação do cliente iniciada...\nDigite o IP do Concentrador: " + INTERRUPTED),
    ("", MENU + INTERRUPTED),
    ("3", MENU + "Opção inválida.\n" + CLOSING_PROMPT + INTERRUPTED),  # a last line without its break
])
def test_piped_answers(sandbox, installer, typed, output):
    run = sandbox.run([installer], input=typed.encode(), capture_output=True, timeout=15)
    assert run.stdout.decode() == output
    assert run.stderr == b""
    assert run.returncode == 0


def test_unexpected_failure_is_described_with_a_nonzero_status(sandbox, installer):
    # Standard output closed: the menu cannot be written.
    run = sandbox.run(["sh", "-c", 'exec "$0" >&-', installer], stdin=subprocess.DEVNULL,
                      stderr=subprocess.PIPE, timeout=15)
    assert run.returncode == 1
    assert run.stderr.decode() == ("Erro inesperado: não foi possível escrever na saída 'stdout': "
                                   "Bad file descriptor\n")
