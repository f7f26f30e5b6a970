"""What the tests of the SNMPv3 probe against the scripted responder
(peers/snmp_responder.py) share: the probe towards it, and the check of the
tries that it received."""

import pytest

from targets import shared_rule

# The tries of a probe whose GET goes once.
DISCOVERY_AND_GET = ["discovery", "get"]
JUDGING = shared_rule("the judging of a reply",
                      "the scenarios 'serial' and 'wrong-digest', whose digests it computes through CNG")


def judged(*case):
    """A case of a reply's judging (JUDGING)."""
    return pytest.param(*case, marks=JUDGING)


def probe(target, address="127.0.0.30"):
    """The probe's (success, content text), as the user "monitor" with the responder's password."""
    success, content, _ = target.network_check("snmp", address, "monitor", "maplesyrup")
    return success, content.decode()


def assert_tries(responder, requests):
    """The responder received the kinds of `requests` in order; every try was
    a message of its own, and every GET it sent was authentic."""
    received = responder.received()
    assert [entry["kind"] for entry in received] == requests
    assert len({entry["msg_id"] for entry in received}) == len(received)
    assert all(entry["authentic"] and entry["bindings"] == ["1.3.6.1.2.1.33.1.1.5.0"]
               for entry in received if entry["kind"] == "get")
