"""The portal's answers that end a concentrator installation before anything
is copied, on each system: no date and time, a concentrator already there
for the LUMAK, or an error, shown as the portal gave it but made safe for a
terminal."""

import pytest

from installation import PORTAL_OK, concentrator_input, concentrator_peers
from peers.portal import CLOSE
from texts import (ALREADY_THERE, API_FAILED, CHECKING_DUPLICATE, CLOSING_PROMPT, CONCENTRATOR_PROMPTS,
                   CONCENTRATOR_START, MENU, PORTAL_REACHED, PROBED, PROBING)

UP_TO_DUPLICATE_CHECK = (MENU + CONCENTRATOR_START + PORTAL_REACHED + "".join(CONCENTRATOR_PROMPTS) + PROBING + PROBED
                         + CHECKING_DUPLICATE)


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
    # Nor may bytes that are not UTF-8: 0x9B and 0x9D are CSI and OSC on an
    # 8-bit terminal; each byte outside valid UTF-8 is replaced as well.
    ({**PORTAL_OK, "checkShutdownConcentrator": [(500, b"\x9b2J\x9d0;x\x9c Servi\xe7o \xff\xc3 fim \xc3\xa9")]},
     "\ufffd2J\ufffd0;x\ufffd Servi\ufffdo \ufffd\ufffd fim \u00e9\n"),
], ids=["time 500", "time 204", "time closed", "duplicate true", "duplicate 500", "duplicate 500 empty",
        "duplicate closed", "duplicate control characters", "duplicate bytes not UTF-8"])
def test_a_refusing_portal_ends_the_installation(sandbox, target, portal, shown_after_probe):
    concentrator_peers(sandbox, portal=portal)
    if shown_after_probe is None:
        expected = MENU + CONCENTRATOR_START + API_FAILED
    else:
        expected = UP_TO_DUPLICATE_CHECK + shown_after_probe
    assert target.pipe(concentrator_input()) == (expected + CLOSING_PROMPT, "", 0)
    assert not target.installed().exists()
