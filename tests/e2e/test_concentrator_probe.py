"""test_concentrator_connectivity against a real TCP listener in a sandbox,
through each system's build of network_check: true when a connection opens
(and it is closed again without data), false for any port text that is not
a decimal whole number from 1 to 65535, with no attempt made."""

import pytest

from peers.concentrator import CONCENTRATOR_ADDRESS, start_concentrator
from targets import shared_rule

PORT = 5000
CONNECTED = (True, b"")
NOT_CONNECTED = (False, b"")
PORT_RULE = shared_rule("the port's text, judged before any attempt,",
                        "the cases 'abc', '0', '65536' and '70536', and the spellings that a listener sees")


def probe(target, address, port):
    """The probe's (success, content)."""
    return target.network_check("tcp", address, port)[:2]


@pytest.mark.parametrize("address, listen_at", [
    (CONCENTRATOR_ADDRESS, CONCENTRATOR_ADDRESS),
    ("::1", "::1"),
    ("concentrator.test", CONCENTRATOR_ADDRESS),
    ("v6.test", "::1"),
    ("two.test", CONCENTRATOR_ADDRESS),
], ids=["IPv4", "IPv6", "a name", "a name of an IPv6 address", "a name of two addresses"])
def test_a_listener_sees_one_connection_without_data(sandbox, target, address, listen_at):
    concentrator = start_concentrator(sandbox, address=listen_at, port=PORT)
    assert probe(target, address, str(PORT)) == CONNECTED
    assert concentrator.connections() == [{"bytes": 0, "closed": True}]


# Whole numbers as the installation procedures read them: leading zeros and a plus sign.
@pytest.mark.parametrize("port", ["0005000", "+5000", "+05000"])
def test_other_spellings_of_the_port(sandbox, target, port):
    concentrator = start_concentrator(sandbox, port=PORT)
    assert probe(target, CONCENTRATOR_ADDRESS, port) == CONNECTED
    assert concentrator.connections() == [{"bytes": 0, "closed": True}]


@pytest.mark.parametrize("port", [
    "abc", "0", "65536",
    *[pytest.param(port, marks=PORT_RULE)
      for port in ["-1", "-5000", "+", "++5000", "+-5000", "5000abc", " 5000", "5000 ", "0x1388", "5000.0", "",
                   "99999999999999999999"]],
    # 65536 + 5000: a port read into 16 bits without a range check lands on 5000.
    "70536",
])
def test_a_port_that_is_no_tcp_port_fails_without_an_attempt(sandbox, target, port):
    concentrator = start_concentrator(sandbox, port=PORT)
    assert probe(target, CONCENTRATOR_ADDRESS, port) == NOT_CONNECTED
    assert concentrator.connections(settle=0) == []


@pytest.mark.parametrize("address, port", [
    (CONCENTRATOR_ADDRESS, "5001"),  # nothing listens there: refused
    ("127.0.0.31", "5000"),
    ("nowhere.test", "5000"),        # no such name
], ids=["refused", "no listener at the address", "no such name"])
def test_no_connection_is_false(sandbox, target, address, port):
    concentrator = start_concentrator(sandbox, port=PORT)
    assert probe(target, address, port) == NOT_CONNECTED
    assert concentrator.connections(settle=0) == []
