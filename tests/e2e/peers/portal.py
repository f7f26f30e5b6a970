"""Stand-in for the maker's web portal: a small HTTP/1.1 server with scripted
replies, run inside a test's sandbox.

    portal = start_portal(sandbox, {"getDateTime": [(200, "2024-01-01 12:00:00")],
                                    "checkShutdownConcentrator": [HANG]})
    ...
    portal.requests()   # the target of every GET, exactly as it came on the request line

Replies are chosen by the value of the query's `Action` item. Each action has a
list of replies, used one after the other for successive requests; the last one
repeats. A reply is one of:
    (status, body)  a reply with that status and body (bytes, or text sent as
                    UTF-8); 1xx, 204 and 304 carry no body, so theirs must be empty
    interim(statuses, final, apart=False, padding=0)
                    an interim reply of each status (1xx; a 103 carries a Link
                    field), then `final`, a (status, body); all in one write,
                    or with `apart` each in a write of its own, a tenth of a
                    second apart; with `padding`, each interim reply also
                    carries a field of that many bytes
    ENDLESS_INTERIM "100 Continue" again and again, as fast as the client reads
    SLOW_INTERIM    "100 Continue" once a second, without end
    filler(size)    status 200 and a body of `size` bytes, for bodies too large
                    to write into the script
    HANG            accept the request and never answer (the connection stays
                    open until the client closes it)
    CLOSE           close the connection without any reply
    TRICKLE         status 200 and a body of 1000 bytes announced, then sent
                    one byte a second: a reply that is always on its way
A request whose action has no script gets 404 and the body "no reply scripted".

The same file is the server program: `python3 portal.py ADDRESS PORT SCRIPT LOG`.
"""

import json
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

# The portal's host as the installer has it built in (the default of the CMake
# cache variable PORTAL_HOST), and the address that a sandbox maps it to:
# Sandbox(folder, hosts={PORTAL_HOST: PORTAL_ADDRESS}).
PORTAL_HOST = "www.quarvel.com.br"
PORTAL_ADDRESS = "127.0.0.10"
# The installer's `server_api` setting: an action's name follows directly.
SERVER_API = f"http://{PORTAL_HOST}/PortalQuarvel/portal.php?Action="

HANG = "hang"
CLOSE = "close"
TRICKLE = "trickle"
ENDLESS_INTERIM = "endless-interim"
SLOW_INTERIM = "slow-interim"
SPECIAL = (HANG, CLOSE, TRICKLE, ENDLESS_INTERIM, SLOW_INTERIM)


def _bodiless(status):
    """Whether a reply of `status` carries no body (RFC 9110, 6.4.1)."""
    return 100 <= status <= 199 or status in (204, 304)


def filler(size, status=200):
    """A reply of `status` whose body is `size` bytes of "x"."""
    return {"status": status, "size": size}


def interim(statuses, final, apart=False, padding=0):
    """Interim replies of `statuses`, then the reply `final` (status, body)."""
    if not all(100 <= status <= 199 for status in statuses):
        raise ValueError("an interim reply's status is 1xx")
    return {**_scripted(final), "interim": list(statuses), "apart": apart, "padding": padding}


def _scripted(reply):
    """One reply in the form the server program reads."""
    if reply in SPECIAL:
        return {"special": reply}
    if isinstance(reply, dict):
        return reply
    status, body = reply
    if _bodiless(status) and body:
        raise ValueError(f"a {status} reply carries no body")
    # JSON holds text: the body's bytes (text goes as UTF-8) travel one per character.
    octets = body.encode() if isinstance(body, str) else body
    return {"status": status, "body": octets.decode("latin-1")}


class Portal:
    """A started portal: where it listens and what it was asked."""

    def __init__(self, process, address, port, log):
        self.process = process
        self.address = address
        self.port = port
        self._log = log

    def requests(self):
        """The target of every GET so far, in order, as it stood on the request line."""
        if not self._log.exists():
            return []
        return [json.loads(line) for line in self._log.read_text().splitlines()]


