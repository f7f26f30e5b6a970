"""A scripted SNMPv3 agent for the replies that snmpd will not give: it answers
discovery like an agent, checks the authenticated GET like one (user, digest,
time window), and then replies as its scenario says.

    python3 snmp_responder.py ADDRESS USER PASSWORD SCENARIO LOG

runs it inside a sandbox; start_responder() does that from a test. It prints
"ready" once it listens on ADDRESS:161/udp, and writes one JSON line to LOG for
every datagram it receives. Scenarios:
    serial               the value SERIAL ("12345")
    error-status=N       a response with error-status N
    no-bindings          a response without variable bindings
    value=TAG:HEX        a response whose value has the tag TAG and the
                         contents HEX, both in hexadecimal ("value=47:0a0b")
    malformed-second     the value SERIAL, then a second binding that is no
                         binding (a SEQUENCE of an INTEGER)
    clock-from-report    discovery gives boots and time 0, so the GET meets an
                         authenticated notInTimeWindow report first
    always-out-of-time   every GET meets a notInTimeWindow report
    wrong-digest         a response whose digest is wrong
    garbage              octets that are no message
    stray-then-right     replies that fail a check each (msgID, request-id, user,
                         engine ID, authentication, time window, digest,
                         form), then the right response
    stale-response       a response 200 seconds behind the agent's clock
    report=OID           an unauthenticated report of the counter OID
    other-address        the right response, sent from another address
    silent               nothing at all
"""

import json
import socket
import subprocess
import sys
import time
from pathlib import Path

if __package__:
    from . import snmp_wire as wire
else:
    import snmp_wire as wire

# An snmpEngineID of the text format (RFC 3411): enterprise 8072, then the text.
ENGINE_ID = bytes.fromhex("80001f8804") + b"responder"
BOOTS = 7
SERIAL = b"12345"
GARBAGE = bytes.fromhex("308200ff020103")  # a SEQUENCE that claims more than it holds


