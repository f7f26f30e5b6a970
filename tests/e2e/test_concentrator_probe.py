"""test_concentrator_connectivity against a real TCP listener in a sandbox: true
when a connection opens (and it is closed again without data), false for any
port text that is not a decimal whole number from 1 to 65535, with no attempt made."""

import os

import pytest

from peers.concentrator import CONCENTRATOR_ADDRESS, start_concentrator
from sandbox import Sandbox

PORT = 5000
HOSTS = {
    "concentrator.test": CONCENTRATOR_ADDRESS,
    "v6.test": "::1",
    # Two lines that share the alias "two.test": the first address has no
    # listener, the second has one.
    "first.test two.test": "127.0.0.31",
    "second.test two.test": CONCENTRATOR_ADDRESS,
}


def probe(box, address, port):
    run = box.run([os.environ["NETWORK_CHECK"], "tcp", address, port], capture_output=True, text=True,
                  timeout=30, check=True)
    assert run.stderr == ""
    return run.stdout == "true\n"


@pytest.fixture
def box(tmp_path):
    with Sandbox(tmp_path / "sandbox", hosts=HOSTS) as sandbox:
        yield sandbox


@pytest.mark.parametrize("address, listen_at", [
    (CONCENTRATOR_ADDRESS, CONCENTRATOR_ADDRESS),
    ("::1", "::1"),
    ("concentrator.test", CONCENTRATOR_ADDRESS),
    ("v6.test", "::1"),
    ("two.test", CONCENTRATOR_ADDRESS),
])
def test_a_listener_sees_one_connection_without_data(box, address, listen_at):
    concentrator = start_concentrator(box, address=listen_at, port=PORT)
    assert probe(box, address, str(PORT))
    assert concentrator.connections() == [{"bytes": 0, "closed": True}]


# Whole numbers as the installation procedures read them: leading zeros and a plus sign.
@pytest.mark.parametrize("port", ["0005000", "+5000", "+05000"])
def test_other_spellings_of_the_port(box, port):
    concentrator = start_concentrator(box, port=PORT)
    assert probe(box, CONCENTRATOR_ADDRESS, port)
    assert concentrator.connections() == [{"bytes": 0, "closed": True}]


@pytest.mark.parametrize("port", [
    "abc", "0", "65536", "-1", "-5000", "+", "++5000", "+-5000", "5000abc", " 5000", "5000 ", "0x1388", "5000.0", "",
    "99999999999999999999",
    # 65536 + 5000: a port read into 16 bits without a range check lands on 5000.
    "70536",
])
def test_a_port_that_is_no_tcp_port_fails_without_an_attempt(box, port):
    concentrator = start_concentrator(box, port=PORT)
    assert not probe(box, CONCENTRATOR_ADDRESS, port)
    assert concentrator.connections(settle=0) == []


@pytest.mark.parametrize("address, port", [
    (CONCENTRATOR_ADDRESS, "5001"),  # nothing listens there: refused
    ("127.0.0.31", "5000"),
    ("nowhere.test", "5000"),        # no such name
])
def test_no_connection_is_false(box, address, port):
    start_concentrator(box, port=PORT)
    assert not probe(box, address, port)
