"""The SNMPv3 probe of the LUMAK (test_snmp_communication), run inside a sandbox
through network_check: against net-snmp's snmpd as the LUMAK, and against a
scripted responder for the replies that snmpd will not give."""

import os
import time

import pytest

from peers import snmp_wire
from sandbox import Sandbox
from peers.lumak import start_lumak
from peers.snmp_responder import start_responder

SHORT_PASSWORD = "Erro SNMPv3: A senha SNMPv3 precisa ter pelo menos 8 caracteres."
TIME_OUT = "Erro SNMPv3: Tempo esgotado: o LUMAK não respondeu."


def discarded(reason):
    return f"Erro SNMPv3: Tempo esgotado: nenhuma resposta válida do LUMAK (a última recebida {reason})."


@pytest.fixture(scope="session")
def network_check():
    path = os.environ.get("NETWORK_CHECK")
    if not path:
        pytest.fail("NETWORK_CHECK must name the built network_check (ctest sets it)")
    return path


@pytest.fixture
def probe(sandbox, network_check):
    """Runs the probe inside the sandbox: (success, content, seconds taken)."""
    def run(address, user="monitor", password="maplesyrup"):
        started = time.monotonic()
        done = sandbox.run([network_check, "snmp", address, user, password], capture_output=True, timeout=60)
        elapsed = time.monotonic() - started
        assert done.returncode == 0, done.stderr
        assert done.stderr == b""
        verdict, _, content = done.stdout.decode().partition("\n")
        return verdict == "true", content, elapsed
    return run


@pytest.mark.parametrize("serial, password, expected", [
    ("12345", "maplesyrup", "12345"),
    ("", "maplesyrup", ""),
    (None, "maplesyrup", "noSuchObject"),
    ("Nº 42", "maplesyrup", "Nº 42"),
    # Exactly 8 characters pass, counted as characters: "senhação" is 10 octets.
    ("12345", "12345678", "12345"),
    ("12345", "senhação", "12345"),
    ("12345", "with blanks inside", "12345"),
])
def test_reads_the_identification_from_snmpd(sandbox, probe, serial, password, expected):
    start_lumak(sandbox, password=password, serial=serial)
    assert probe("127.0.0.20", password=password)[:2] == (True, expected)


def test_a_name_resolves_to_the_lumak(tmp_path, network_check):
    with Sandbox(tmp_path / "sandbox", hosts={"lumak.example": "127.0.0.20"}) as box:
        start_lumak(box)
        done = box.run([network_check, "snmp", "lumak.example", "monitor", "maplesyrup"], capture_output=True)
    assert done.stdout == b"true\n12345"


@pytest.mark.parametrize("user, password, expected", [
    ("monitor", "maplesyrupX", "Erro SNMPv3: Falha na autenticação: senha SNMPv3 incorreta."),
    ("stranger", "maplesyrup", "Erro SNMPv3: Usuário SNMPv3 desconhecido pelo LUMAK."),
])
def test_snmpd_refuses_wrong_credentials(sandbox, probe, user, password, expected):
    start_lumak(sandbox)
    assert probe("127.0.0.20", user=user, password=password)[:2] == (False, expected)


@pytest.mark.parametrize("address, password", [
    ("127.0.0.30", "1234567"),
    # 7 characters in 9 octets.
    ("127.0.0.30", "senhaçã"),
    # The address is not even looked at.
    ("no-such-lumak.invalid", "1234567"),
    ("::1", "short"),
])
def test_a_short_password_sends_nothing(sandbox, probe, address, password):
    responder = start_responder(sandbox, "serial")
    success, content, elapsed = probe(address, password=password)
    assert (success, content) == (False, SHORT_PASSWORD)
    assert elapsed < 1
    assert responder.received() == []