def start_portal(sandbox, replies, address=PORTAL_ADDRESS, port=80):
    """Starts the portal inside `sandbox` with `replies` (action name -> list of
    replies) and returns once it listens."""
    folder = sandbox.folder / f"portal-{address}-{port}"
    folder.mkdir(parents=True)
    script = folder / "replies.json"
    script.write_text(json.dumps({action: [_scripted(r) for r in rs] for action, rs in replies.items()}))
    log = folder / "requests.jsonl"
    process = sandbox.start_peer([sys.executable, __file__, address, str(port), script, log],
                                 stdout=subprocess.PIPE, text=True)
    if process.stdout.readline().strip() != "listening":
        raise RuntimeError(f"the portal did not start at {address}:{port}")
    return Portal(process, address, port, log)


# The server program.

class _Script:
    """The scripted replies and how far each action has got through its list."""

    def __init__(self, replies):
        self._replies = replies
        self._used = {}
        self._lock = threading.Lock()

    def next_reply(self, action):
        with self._lock:
            replies = self._replies.get(action)
            if not replies:
                return {"status": 404, "body": "no reply scripted"}
            index = self._used.get(action, 0)
            self._used[action] = index + 1
            return replies[min(index, len(replies) - 1)]


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    script = None
    log = None
    log_lock = threading.Lock()

    def do_GET(self):
        # The target from the raw request line: self.path may already be tidied.
        target = self.raw_requestline.decode("latin-1").rstrip("\r\n").split(" ")[1]
        with self.log_lock, open(self.log, "a") as log:
            log.write(json.dumps(target) + "\n")

        query = urllib.parse.urlsplit(target).query
        action = urllib.parse.parse_qs(query).get("Action", [""])[0]
        reply = self.script.next_reply(action)
        special = reply.get("special")
        if special == HANG:
            self._wait_for_client_to_close()
        elif special == CLOSE:
            self.close_connection = True
        elif special == TRICKLE:
            self._trickle()
        elif special in (ENDLESS_INTERIM, SLOW_INTERIM):
            self._endless_interim(1 if special == SLOW_INTERIM else 0)
        else:
            self._send(reply)

    def _status_line(self, status):
        return f"HTTP/1.1 {status} {self.responses.get(status, ('Reply',))[0]}\r\n"

    def _interim_reply(self, status, padding):
        head = self._status_line(status)
        if status == 103:
            head += "Link: </estilo.css>; rel=preload; as=style\r\n"
        if padding:
            head += f"X-Padding: {'p' * padding}\r\n"
        return (head + "\r\n").encode()

    def _send(self, reply):
        status = reply["status"]
        body = b"x" * reply["size"] if "size" in reply else reply["body"].encode("latin-1")
        head = self._status_line(status)
        if _bodiless(status):
            body = b""
        else:
            head += f"Content-Type: text/plain\r\nContent-Length: {len(body)}\r\n"
        writes = [self._interim_reply(s, reply.get("padding", 0)) for s in reply.get("interim", [])]
        writes.append(head.encode() + b"\r\n" + body)
        if not reply.get("apart"):
            # Header and body in one write, so that the client gets them together.
            writes = [b"".join(writes)]
        try:
            for number, data in enumerate(writes):
                if number:
                    time.sleep(0.1)
                self.wfile.write(data)
        except OSError:
            self.close_connection = True  # the client gave up on the reply

    def _endless_interim(self, gap):
        self.close_connection = True
        try:
            while True:
                self.wfile.write(self._interim_reply(100, 0))
                time.sleep(gap)
        except OSError:
            pass

    def _trickle(self):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Length", "1000")
        self.end_headers()
        try:
            for _ in range(1000):
                self.wfile.write(b"x")
                time.sleep(1)
        except OSError:
            pass

    def _wait_for_client_to_close(self):
        self.close_connection = True
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass

    def log_message(self, *args):
        pass


def _serve(address, port, script_path, log_path):
    _Handler.script = _Script(json.loads(Path(script_path).read_text()))
    _Handler.log = log_path
    server_class = ThreadingHTTPServer
    if ":" in address:
        server_class = type("Server6", (ThreadingHTTPServer,), {"address_family": socket.AF_INET6})
    server = server_class((address, int(port)), _Handler)
    server.daemon_threads = True
    print("listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    _serve(*sys.argv[1:5])
