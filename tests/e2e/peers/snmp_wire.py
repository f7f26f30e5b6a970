"""SNMPv3 on the wire for the stand-in peers: BER, messages with user-based
security and HMAC-MD5-96 (RFCs 3412, 3414, 3416), written apart from the
installer's own manager so that each checks the other.

Run as a program inside a sandbox, it waits until an agent answers discovery:
    python3 snmp_wire.py wait ADDRESS SECONDS
"""

import hashlib
import hmac
import os
import socket
import sys
import time
from dataclasses import dataclass, field

INTEGER, OCTET_STRING, NULL, OID, SEQUENCE = 0x02, 0x04, 0x05, 0x06, 0x30
COUNTER32 = 0x41
GET_REQUEST, RESPONSE, REPORT = 0xA0, 0xA2, 0xA8
NO_SUCH_OBJECT = 0x80
AUTH, PRIV, REPORTABLE = 0x01, 0x02, 0x04

USM_STATS = "1.3.6.1.6.3.15.1.1"
UNSUPPORTED_SECURITY_LEVELS = USM_STATS + ".1.0"
NOT_IN_TIME_WINDOWS = USM_STATS + ".2.0"
UNKNOWN_USER_NAMES = USM_STATS + ".3.0"
UNKNOWN_ENGINE_IDS = USM_STATS + ".4.0"
WRONG_DIGESTS = USM_STATS + ".5.0"


def encode(tag, contents):
    size = len(contents)
    if size < 0x80:
        length = bytes([size])
    else:
        octets = size.to_bytes((size.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(octets)]) + octets
    return bytes([tag]) + length + contents


def encode_integer(value, tag=INTEGER):
    size = 1
    while not -(1 << (8 * size - 1)) <= value < (1 << (8 * size - 1)):
        size += 1
    return encode(tag, value.to_bytes(size, "big", signed=True))


def encode_oid(text):
    arcs = [int(arc) for arc in text.split(".")]
    contents = b""
    for arc in [arcs[0] * 40 + arcs[1]] + arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.insert(0, 0x80 | (arc & 0x7F))
            arc >>= 7
        contents += bytes(chunk)
    return encode(OID, contents)


def decode(data, start=0, end=None):
    """The elements of data[start:end] as (tag, contents start, contents end)."""
    end = len(data) if end is None else end
    elements = []
    while start < end:
        tag, length = data[start], data[start + 1]
        start += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[start:start + count], "big")
            start += count
        if start + length > end:
            raise ValueError("element runs past its container")
        elements.append((tag, start, start + length))
        start += length
    return elements


