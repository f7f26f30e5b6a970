"""get_api_response against a stand-in portal in a sandbox, through each
system's build of network_check (Boost.Asio over the system's sockets): the
verdict for each kind of reply, no reply when there is none to be had (within
a few MiB), interim replies passed over, and the query exactly as the portal received it. (Its time
limit: test_portal_deadline.py.)"""

import urllib.parse

import pytest

from peers.portal import CLOSE, ENDLESS_INTERIM, PORTAL_HOST, SERVER_API, filler, interim, start_portal
from targets import shared_rule
from texts import API_FAILED

NO_REPLY = (False, API_FAILED.rstrip("\n").encode())
PORTAL_PATH = urllib.parse.urlsplit(SERVER_API).path
DATE_TIME = SERVER_API + "getDateTime"
BODY_LIMIT = 4 * 1024 * 1024
VERDICT = shared_rule("the verdict of a reply's status", "the other statuses and bodies")
REFUSED_URL = shared_rule("the check of the URL, before anything is sent,", "the URLs of the other tests here")
ENCODING = shared_rule("the serial's encoding", "the case 'UTF-8, plus, percent, blank and ampersand'")


def ask(target, url, timeout=30):
    """get_api_response(url) as (success, content bytes)."""
    return target.network_check("api", url, timeout=timeout)[:2]


@pytest.mark.parametrize("reply, expected", [
    ((200, ""), (True, b"")),
    pytest.param((200, "true"), (True, b"true"), marks=VERDICT),
    ((200, "true\n"), (True, b"true\n")),
    ((200, "Versão 3 ✅"), (True, "Versão 3 ✅".encode())),
    ((204, ""), (False, b"")),
    ((404, "Página não encontrada"), (False, "Página não encontrada".encode())),
    pytest.param((500, "Internal Server Error"), (False, b"Internal Server Error"), marks=VERDICT),
    ((500, ""), (False, b"")),
    (filler(BODY_LIMIT), (True, b"x" * BODY_LIMIT)),
    (filler(BODY_LIMIT + 1), NO_REPLY),
    (filler(BODY_LIMIT + 1, status=404), NO_REPLY),
    (CLOSE, NO_REPLY),
    # 101 ends HTTP on the connection: a final reply, whose status is not 200.
    ((101, ""), (False, b"")),
    # Interim replies (1xx but 101) are passed over: the final reply is the verdict.
    (interim([100], (200, "true")), (True, b"true")),
    (interim([103], (200, "false")), (True, b"false")),
    (interim([100, 103, 100, 103], (200, "true")), (True, b"true")),
    (interim([103, 100, 103], (200, "false"), apart=True), (True, b"false")),
    (interim([100, 103], (500, "Serviço indisponível")), (False, "Serviço indisponível".encode())),
    (interim([100], (101, "")), (False, b"")),
    (interim([103, 103, 103], (200, "true"), padding=2000), (True, b"true")),
    # Each header alone is within 8 KiB, all of them together are not.
    (interim([103, 103, 103, 103], (200, "true"), padding=2000), NO_REPLY),
], ids=["200 empty", "200 true", "200 true LF", "200 UTF-8", "204", "404", "500", "500 empty",
        "body at the bound", "body over the bound", "404 over the bound", "closed without reply",
        "101", "100 then 200", "103 then 200", "several interim then 200", "interim apart then 200",
        "interim then 500", "100 then 101", "interim headers within the bound", "interim headers over the bound"])
def test_a_reply_gives_its_verdict(sandbox, target, reply, expected):
    portal = start_portal(sandbox, {"getDateTime": [reply]})
    assert ask(target, DATE_TIME) == expected
    # One request, whose query ends with the action: no item of the client's own.
    assert portal.requests() == [PORTAL_PATH + "?Action=getDateTime"]


def test_interim_replies_without_end_are_no_reply_once_their_headers_fill_the_bound(sandbox, target):
    start_portal(sandbox, {"getDateTime": [ENDLESS_INTERIM]})
    success, content, seconds = target.network_check("api", DATE_TIME)
    assert (success, content) == NO_REPLY
    # The bound on the headers ends it, long before the deadline.
    assert seconds < 5 + target.start_allowance


@pytest.mark.parametrize("url", [
    DATE_TIME,  # the host resolves, but nothing listens: refused
    "http://nowhere.test/PortalQuarvel/portal.php?Action=getDateTime",
], ids=["refused", "no such name"])
def test_no_portal_is_no_reply(target, url):
    assert ask(target, url) == NO_REPLY


@pytest.mark.parametrize("url", [
    "https://" + PORTAL_HOST + PORTAL_PATH + "?Action=getDateTime",
    DATE_TIME + "&SerialNum=A B",
    DATE_TIME + "&SerialNum=A\r\nX-Injected: 1",
    DATE_TIME + "&SerialNum=Série",
    "http://" + PORTAL_HOST + ":0/",
    "http://user@" + PORTAL_HOST + "/",
], ids=["https", "a blank", "a line break", "not ASCII", "port 0", "a user"])
@REFUSED_URL
def test_a_url_the_client_refuses_sends_nothing(sandbox, target, url):
    portal = start_portal(sandbox, {"getDateTime": [(200, "")]})
    assert ask(target, url) == NO_REPLY
    assert portal.requests() == []


def test_a_portal_on_another_address_and_port(sandbox, target):
    portal = start_portal(sandbox, {"getDateTime": [(200, "ok")]}, address="::1", port=8080)
    assert ask(target, "http://[::1]:8080/p?Action=getDateTime#not-sent") == (True, b"ok")
    assert portal.requests() == ["/p?Action=getDateTime"]


@pytest.mark.parametrize("serial, in_query", [
    pytest.param("AB12cd34", "AB12cd34", marks=ENCODING),
    pytest.param("1234-5678.9_x~", "1234-5678.9_x~", marks=ENCODING),
    pytest.param("A&Action=x#y z\r\nGET / HTTP/1.1", "A%26Action%3Dx%23y%20z%0D%0AGET%20%2F%20HTTP%2F1.1",
                 marks=ENCODING),
    pytest.param("Série+1%", "S%C3%A9rie%2B1%25", marks=ENCODING),
    ("Série+1% &x", "S%C3%A9rie%2B1%25%20%26x"),
], ids=["letters and digits", "unreserved marks", "query and request line", "UTF-8, plus and percent",
        "UTF-8, plus, percent, blank and ampersand"])
def test_the_serial_arrives_as_one_query_value(sandbox, target, serial, in_query):
    portal = start_portal(sandbox, {"checkShutdownConcentrator": [(200, "false")]})
    assert target.network_check("encode", serial)[:2] == (True, in_query.encode())
    url = SERVER_API + "checkShutdownConcentrator&SerialNum=" + in_query + "&Version=3.0.0"
    assert ask(target, url) == (True, b"false")

    [request] = portal.requests()
    assert request == PORTAL_PATH + "?Action=checkShutdownConcentrator&SerialNum=" + in_query + "&Version=3.0.0"
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(request).query, keep_blank_values=True)
    assert query == {"Action": ["checkShutdownConcentrator"], "SerialNum": [serial], "Version": ["3.0.0"]}
