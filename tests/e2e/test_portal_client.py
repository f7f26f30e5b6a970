"""get_api_response against a stand-in portal in a sandbox: the verdict for each
kind of reply, no reply when there is none to be had (within 30 seconds, and
within a few MiB), and the query exactly as the portal received it."""

import os
import subprocess
import sys
import time
import urllib.parse

import pytest

from peers.portal import (CLOSE, HANG, PORTAL_ADDRESS, PORTAL_HOST, SERVER_API, TRICKLE, filler,
                          start_portal)
from sandbox import Sandbox

NO_REPLY = (False, "Erro: Falha na comunicação com a API.".encode())
PORTAL_PATH = urllib.parse.urlsplit(SERVER_API).path
DATE_TIME = SERVER_API + "getDateTime"
BODY_LIMIT = 4 * 1024 * 1024


def network_check(box, *arguments, timeout=30):
    run = box.run([os.environ["NETWORK_CHECK"], *arguments], capture_output=True, timeout=timeout, check=True)
    assert run.stderr == b""
    verdict, _, content = run.stdout.partition(b"\n")
    return verdict == b"true", content


def ask(box, url, timeout=30):
    """get_api_response(url) as (success, content bytes)."""
    return network_check(box, "api", url, timeout=timeout)


@pytest.fixture
def box(tmp_path):
    with Sandbox(tmp_path / "sandbox", hosts={PORTAL_HOST: PORTAL_ADDRESS}) as sandbox:
        yield sandbox


@pytest.mark.parametrize("reply, expected", [
    ((200, ""), (True, b"")),
    ((200, "true"), (True, b"true")),
    ((200, "true\n"), (True, b"true\n")),
    ((200, "Versão 3 ✅"), (True, "Versão 3 ✅".encode())),
    ((204, ""), (False, b"")),
    ((404, "Página não encontrada"), (False, "Página não encontrada".encode())),
    ((500, "Internal Server Error"), (False, b"Internal Server Error")),
    ((500, ""), (False, b"")),
    (filler(BODY_LIMIT), (True, b"x" * BODY_LIMIT)),
    (filler(BODY_LIMIT + 1), NO_REPLY),
    (filler(BODY_LIMIT + 1, status=404), NO_REPLY),
    (CLOSE, NO_REPLY),
], ids=["200 empty", "200 true", "200 true LF", "200 UTF-8", "204", "404", "500", "500 empty",
        "body at the bound", "body over the bound", "404 over the bound", "closed without reply"])
def test_a_reply_gives_its_verdict(box, reply, expected):
    portal = start_portal(box, {"getDateTime": [reply]})
    assert ask(box, DATE_TIME) == expected
    # One request, whose query ends with the action: no item of the client's own.
    assert portal.requests() == [PORTAL_PATH + "?Action=getDateTime"]


@pytest.mark.parametrize("url", [
    DATE_TIME,  # the host resolves, but nothing listens: refused
    "http://nowhere.test/PortalQuarvel/portal.php?Action=getDateTime",
])
def test_no_portal_is_no_reply(box, url):
    assert ask(box, url) == NO_REPLY


@pytest.mark.parametrize("url", [
    "https://" + PORTAL_HOST + PORTAL_PATH + "?Action=getDateTime",
    DATE_TIME + "&SerialNum=A B",
    DATE_TIME + "&SerialNum=A\r\nX-Injected: 1",
    DATE_TIME + "&SerialNum=Série",
    "http://" + PORTAL_HOST + ":0/",
    "http://user@" + PORTAL_HOST + "/",
])
def test_a_url_the_client_refuses_sends_nothing(box, url):
    portal = start_portal(box, {"getDateTime": [(200, "")]})
    assert ask(box, url) == NO_REPLY
    assert portal.requests() == []


def test_a_portal_on_another_address_and_port(box):
    portal = start_portal(box, {"getDateTime": [(200, "ok")]}, address="::1", port=8080)
    assert ask(box, "http://[::1]:8080/p?Action=getDateTime#not-sent") == (True, b"ok")
    assert portal.requests() == ["/p?Action=getDateTime"]


@pytest.mark.parametrize("serial, in_query", [
    ("AB12cd34", "AB12cd34"),
    ("1234-5678.9_x~", "1234-5678.9_x~"),
    ("A&Action=x#y z\r\nGET / HTTP/1.1", "A%26Action%3Dx%23y%20z%0D%0AGET%20%2F%20HTTP%2F1.1"),
    ("Série+1%", "S%C3%A9rie%2B1%25"),
])
def test_the_serial_arrives_as_one_query_value(box, serial, in_query):
    portal = start_portal(box, {"checkShutdownConcentrator": [(200, "false")]})
    assert network_check(box, "encode", serial) == (True, in_query.encode())
    url = SERVER_API + "checkShutdownConcentrator&SerialNum=" + in_query + "&Version=3.0.0"
    assert ask(box, url) == (True, b"false")

    [target] = portal.requests()
    assert target == PORTAL_PATH + "?Action=checkShutdownConcentrator&SerialNum=" + in_query + "&Version=3.0.0"
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query, keep_blank_values=True)
    assert query == {"Action": ["checkShutdownConcentrator"], "SerialNum": [serial], "Version": ["3.0.0"]}


SILENT_DNS = """
import socket, sys
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind(("127.0.0.1", 53))
print("listening", flush=True)
while True:
    server.recv(512)
"""


def silence_name_lookups(box, tmp_path):
    """Name servers that never answer, and a resolver that waits 30 s for each
    of two attempts: a lookup that outlasts the deadline by far."""
    resolv = tmp_path / "slow-resolv.conf"
    resolv.write_text("nameserver 127.0.0.1\noptions timeout:30 attempts:2\n")
    box.run(["mount", "--bind", resolv, "/etc/resolv.conf"], check=True)
    dns = box.start_peer([sys.executable, "-c", SILENT_DNS], stdout=subprocess.PIPE, text=True)
    assert dns.stdout.readline().strip() == "listening"


@pytest.mark.slow
@pytest.mark.parametrize("stall", ["reply never starts", "reply never ends", "lookup never ends"])
def test_an_exchange_past_30_seconds_is_no_reply(box, tmp_path, stall):
    url = DATE_TIME
    if stall == "lookup never ends":
        silence_name_lookups(box, tmp_path)
        url = "http://silent.test/"
    else:
        start_portal(box, {"getDateTime": [HANG if stall == "reply never starts" else TRICKLE]})
    start = time.monotonic()
    assert ask(box, url, timeout=90) == NO_REPLY
    assert 29.5 <= time.monotonic() - start < 33
