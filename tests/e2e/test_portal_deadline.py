"""get_api_response's time limit, on each system: an exchange that stalls
anywhere (the name lookup, the reply's start, the reply's end, interim replies
that never give way to a final one) is no reply after 30 seconds."""

import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from peers.portal import HANG, SERVER_API, SLOW_INTERIM, TRICKLE, start_portal
from texts import API_FAILED

NO_REPLY = (False, API_FAILED.rstrip("\n").encode())

SILENT_DNS = """
import socket, sys
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind(("127.0.0.1", 53))
print("listening", flush=True)
while True:
    server.recv(512)
"""


def silence_name_lookups(box):
    """Name servers that never answer, and a resolver that waits 30 s for each
    of two attempts: a lookup that outlasts the deadline by far."""
    resolv = box.folder / "slow-resolv.conf"
    resolv.write_text("nameserver 127.0.0.1\noptions timeout:30 attempts:2\n")
    box.run(["mount", "--bind", resolv, "/etc/resolv.conf"], check=True)
    dns = box.start_peer([sys.executable, "-c", SILENT_DNS], stdout=subprocess.PIPE, text=True)
    assert dns.stdout.readline().strip() == "listening"


def stalled(target, stall):
    """The portal's URL in `target`'s sandbox, arranged so that `stall` happens."""
    if stall == "lookup never ends":
        silence_name_lookups(target.sandbox)
        return "http://silent.test/"
    replies = {"reply never starts": HANG, "reply never ends": TRICKLE, "interim replies never end": SLOW_INTERIM}
    start_portal(target.sandbox, {"getDateTime": [replies[stall]]})
    return SERVER_API + "getDateTime"


def timed_ask(target, url):
    """get_api_response(url) as (success, content bytes), and the seconds it took."""
    started = time.monotonic()
    success, content, _ = target.network_check("api", url, timeout=90)
    return (success, content), time.monotonic() - started


@pytest.mark.slow
def test_an_exchange_past_30_seconds_is_no_reply(target):
    """Each stall in a sandbox of its own, and all at once, so that the
    30 seconds are waited out once."""
    stalls = ["reply never starts", "reply never ends", "interim replies never end", "lookup never ends"]
    boxes = dict(zip(stalls, [target] + [target.in_new_sandbox() for _ in stalls[1:]]))
    urls = {stall: stalled(boxes[stall], stall) for stall in stalls}
    with ThreadPoolExecutor(len(stalls)) as pool:
        asked = dict(zip(stalls, pool.map(lambda stall: timed_ask(boxes[stall], urls[stall]), stalls)))
    for stall, (reply, seconds) in asked.items():
        assert reply == NO_REPLY, stall
        assert 29.5 <= seconds < 33 + target.start_allowance, stall
