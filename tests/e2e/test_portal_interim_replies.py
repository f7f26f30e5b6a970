"""Interim replies (1xx but 101) from the portal, through the installer on
each system: each check passes them over and takes the final reply as its
verdict, so that an installation goes on, is refused or shows the portal's
error as it would without them. (The verdict of each kind of reply, and the
bound on the headers: test_portal_client.py; interim replies without end:
test_portal_deadline.py.)"""

import pytest

from installation import PORTAL_REQUESTS, concentrator_input, concentrator_installed, concentrator_peers
from peers.portal import interim
from texts import (ALREADY_THERE, CHECKING_DUPLICATE, CLOSING_PROMPT, CONCENTRATOR_PROMPTS, CONCENTRATOR_START, MENU,
                   PORTAL_REACHED, PROBED, PROBING)

UP_TO_DUPLICATE_CHECK = (MENU + CONCENTRATOR_START + PORTAL_REACHED + "".join(CONCENTRATOR_PROMPTS) + PROBING + PROBED
                         + CHECKING_DUPLICATE)
DATE_TIME = (200, "2026-12-18 12:00:00")


@pytest.mark.parametrize("portal, shown_after_check", [
    ({"getDateTime": [interim([100], DATE_TIME)],
      "checkShutdownConcentrator": [interim([103], (200, "false"))]}, None),
    ({"getDateTime": [interim([103, 100, 103], DATE_TIME, apart=True)],
      "checkShutdownConcentrator": [interim([100, 103, 100], (200, "false"), apart=True)]}, None),
    ({"getDateTime": [interim([100, 103], DATE_TIME)],
      "checkShutdownConcentrator": [interim([100, 103, 103], (200, "true"))]}, ALREADY_THERE),
    ({"getDateTime": [interim([103], DATE_TIME)],
      "checkShutdownConcentrator": [interim([100, 103], (500, "Serviço indisponível"), apart=True)]},
     "Serviço indisponível\n"),
], ids=["one each, then installed", "several apart, then installed", "several, then already there",
        "several, then 500"])
def test_the_final_reply_after_interim_ones_is_the_verdict(sandbox, target, portal, shown_after_check):
    started = concentrator_peers(sandbox, portal=portal)
    if shown_after_check is None:
        expected = UP_TO_DUPLICATE_CHECK + concentrator_installed(target)
    else:
        expected = UP_TO_DUPLICATE_CHECK + shown_after_check
    assert target.pipe(concentrator_input()) == (expected + CLOSING_PROMPT, "", 0)
    assert started.requests() == PORTAL_REQUESTS
    assert target.installed().exists() == (shown_after_check is None)
