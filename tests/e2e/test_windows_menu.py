"""The Windows build under wine: the menu, the closing prompt, Ctrl-C and the
end of input, on wine's console and through pipes."""

import subprocess

import pytest

from conftest import CLOSING_PROMPT, INTERRUPTED, MENU, MENU_PROMPT

pytest_plugins = ["wine"]

CONCENTRATOR_START = "Instalação do concentrador iniciada...\nTestando comunicação com o servidor...\n"


# Through pipes the program writes UTF-8 bytes itself (WriteFile), so what
# arrives is exactly what it wrote.
@pytest.mark.parametrize("typed, output", [
    ("3\n\n", MENU + "Opção inválida.\n" + CLOSING_PROMPT),
    ("3\r\n\r\n", MENU + "Opção inválida.\n" + CLOSING_PROMPT),
    (" 1\n\n", MENU + "Opção inválida.\n" + CLOSING_PROMPT),
    ("1 \n\n", MENU + "Opção inválida.\n" + CLOSING_PROMPT),
    ("01\n\n", MENU + "Opção inválida.\n" + CLOSING_PROMPT),
    # No portal answers in this sandbox.
    ("1\r\n\r\n", MENU + CONCENTRATOR_START + "Erro: Falha na comunicação com a API.\n" + CLOSING_PROMPT),
    ("2\n", MENU + "Instalação do cliente iniciada...\nDigite o IP do Concentrador: " + INTERRUPTED),
    ("", MENU + INTERRUPTED),
    ("3", MENU + "Opção inválida.\n" + CLOSING_PROMPT + INTERRUPTED),
], ids=["LF", "CR LF", "blank before", "blank after", "leading zero", "1 then no portal", "2 then end",
        "nothing", "last line without its break"])
def test_piped_answers(wine, windows_installer, typed, output):
    run = wine.run([windows_installer], input=typed.encode(), capture_output=True, timeout=60)
    assert (run.stdout.decode(), run.stderr) == (output, b"")
    assert run.returncode == 0


# On a terminal wine gives the program a console, which the program writes in
# UTF-16 (WriteConsoleW) and which wine draws on the terminal; what it drew,
# undone back into text, must be the dialogue exactly, accents included. (A
# blank at the end of a line leaves no mark on a screen, so "1 " is tried
# through pipes.)
@pytest.mark.parametrize("answer", ["", "3", " 1", "Concentrador", "ação"])
def test_menu_answers_on_the_console(console_dialogue, answer):
    run = console_dialogue()
    run.answer(MENU_PROMPT, answer)
    run.answer(CLOSING_PROMPT, "")
    transcript, status = run.finish()
    assert transcript == MENU + answer + "\nOpção inválida.\n" + CLOSING_PROMPT + "\n"
    assert status == 0


@pytest.mark.parametrize("where", ["menu", "closing prompt"])
@pytest.mark.parametrize("how, shown", [
    # Ctrl-C typed: wine's console echoes it as "^C" when it gets to draw it
    # before the program has ended.
    ("terminal", ("", "^C")),
    ("signal", ("",)),  # a SIGINT sent to the program alone
])
def test_interruption_on_the_console(console_dialogue, where, how, shown):
    run = console_dialogue()
    before = MENU
    if where == "closing prompt":
        run.answer(MENU_PROMPT, "3")
        before += "3\nOpção inválida.\n" + CLOSING_PROMPT
    run.interrupt(CLOSING_PROMPT if where == "closing prompt" else MENU_PROMPT, by=how)
    transcript, status = run.finish()
    assert transcript in [before + echo + INTERRUPTED for echo in shown]
    assert status == 0


def test_unexpected_failure_is_described_with_a_nonzero_status(wine, windows_installer):
    # Standard output closed: the menu cannot be written.
    run = subprocess.run(wine.sandbox.command(["sh", "-c", 'exec wine "$0" >&-', windows_installer]),
                         env=wine.env, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    assert run.returncode == 1
    assert run.stderr.decode().startswith("Erro inesperado: não foi possível escrever na saída 'stdout': ")
