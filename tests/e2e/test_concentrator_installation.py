"""The concentrator installation, from the menu's "1" to the setup commands,
against a real HTTP portal stand-in and a real snmpd as the LUMAK, on each
system: a whole installation on a screen and through pipes, and the portal's
answers that let it go on. (The portal's refusals: test_concentrator_portal.py;
the parameters' answers: test_concentrator_answers.py; setup commands that
fail: test_setup_failures.py.)"""

import pytest

from installation import (LIBRARIES, LUMAK, MAC, PORTAL_OK, PORTAL_REQUESTS, answer_all, concentrator_answers,
                          concentrator_config, concentrator_input, concentrator_installed, concentrator_peers,
                          mode_of, shown)
from sandbox import ADDRESS
from targets import LINUX, on_armhf
from texts import (CHECKING_DUPLICATE, CLOSING_PROMPT, CONCENTRATOR_PROMPTS,
                   CONCENTRATOR_START, MENU, PORTAL_REACHED, PROBED, PROBING)

UP_TO_PROBE = MENU + CONCENTRATOR_START + PORTAL_REACHED
AFTER_PROBE = PROBING + PROBED + CHECKING_DUPLICATE


def assert_installed(target, config):
    """The configuration file and what the installation left besides it."""
    assert target.installed("ConfigConcentrator.json").read_bytes() == config.encode()
    if target.system == LINUX:
        # The configuration holds the SNMPv3 password: private; the rest can run.
        assert mode_of(target.installed("ConfigConcentrator.json")) == 0o600
        for path in [target.installed(), *target.installed().rglob("*")]:
            if path != target.installed("ConfigConcentrator.json") and not path.is_symlink():
                assert mode_of(path) == 0o755, path
        for library in LIBRARIES:
            placed = target.sandbox.usr_writes / "lib" / library
            assert placed.read_bytes() == target.installed(library).read_bytes(), library
    else:
        # No SNMP libraries are placed on Windows: the Linux ones are only copied.
        assert target.installed("Pulvane.exe").is_file()


# Typed on the screen, read as UTF-8 on Linux and as UTF-16 on Windows, and
# stored as text: a MAC address with accents and a check mark reaches the
# file as its escapes.
@pytest.mark.parametrize("mac, stored_mac", [
    (MAC, MAC),
    ("00:1A ação ✅", "00:1A a\\u00e7\\u00e3o \\u2705"),
], ids=["plain MAC", "MAC with accents"])
@on_armhf()
def test_installs_a_concentrator_on_the_screen(sandbox, target, mac, stored_mac):
    portal = concentrator_peers(sandbox)
    unpacked = target.watch_unpacked_payloads()
    answers = concentrator_answers(mac=mac)
    run = target.dialogue()
    answer_all(run, "1", CONCENTRATOR_PROMPTS, answers)
    run.answer(CLOSING_PROMPT, "")
    transcript, status = run.finish()

    assert transcript == run.drawn(UP_TO_PROBE.replace(MENU, MENU + "1\n") + shown(CONCENTRATOR_PROMPTS, answers)
                                   + AFTER_PROBE + concentrator_installed(target) + CLOSING_PROMPT + "\n")
    assert LUMAK["password"] not in transcript
    assert status == 0
    assert portal.requests() == PORTAL_REQUESTS
    # The machine's own address, as get_local_ip finds it (through wine's sockets on Windows).
    assert_installed(target, concentrator_config(ADDRESS, mac=stored_mac))
    assert unpacked() == []


@on_armhf()
def test_installs_a_concentrator_through_pipes(sandbox, target):
    portal = concentrator_peers(sandbox)
    unpacked = target.watch_unpacked_payloads()
    assert target.pipe(concentrator_input()) == (
        UP_TO_PROBE + "".join(CONCENTRATOR_PROMPTS) + AFTER_PROBE + concentrator_installed(target) + CLOSING_PROMPT,
        "", 0)
    assert portal.requests() == PORTAL_REQUESTS
    assert_installed(target, concentrator_config(ADDRESS))
    assert unpacked() == []


@pytest.mark.parametrize("body", ["true\n", "True", " true", "false", ""])
def test_a_body_other_than_true_lets_the_installation_go_on(sandbox, target, body):
    concentrator_peers(sandbox, portal={**PORTAL_OK, "checkShutdownConcentrator": [(200, body)]})
    assert target.pipe(concentrator_input()) == (
        UP_TO_PROBE + "".join(CONCENTRATOR_PROMPTS) + AFTER_PROBE + concentrator_installed(target) + CLOSING_PROMPT,
        "", 0)
