"""Stand-in for the concentrator's service: a TCP listener, run inside a test's
sandbox, that accepts every connection and records how many bytes came on it
before the client closed it. It never sends anything.

    concentrator = start_concentrator(sandbox, port=5000)
    ...
    concentrator.connections()   # [{"bytes": 0, "closed": True}] after one probe

The same file is the listener program: `python3 concentrator.py ADDRESS PORT LOG`.
It takes the line "sync" on its standard input: it then accepts every
connection that the system has already completed, and answers "synced".
"""

import json
import select
import socket
import subprocess
import sys
import threading
import time

CONCENTRATOR_ADDRESS = "127.0.0.30"


class Concentrator:
    """A started listener: where it listens and the connections it had."""

    def __init__(self, process, address, port, log):
        self.process = process
        self.address = address
        self.port = port
        self._log = log

    def connections(self, settle=5.0):
        """Every connection made so far, in order, each as {"bytes": received,
        "closed": whether the client has closed it}. A connection that the
        system has completed is counted even if the listener had not taken it
        yet; an open one is waited for up to `settle` seconds, since the
        listener sees a close a moment after the client made it."""
        self.process.stdin.write("sync\n")
        self.process.stdin.flush()
        if self.process.stdout.readline().strip() != "synced":
            raise RuntimeError("the concentrator stopped answering")
        deadline = time.monotonic() + settle
        while True:
            found = self._read()
            if all(c["closed"] for c in found) or time.monotonic() > deadline:
                return found
            time.sleep(0.02)

    def _read(self):
        found = {}
        if self._log.exists():
            for line in self._log.read_text().splitlines():
                event = json.loads(line)
                found[event["id"]] = {"bytes": event.get("bytes", 0), "closed": event["event"] == "closed"}
        return [found[key] for key in sorted(found)]


def start_concentrator(sandbox, address=CONCENTRATOR_ADDRESS, port=5000):
    """Starts the listener inside `sandbox` and returns once it listens."""
    log = sandbox.folder / f"concentrator-{address}-{port}.jsonl"
    process = sandbox.start_peer([sys.executable, __file__, address, str(port), log],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if process.stdout.readline().strip() != "listening":
        raise RuntimeError(f"the concentrator did not start at {address}:{port}")
    return Concentrator(process, address, port, log)


# The listener program.

def _record(log, lock, event):
    with lock, open(log, "a") as file:
        file.write(json.dumps(event) + "\n")


def _take(connection, number, log, lock):
    received = 0
    with connection:
        try:
            while chunk := connection.recv(65536):
                received += len(chunk)
        except OSError:
            pass
    _record(log, lock, {"id": number, "event": "closed", "bytes": received})


def _listen(address, port, log):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, int(port)))
    listener.listen(64)
    listener.setblocking(False)
    print("listening", flush=True)
    lock = threading.Lock()
    count = 0

    def accept_waiting():
        nonlocal count
        while True:
            try:
                connection, _ = listener.accept()
            except BlockingIOError:
                return
            connection.setblocking(True)
            count += 1
            # Recorded before the first read, so a connection shows up at once.
            _record(log, lock, {"id": count, "event": "accepted"})
            threading.Thread(target=_take, args=(connection, count, log, lock), daemon=True).start()

    while True:
        ready, _, _ = select.select([listener, sys.stdin], [], [])
        accept_waiting()
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                return
            print("synced", flush=True)


if __name__ == "__main__":
    _listen(*sys.argv[1:4])
