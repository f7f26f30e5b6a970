"""The SNMPv3 probe of the LUMAK (test_snmp_communication), run inside a
sandbox through each system's build of network_check, against net-snmp's
snmpd as the LUMAK, and against pysnmp's agent as a second implementation.
(Scripted replies that snmpd will not give: test_snmp_replies.py and
test_snmp_time_outs.py.)"""

import pytest

from peers.lumak import start_lumak
from peers.pysnmp_agent import start_pysnmp_agent
from peers.snmp_responder import start_responder
from targets import shared_rule
from texts import LUMAK_SILENT, SHORT_PASSWORD, UNKNOWN_USER, WRONG_PASSWORD

READING = shared_rule("the reading of the identification and the password's length",
                      "the cases of a serial, an empty one, none, and 8 characters in 10 octets")
SHORT = shared_rule("the password's length, before anything is sent,", "the case '7 characters in 9 octets'")


def probe(target, address, user="monitor", password="maplesyrup"):
    """The probe's (success, content text) and the seconds it took."""
    success, content, seconds = target.network_check("snmp", address, user, password)
    return (success, content.decode()), seconds


@pytest.mark.parametrize("serial, password, expected", [
    ("12345", "maplesyrup", "12345"),
    ("", "maplesyrup", ""),
    (None, "maplesyrup", "noSuchObject"),
    pytest.param("Nº 42", "maplesyrup", "Nº 42", marks=READING),
    # Exactly 8 characters pass, counted as characters: "senhação" is 10 octets.
    pytest.param("12345", "12345678", "12345", marks=READING),
    ("12345", "senhação", "12345"),
    pytest.param("12345", "with blanks inside", "12345", marks=READING),
], ids=["a serial", "an empty serial", "no serial", "a serial not in ASCII", "8 characters",
        "8 characters in 10 octets", "blanks in the password"])
def test_reads_the_identification_from_snmpd(sandbox, target, serial, password, expected):
    start_lumak(sandbox, password=password, serial=serial)
    assert probe(target, "127.0.0.20", password=password)[0] == (True, expected)


def test_a_name_resolves_to_the_lumak(sandbox, target):
    start_lumak(sandbox)
    assert probe(target, "lumak.test")[0] == (True, "12345")


# The two agents, each started with the user "monitor", the password
# "maplesyrup" and the serial number 12345 on 127.0.0.20.
AGENTS = {"snmpd": start_lumak, "pysnmp": start_pysnmp_agent}
CREDENTIALS = shared_rule("the judging of an agent's answer to the credentials",
                          "the cases of a wrong password")


@pytest.mark.parametrize("agent, user, password, expected", [
    pytest.param("snmpd", "monitor", "maplesyrup", (True, "12345"), marks=CREDENTIALS),
    pytest.param("pysnmp", "monitor", "maplesyrup", (True, "12345"), marks=CREDENTIALS),
    ("snmpd", "monitor", "maplesyrupX", (False, WRONG_PASSWORD.rstrip("\n"))),
    # pysnmp signs its report with the user's real key, which the manager, with
    # the wrong one, cannot check: it is taken as unsigned, at once.
    ("pysnmp", "monitor", "maplesyrupX", (False, WRONG_PASSWORD.rstrip("\n"))),
    ("snmpd", "stranger", "maplesyrup", (False, UNKNOWN_USER.rstrip("\n"))),
], ids=["snmpd, right password", "pysnmp, right password", "snmpd, wrong password", "pysnmp, wrong password",
        "snmpd, unknown user"])
def test_an_agent_answers_the_credentials_at_once(sandbox, target, agent, user, password, expected):
    AGENTS[agent](sandbox)
    reply, seconds = probe(target, "127.0.0.20", user=user, password=password)
    assert reply == expected
    # At once: well under the second that one try waits.
    assert seconds < 1 + target.start_allowance


@CREDENTIALS
def test_pysnmp_never_answers_an_unknown_user(sandbox, target):
    # Its usmStatsUnknownUserNames report fails in pysnmp 4.4 itself, which
    # tries to sign it for a user it has no key for; net-snmp's snmpget times
    # out against it as well.
    start_pysnmp_agent(sandbox)
    reply, seconds = probe(target, "127.0.0.20", user="stranger")
    assert reply == (False, LUMAK_SILENT.rstrip("\n"))
    assert 5.9 < seconds < 9 + target.start_allowance


@pytest.mark.parametrize("address, password", [
    pytest.param("127.0.0.30", "1234567", marks=SHORT),
    ("127.0.0.30", "senhaçã"),
    # The address is not even looked at.
    pytest.param("no-such-lumak.invalid", "1234567", marks=SHORT),
    pytest.param("::1", "short", marks=SHORT),
], ids=["7 characters", "7 characters in 9 octets", "an address not looked up", "an IPv6 address"])
def test_a_short_password_sends_nothing(sandbox, target, address, password):
    responder = start_responder(sandbox, "serial")
    reply, seconds = probe(target, address, password=password)
    assert reply == (False, SHORT_PASSWORD.rstrip("\n"))
    assert seconds < 1 + target.start_allowance
    assert responder.received() == []


@pytest.mark.parametrize("address, expected", [
    ("no-such-lumak.invalid", "Não foi possível resolver o endereço 'no-such-lumak.invalid' para IPv4."),
    ("999.0.0.1", "Não foi possível resolver o endereço '999.0.0.1' para IPv4."),
    ("127.0.0.1:161", "Não foi possível resolver o endereço '127.0.0.1:161' para IPv4."),
    # IPv4 only.
    ("::1", "Não foi possível resolver o endereço '::1' para IPv4."),
    # Resolves, but the system will not send to it.
    ("255.255.255.255", "Não foi possível enviar a requisição para '255.255.255.255'."),
], ids=["no such name", "no such address", "a port in the address", "an IPv6 address", "broadcast"])
def test_an_unusable_address_is_an_error_indication(target, address, expected):
    assert probe(target, address)[0] == (False, "Erro SNMPv3: " + expected)


def test_a_port_without_agent_times_out(target):
    reply, seconds = probe(target, "127.0.0.40")
    assert reply == (False, LUMAK_SILENT.rstrip("\n"))
    # One second for each of the six tries.
    assert 5.9 < seconds < 9 + target.start_allowance
