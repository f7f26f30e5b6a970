"""The Windows build's concentrator installation under wine, against the same
stand-in portal and snmpd as on Linux."""

import pytest

from conftest import INTERRUPTED, MENU, MENU_PROMPT
from installation import (CONCENTRATOR_PROMPTS, CONCENTRATOR_START, LUMAK, PASSWORD_PROMPT, PORTAL_OK,
                          PORTAL_REACHED, concentrator_answers)
from peers.portal import PORTAL_ADDRESS, PORTAL_HOST, start_portal
from sandbox import Sandbox

pytest_plugins = ["wine"]


@pytest.fixture
def box(tmp_path):
    with Sandbox(tmp_path / "sandbox", hosts={PORTAL_HOST: PORTAL_ADDRESS}) as sandbox:
        yield sandbox


@pytest.fixture
def wine(box, start_wine):
    return start_wine(box)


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