def decode_oid(contents):
    arcs, value = [], 0
    for octet in contents:
        value = (value << 7) | (octet & 0x7F)
        if not octet & 0x80:
            arcs.append(value)
            value = 0
    first = min(arcs[0] // 40, 2)
    return ".".join(str(arc) for arc in [first, arcs[0] - first * 40] + arcs[1:])


def password_to_key(password):
    data = (password * (1048576 // len(password) + 1))[:1048576]
    return hashlib.md5(data).digest()


def localize_key(key, engine_id):
    return hashlib.md5(key + engine_id + key).digest()


def digest(key, message):
    return hmac.new(key, message, "md5").digest()[:12]


@dataclass
class Message:
    msg_id: int = 0
    flags: int = 0
    engine_id: bytes = b""
    boots: int = 0
    time: int = 0
    user: bytes = b""
    auth: bytes = b""
    context_engine_id: bytes = b""
    pdu_type: int = GET_REQUEST
    request_id: int = 0
    error_status: int = 0
    error_index: int = 0
    # (object identifier as text, value tag, value contents), or a binding's
    # octets as they are written, to write a malformed one
    bindings: list = field(default_factory=list)
    # Where the authentication parameters' contents lie in the received octets.
    auth_offset: int = 0

    def encode(self, key=None):
        """The message in BER; signed with `key` when its flags ask for authentication."""
        def whole(auth):
            security = encode(SEQUENCE, encode(OCTET_STRING, self.engine_id) + encode_integer(self.boots)
                              + encode_integer(self.time) + encode(OCTET_STRING, self.user)
                              + encode(OCTET_STRING, auth) + encode(OCTET_STRING, b""))
            header = encode(SEQUENCE, encode_integer(self.msg_id) + encode_integer(65507)
                            + encode(OCTET_STRING, bytes([self.flags])) + encode_integer(3))
            bindings = b"".join(binding if isinstance(binding, bytes)
                                else encode(SEQUENCE, encode_oid(binding[0]) + encode(binding[1], binding[2]))
                                for binding in self.bindings)
            pdu = encode(self.pdu_type, encode_integer(self.request_id) + encode_integer(self.error_status)
                         + encode_integer(self.error_index) + encode(SEQUENCE, bindings))
            scoped = encode(SEQUENCE, encode(OCTET_STRING, self.context_engine_id)
                            + encode(OCTET_STRING, b"") + pdu)
            return encode(SEQUENCE, encode_integer(3) + header + encode(OCTET_STRING, security) + scoped)
        if self.flags & AUTH:
            return whole(digest(key, whole(bytes(12))))
        return whole(b"")

    @classmethod
    def decode(cls, data):
        """A message as the manager sends it; ValueError when it is not one."""
        try:
            [(_, start, end)] = decode(data)
            version, header, security, scoped = decode(data, start, end)
            number = lambda element: int.from_bytes(data[element[1]:element[2]], "big", signed=True)  # noqa: E731
            octets = lambda element: bytes(data[element[1]:element[2]])  # noqa: E731
            if number(version) != 3:
                raise ValueError("not SNMPv3")
            msg_id, _, flags, model = decode(data, header[1], header[2])
            [(_, usm_start, usm_end)] = decode(data, security[1], security[2])
            engine_id, boots, engine_time, user, auth, _ = decode(data, usm_start, usm_end)
            context_engine_id, _, pdu = decode(data, scoped[1], scoped[2])
            request_id, error_status, error_index, bindings = decode(data, pdu[1], pdu[2])
            names_and_values = []
            for _, binding_start, binding_end in decode(data, bindings[1], bindings[2]):
                name, value = decode(data, binding_start, binding_end)
                names_and_values.append((decode_oid(octets(name)), value[0], octets(value)))
            return cls(msg_id=number(msg_id), flags=octets(flags)[0], engine_id=octets(engine_id),
                       boots=number(boots), time=number(engine_time), user=octets(user), auth=octets(auth),
                       context_engine_id=octets(context_engine_id), pdu_type=pdu[0],
                       request_id=number(request_id), error_status=number(error_status),
                       error_index=number(error_index), bindings=names_and_values, auth_offset=auth[1])
        except (ValueError, IndexError) as error:
            raise ValueError(f"not an SNMPv3 message: {error}") from None

    def authentic(self, data, key):
        """Whether the received `data`, of which this is the decoding, carries its right digest."""
        zeroed = data[:self.auth_offset] + bytes(12) + data[self.auth_offset + 12:]
        return len(self.auth) == 12 and hmac.compare_digest(digest(key, zeroed), self.auth)


def discovery_probe(msg_id):
    return Message(msg_id=msg_id, flags=REPORTABLE, request_id=msg_id).encode()


def wait_for_agent(address, seconds):
    """Sends discovery probes to address:161 until a report comes back."""
    deadline = time.monotonic() + seconds
    sent = set()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(0.25)
        while time.monotonic() < deadline:
            msg_id = int.from_bytes(os.urandom(3), "big")
            sent.add(msg_id)
            sock.sendto(discovery_probe(msg_id), (address, 161))
            try:
                # On a loaded machine the answer to an earlier probe may come late.
                reply = Message.decode(sock.recv(65536))
                if reply.msg_id in sent and reply.pdu_type == REPORT:
                    return True
            except (OSError, ValueError):
                time.sleep(0.05)
    return False


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "wait":
        sys.exit(0 if wait_for_agent(sys.argv[2], float(sys.argv[3])) else 1)
    print(__doc__, file=sys.stderr)
    sys.exit(2)
