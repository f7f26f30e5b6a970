"""The SNMPv3 probe of the LUMAK against a scripted responder, for the replies
that snmpd will not give, through each system's build of network_check: what
each reply decides, the tries it takes, and the clock that a report sets.
(Replies that decide nothing: test_snmp_time_outs.py.)"""

import pytest

from peers import snmp_wire
from peers.snmp_responder import start_responder
from scripted_replies import DISCOVERY_AND_GET, JUDGING, assert_tries, judged, probe


@pytest.mark.parametrize("scenario, expected, requests", [
    ("serial", (True, "12345"), DISCOVERY_AND_GET),
    judged("error-status=5", (False, "Erro SNMPv3: genErr"), DISCOVERY_AND_GET),
    judged("error-status=16", (False, "Erro SNMPv3: authorizationError"), DISCOVERY_AND_GET),
    judged("error-status=18", (False, "Erro SNMPv3: inconsistentName"), DISCOVERY_AND_GET),
    judged("error-status=19", (False, "Erro SNMPv3: error-status desconhecido (19)"), DISCOVERY_AND_GET),
    judged("no-bindings", (True, ""), DISCOVERY_AND_GET),
    # Whatever the value, an authentic response is the answer: a type of its own
    # form is written so, anything else as its tag and octets in hexadecimal.
    judged("value=46:00ffffffffffffffff", (True, "18446744073709551615"), DISCOVERY_AND_GET),
    judged("value=04:011b5b324a41ff", (True, "\x01\x1b[2JA\xff"), DISCOVERY_AND_GET),
    judged("value=47:0a0b", (True, "[tag 0x47] 0a 0b"), DISCOVERY_AND_GET),
    judged("value=02:" + "11" * 20, (True, "[tag 0x02] " + " ".join(["11"] * 20)), DISCOVERY_AND_GET),
    judged("value=40:c00002", (True, "[tag 0x40] c0 00 02"), DISCOVERY_AND_GET),
    judged("malformed-second", (True, "12345"), DISCOVERY_AND_GET),
    # The authenticated notInTimeWindow report sets the clock, and the GET goes once more.
    judged("clock-from-report", (True, "12345"), ["discovery", "get", "get"]),
    judged("always-out-of-time", (False, "Erro SNMPv3: O relógio do LUMAK continua fora da janela de tempo."),
           ["discovery", "get", "get"]),
    judged("report=" + snmp_wire.UNSUPPORTED_SECURITY_LEVELS,
           (False, "Erro SNMPv3: O LUMAK não aceita autenticação sem privacidade para este usuário."),
           DISCOVERY_AND_GET),
    judged("report=" + snmp_wire.UNKNOWN_ENGINE_IDS,
           (False, "Erro SNMPv3: O LUMAK não reconheceu o identificador de motor SNMP."), DISCOVERY_AND_GET),
    judged("report=1.3.6.1.4.1.99.1.0",
           (False, "Erro SNMPv3: O LUMAK enviou um relatório inesperado (1.3.6.1.4.1.99.1.0)."), DISCOVERY_AND_GET),
    # Discarded replies do not decide: the right one that follows does.
    judged("stray-then-right", (True, "12345"), DISCOVERY_AND_GET),
])
def test_scripted_replies(sandbox, target, scenario, expected, requests):
    responder = start_responder(sandbox, scenario)
    assert probe(target) == expected
    assert_tries(responder, requests)


@JUDGING
def test_the_clock_from_the_report_is_used(sandbox, target):
    responder = start_responder(sandbox, "clock-from-report")
    probe(target)
    first, second = [entry for entry in responder.received() if entry["kind"] == "get"]
    assert (first["boots"], first["time"]) == (0, 0)
    assert second["boots"] == 7 and 1000 <= second["time"] <= 1010