@pytest.mark.parametrize("address, expected", [
    ("no-such-lumak.invalid", "Não foi possível resolver o endereço 'no-such-lumak.invalid' para IPv4."),
    ("999.0.0.1", "Não foi possível resolver o endereço '999.0.0.1' para IPv4."),
    ("127.0.0.1:161", "Não foi possível resolver o endereço '127.0.0.1:161' para IPv4."),
    # IPv4 only.
    ("::1", "Não foi possível resolver o endereço '::1' para IPv4."),
    # Resolves, but the system will not send to it.
    ("255.255.255.255", "Não foi possível enviar a requisição para '255.255.255.255'."),
])
def test_an_unusable_address_is_an_error_indication(probe, address, expected):
    assert probe(address)[:2] == (False, "Erro SNMPv3: " + expected)


def test_a_port_without_agent_times_out(probe):
    success, content, elapsed = probe("127.0.0.40")
    assert (success, content) == (False, TIME_OUT)
    # One second for each of the six tries.
    assert 5.9 < elapsed < 9


DISCOVERY_AND_GET = ["discovery", "get"]
SIX_GETS = ["discovery"] + ["get"] * 6


@pytest.mark.parametrize("scenario, expected, requests", [
    ("serial", (True, "12345"), DISCOVERY_AND_GET),
    ("error-status=5", (False, "Erro SNMPv3: genErr"), DISCOVERY_AND_GET),
    ("error-status=16", (False, "Erro SNMPv3: authorizationError"), DISCOVERY_AND_GET),
    ("error-status=18", (False, "Erro SNMPv3: inconsistentName"), DISCOVERY_AND_GET),
    ("error-status=19", (False, "Erro SNMPv3: error-status desconhecido (19)"), DISCOVERY_AND_GET),
    ("no-bindings", (True, ""), DISCOVERY_AND_GET),
    # The authenticated notInTimeWindow report sets the clock, and the GET goes once more.
    ("clock-from-report", (True, "12345"), ["discovery", "get", "get"]),
    ("always-out-of-time", (False, "Erro SNMPv3: O relógio do LUMAK continua fora da janela de tempo."),
     ["discovery", "get", "get"]),
    ("report=" + snmp_wire.UNSUPPORTED_SECURITY_LEVELS,
     (False, "Erro SNMPv3: O LUMAK não aceita autenticação sem privacidade para este usuário."), DISCOVERY_AND_GET),
    ("report=" + snmp_wire.UNKNOWN_ENGINE_IDS,
     (False, "Erro SNMPv3: O LUMAK não reconheceu o identificador de motor SNMP."), DISCOVERY_AND_GET),
    ("report=1.3.6.1.4.1.99.1.0",
     (False, "Erro SNMPv3: O LUMAK enviou um relatório inesperado (1.3.6.1.4.1.99.1.0)."), DISCOVERY_AND_GET),
    # Discarded replies do not decide: the right one that follows does.
    ("stray-then-right", (True, "12345"), DISCOVERY_AND_GET),
    # Discarded replies only: the time-out names why the last one was.
    ("wrong-digest", (False, discarded("não pôde ser autenticada")), SIX_GETS),
    ("garbage", (False, discarded("não pôde ser decodificada")), SIX_GETS),
    ("stale-response", (False, discarded("estava fora da janela de tempo")), SIX_GETS),
    ("other-address", (False, discarded("veio de outro endereço")), ["discovery"] * 6),
    ("silent", (False, TIME_OUT), ["discovery"] * 6),
])
def test_scripted_replies(sandbox, probe, scenario, expected, requests):
    responder = start_responder(sandbox, scenario)
    assert probe("127.0.0.30")[:2] == expected
    received = responder.received()
    assert [entry["kind"] for entry in received] == requests
    # Every try is a message of its own, and every GET it sent was authentic.
    assert len({entry["msg_id"] for entry in received}) == len(received)
    assert all(entry["authentic"] and entry["bindings"] == ["1.3.6.1.2.1.33.1.1.5.0"]
               for entry in received if entry["kind"] == "get")


def test_the_clock_from_the_report_is_used(sandbox, probe):
    responder = start_responder(sandbox, "clock-from-report")
    probe("127.0.0.30")
    first, second = [entry for entry in responder.received() if entry["kind"] == "get"]
    assert (first["boots"], first["time"]) == (0, 0)
    assert second["boots"] == 7 and 1000 <= second["time"] <= 1010