class Responder:
    def __init__(self, address, user, password, scenario, log):
        self.address, self.user, self.scenario = address, user.encode(), scenario
        self.key = wire.localize_key(wire.password_to_key(password.encode()), ENGINE_ID)
        self.log = log
        self.started = time.monotonic()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 161))
        self.other = None
        if scenario == "other-address":
            self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.other.bind((_neighbour(address), 161))

    def clock(self):
        return BOOTS, int(time.monotonic() - self.started) + 1000

    def serve(self):
        print("ready", flush=True)
        while True:
            data, sender = self.sock.recvfrom(65536)
            for reply in self.replies(data):
                (self.other or self.sock).sendto(reply, sender)

    def record(self, **entry):
        self.log.write(json.dumps(entry) + "\n")
        self.log.flush()

    def reply(self, request, pdu_type, bindings, authenticated=True, **fields):
        boots, now = self.clock()
        message = wire.Message(msg_id=request.msg_id, flags=wire.AUTH if authenticated else 0,
                               engine_id=ENGINE_ID, boots=boots, time=now, user=request.user,
                               context_engine_id=ENGINE_ID, pdu_type=pdu_type,
                               request_id=request.request_id, bindings=bindings)
        for name, value in fields.items():
            setattr(message, name, value)
        return message.encode(self.key)

    def report(self, request, counter, authenticated=False):
        return self.reply(request, wire.REPORT, [(counter, wire.COUNTER32, b"\x01")], authenticated)

    def replies(self, data):
        try:
            request = wire.Message.decode(data)
        except ValueError:
            self.record(kind="malformed")
            return []
        if not request.flags & wire.AUTH:
            self.record(kind="discovery", msg_id=request.msg_id)
            if self.scenario == "silent":
                return []
            boots, now = (0, 0) if self.scenario == "clock-from-report" else self.clock()
            report = wire.Message(msg_id=request.msg_id, engine_id=ENGINE_ID, boots=boots, time=now,
                                  pdu_type=wire.REPORT, request_id=request.request_id,
                                  context_engine_id=ENGINE_ID,
                                  bindings=[(wire.UNKNOWN_ENGINE_IDS, wire.COUNTER32, b"\x01")])
            return [report.encode()]

        authentic = request.user == self.user and request.authentic(data, self.key)
        self.record(kind="get", msg_id=request.msg_id, boots=request.boots, time=request.time,
                    authentic=authentic, bindings=[name for name, _, _ in request.bindings])
        if self.scenario == "silent":
            return []
        if request.user != self.user:
            return [self.report(request, wire.UNKNOWN_USER_NAMES)]
        if not authentic:
            return [self.report(request, wire.WRONG_DIGESTS)]
        boots, now = self.clock()
        if (request.boots != boots or abs(request.time - now) > 150 or self.scenario == "always-out-of-time"):
            return [self.report(request, wire.NOT_IN_TIME_WINDOWS, authenticated=True)]

        name = request.bindings[0][0]
        right = self.reply(request, wire.RESPONSE, [(name, wire.OCTET_STRING, SERIAL)])
        if self.scenario.startswith("error-status="):
            return [self.reply(request, wire.RESPONSE, [(name, wire.NULL, b"")],
                               error_status=int(self.scenario.split("=", 1)[1]), error_index=1)]
        if self.scenario == "no-bindings":
            return [self.reply(request, wire.RESPONSE, [])]
        if self.scenario.startswith("value="):
            value_tag, contents = self.scenario.split("=", 1)[1].split(":")
            return [self.reply(request, wire.RESPONSE, [(name, int(value_tag, 16), bytes.fromhex(contents))])]
        if self.scenario == "malformed-second":
            second = wire.encode(wire.SEQUENCE, wire.encode_integer(7))
            return [self.reply(request, wire.RESPONSE, [(name, wire.OCTET_STRING, SERIAL), second])]
        if self.scenario.startswith("report="):
            return [self.report(request, self.scenario.split("=", 1)[1])]
        if self.scenario == "wrong-digest":
            return [_spoil_digest(right)]
        if self.scenario == "garbage":
            return [GARBAGE]
        if self.scenario == "stray-then-right":
            stray = [(name, wire.OCTET_STRING, b"stray")]
            return [self.reply(request, wire.RESPONSE, stray, msg_id=(request.msg_id + 1) % 2**31),
                    self.reply(request, wire.RESPONSE, stray, request_id=(request.request_id + 1) % 2**31),
                    self.reply(request, wire.RESPONSE, stray, user=b"someone-else"),
                    self.reply(request, wire.RESPONSE, stray, engine_id=ENGINE_ID + b"2"),
                    self.reply(request, wire.RESPONSE, stray, authenticated=False),
                    self.reply(request, wire.RESPONSE, stray, time=now - 200),
                    _spoil_digest(right), GARBAGE, right]
        if self.scenario == "stale-response":
            return [self.reply(request, wire.RESPONSE, [(name, wire.OCTET_STRING, SERIAL)], time=now - 200)]
        return [right]


def _spoil_digest(message):
    at = wire.Message.decode(message).auth_offset
    return message[:at] + bytes(octet ^ 0xFF for octet in message[at:at + 12]) + message[at + 12:]


def _neighbour(address):
    parts = address.split(".")
    return ".".join(parts[:3] + [str(int(parts[3]) + 1)])


class Running:
    """A responder started in a sandbox; `received()` reads its log."""

    def __init__(self, log):
        self.log = log

    def received(self):
        return [json.loads(line) for line in self.log.read_text().splitlines()]


def start_responder(sandbox, scenario, address="127.0.0.30", user="monitor", password="maplesyrup"):
    """Starts the responder inside `sandbox` and returns once it listens."""
    folder = Path(sandbox.folder) / f"responder-{address}"
    folder.mkdir(parents=True)
    log = folder / "received.jsonl"
    log.touch()
    peer = sandbox.start_peer([sys.executable, Path(__file__).resolve(), address, user, password, scenario, log],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    if peer.stdout.readline().strip() != "ready":
        raise RuntimeError(f"the SNMP responder did not start on {address}")
    return Running(log)


def main(argv):
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    address, user, password, scenario, log = argv[1:]
    with open(log, "a") as log_file:
        Responder(address, user, password, scenario, log_file).serve()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
