"""The Windows build's network checks under wine (Boost.Asio's Windows
backend, wine's Winsock), run through the Windows build of network_check
inside a sandbox, against the same stand-in peers as on Linux."""

import urllib.parse

import pytest

from peers.concentrator import CONCENTRATOR_ADDRESS, start_concentrator
from peers.lumak import start_lumak
from peers.portal import CLOSE, PORTAL_ADDRESS, PORTAL_HOST, SERVER_API, start_portal
from sandbox import Sandbox

pytest_plugins = ["wine"]

NO_REPLY = (False, "Erro: Falha na comunicação com a API.".encode())
PORTAL_PATH = urllib.parse.urlsplit(SERVER_API).path
DATE_TIME = SERVER_API + "getDateTime"
PORT = 5000
LUMAK_ADDRESS = "127.0.0.20"
SNMP_FAILED = "Erro SNMPv3: "


@pytest.fixture
def box(tmp_path):
    hosts = {PORTAL_HOST: PORTAL_ADDRESS, "concentrator.test": CONCENTRATOR_ADDRESS, "lumak.test": LUMAK_ADDRESS}
    with Sandbox(tmp_path / "sandbox", hosts=hosts) as sandbox:
        yield sandbox


@pytest.fixture
def network_check(box, start_wine, windows_helper):
    """Runs the Windows network_check under wine in the sandbox: (verdict, content bytes)."""
    wine = start_wine(box)
    program = windows_helper("network_check")

    def check(*arguments):
        run = wine.run([program, *arguments], capture_output=True, timeout=60)
        assert run.returncode == 0, run.stderr
        assert run.stderr == b""
        verdict, _, content = run.stdout.partition(b"\n")
        return verdict == b"true", content
    return check


@pytest.mark.parametrize("reply, expected", [
    ((200, ""), (True, b"")),
    ((200, "true\n"), (True, b"true\n")),
    ((200, "Versão 3 ✅"), (True, "Versão 3 ✅".encode())),
    ((204, ""), (False, b"")),
    ((404, "Página não encontrada"), (False, "Página não encontrada".encode())),
    ((500, ""), (False, b"")),
    (CLOSE, NO_REPLY),
], ids=["200 empty", "200 true LF", "200 UTF-8", "204", "404", "500 empty", "closed without reply"])
def test_the_portal_client_gives_each_reply_its_verdict(box, network_check, reply, expected):
    portal = start_portal(box, {"getDateTime": [reply]})
    assert network_check("api", DATE_TIME) == expected
    assert portal.requests() == [PORTAL_PATH + "?Action=getDateTime"]


@pytest.mark.parametrize("url", [
    DATE_TIME,  # the name resolves, but nothing listens: refused
    "http://nowhere.test/PortalQuarvel/portal.php?Action=getDateTime",
])
def test_no_portal_is_no_reply(box, network_check, url):
    assert network_check("api", url) == NO_REPLY


def test_the_serial_arrives_as_one_query_value(box, network_check):
    serial = "Série+1% &x"
    portal = start_portal(box, {"checkShutdownConcentrator": [(200, "false")]})
    verdict, encoded = network_check("encode", serial)
    assert encoded == b"S%C3%A9rie%2B1%25%20%26x"
    url = SERVER_API + "checkShutdownConcentrator&SerialNum=" + encoded.decode() + "&Version=3.0.0"
    assert network_check("api", url) == (True, b"false")
    [target] = portal.requests()
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query, keep_blank_values=True)
    assert query == {"Action": ["checkShutdownConcentrator"], "SerialNum": [serial], "Version": ["3.0.0"]}


@pytest.mark.parametrize("address, listen_at", [
    (CONCENTRATOR_ADDRESS, CONCENTRATOR_ADDRESS),
    ("concentrator.test", CONCENTRATOR_ADDRESS),
    ("::1", "::1"),
])
def test_the_tcp_probe_opens_and_closes_one_connection(box, network_check, address, listen_at):
    concentrator = start_concentrator(box, address=listen_at, port=PORT)
    assert network_check("tcp", address, str(PORT)) == (True, b"")
    assert concentrator.connections() == [{"bytes": 0, "closed": True}]


@pytest.mark.parametrize("address, port", [
    (CONCENTRATOR_ADDRESS, "5001"),  # refused
    ("nowhere.test", "5000"),        # no such name
    (CONCENTRATOR_ADDRESS, "abc"),
    (CONCENTRATOR_ADDRESS, "0"),
    (CONCENTRATOR_ADDRESS, "65536"),
    (CONCENTRATOR_ADDRESS, "70536"),
])
def test_the_tcp_probe_fails_without_a_connection(box, network_check, address, port):
    concentrator = start_concentrator(box, port=PORT)
    assert network_check("tcp", address, port) == (False, b"")
    assert concentrator.connections(settle=0) == []


@pytest.mark.parametrize("serial, password, expected", [
    ("12345", "maplesyrup", "12345"),
    ("", "maplesyrup", ""),
    (None, "maplesyrup", "noSuchObject"),
    # Exactly 8 characters, counted as characters: "senhação" is 10 octets.
    ("12345", "senhação", "12345"),
])
def test_the_snmp_probe_reads_the_identification_from_snmpd(box, network_check, serial, password, expected):
    start_lumak(box, address=LUMAK_ADDRESS, password=password, serial=serial)
    assert network_check("snmp", LUMAK_ADDRESS, "monitor", password) == (True, expected.encode())


def test_the_snmp_probe_resolves_a_name(box, network_check):
    start_lumak(box, address=LUMAK_ADDRESS)
    assert network_check("snmp", "lumak.test", "monitor", "maplesyrup") == (True, b"12345")


@pytest.mark.parametrize("address, user, password, expected", [
    (LUMAK_ADDRESS, "monitor", "maplesyrupX", "Falha na autenticação: senha SNMPv3 incorreta."),
    (LUMAK_ADDRESS, "stranger", "maplesyrup", "Usuário SNMPv3 desconhecido pelo LUMAK."),
    (LUMAK_ADDRESS, "monitor", "senhaçã", "A senha SNMPv3 precisa ter pelo menos 8 caracteres."),
    ("nowhere.test", "monitor", "maplesyrup", "Não foi possível resolver o endereço 'nowhere.test' para IPv4."),
    # No agent there: six tries of a second each.
    ("127.0.0.40", "monitor", "maplesyrup", "Tempo esgotado: o LUMAK não respondeu."),
], ids=["wrong password", "unknown user", "7 characters", "no such name", "no agent"])
def test_the_snmp_probe_reports_each_refusal(box, network_check, address, user, password, expected):
    start_lumak(box, address=LUMAK_ADDRESS)
    assert network_check("snmp", address, user, password) == (False, (SNMP_FAILED + expected).encode())
