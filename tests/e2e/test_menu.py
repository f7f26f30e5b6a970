"""The installation menu, the closing prompt, Ctrl-C and the end of input, on
each system's screen (a terminal on Linux, wine's console on Windows) and
through pipes."""

import pytest

from targets import LINUX, WINDOWS, linux_only
from texts import CLOSING_PROMPT, CONCENTRATOR_START, INTERRUPTED, INVALID_OPTION, MENU, MENU_PROMPT

NO_PORTAL = CONCENTRATOR_START + "Erro: Falha na comunicação com a API.\n"  # no portal answers in these sandboxes
NO_END_OF_INPUT_ON_WINE = linux_only("wine's console passes no Ctrl-Z on to the program, so no end of input can "
                                     "be typed on it (the piped cases end their input)")


# "1" and "2" start the installations; their own tests follow them. Through
# pipes both systems write the bytes themselves, so what arrives is exactly
# what the installer wrote.
@pytest.mark.parametrize("typed, output", [
    ("3\n\n", MENU + INVALID_OPTION + CLOSING_PROMPT),
    ("3\r\n\r\n", MENU + INVALID_OPTION + CLOSING_PROMPT),
    (" 1\n\n", MENU + INVALID_OPTION + CLOSING_PROMPT),
    ("1 \n\n", MENU + INVALID_OPTION + CLOSING_PROMPT),
    ("01\n\n", MENU + INVALID_OPTION + CLOSING_PROMPT),
    # CR LF is a terminator, not part of "1".
    ("1\r\n\r\n", MENU + NO_PORTAL + CLOSING_PROMPT),
    ("2\n", MENU + "Instalação do cliente iniciada...\nDigite o IP do Concentrador: " + INTERRUPTED),
    ("", MENU + INTERRUPTED),
    ("3", MENU + INVALID_OPTION + CLOSING_PROMPT + INTERRUPTED),
], ids=["LF", "CR LF", "blank before", "blank after", "leading zero", "1 then no portal", "2 then end",
        "nothing", "last line without its break"])
def test_piped_answers(target, typed, output):
    assert target.pipe(typed) == (output, "", 0)


# On a terminal the installer's text arrives as it wrote it; on Windows wine
# gives the program a console, which the program writes in UTF-16
# (WriteConsoleW) and which wine draws on the terminal. Either way what the
# screen shows must be the dialogue exactly, accents included.
@pytest.mark.parametrize("answer", [
    "",
    "3",
    " 1",
    pytest.param("1 ", marks=linux_only("a blank at the end of a line leaves no mark on wine's console (the piped "
                                        "case 'blank after' tries it)")),
    "01",
    "Concentrador",
    "ação",
], ids=["empty", "3", "blank before 1", "blank after 1", "leading zero", "a word", "accents"])
def test_menu_answers_on_the_screen(target, answer):
    run = target.dialogue()
    run.answer(MENU_PROMPT, answer)
    run.answer(CLOSING_PROMPT, "")
    transcript, status = run.finish()
    # The menu once, the answer's echo, the reply, the closing prompt and its Enter.
    assert transcript == run.drawn(MENU + answer + "\n" + INVALID_OPTION + CLOSING_PROMPT + "\n")
    assert status == 0


@pytest.mark.parametrize("where", ["menu", "closing prompt"])
@pytest.mark.parametrize("how", [
    pytest.param("end of input", marks=NO_END_OF_INPUT_ON_WINE),
    "terminal",  # Ctrl-C typed: a terminal echoes it, then SIGINT
    "signal",    # a SIGINT sent to the installer alone
])
def test_interruption_and_end_of_input(target, where, how):
    run = target.dialogue()
    before = MENU
    if where == "closing prompt":
        run.answer(MENU_PROMPT, "3")
        before += "3\n" + INVALID_OPTION + CLOSING_PROMPT
    run.stop(CLOSING_PROMPT if where == "closing prompt" else MENU_PROMPT, how)
    transcript, status = run.finish()
    assert transcript == before + run.echo_of(how) + INTERRUPTED
    assert status == 0


def test_unexpected_failure_is_described_with_a_nonzero_status(target):
    # Standard output closed: the menu cannot be written.
    reason = {LINUX: "Bad file descriptor", WINDOWS: "Invalid handle"}[target.system]
    assert target.pipe("", closed_stdout=True) == (
        "", f"Erro inesperado: não foi possível escrever na saída 'stdout': {reason}\n", 1)
