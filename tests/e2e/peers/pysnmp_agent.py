"""A second stand-in LUMAK: pysnmp's command responder (Debian's python3-pysnmp4),
an SNMPv3 agent written apart from net-snmp, with the same user, password and
identification object as the snmpd of lumak.py. It answers a wrong password
otherwise than snmpd does: its usmStatsWrongDigests report comes signed with
the user's real key, flagged as authenticated, under request-id 0. An unknown
user it does not answer at all (its report fails in pysnmp 4.4 itself).

    python3 pysnmp_agent.py ADDRESS USER PASSWORD SERIAL

runs it inside a sandbox; start_pysnmp_agent() does that from a test. It
prints "ready" once it listens on ADDRESS:161/udp."""

import subprocess
import sys
from pathlib import Path

IDENTIFICATION = (1, 3, 6, 1, 2, 1, 33, 1, 1, 5, 0)
_WIRE = Path(__file__).with_name("snmp_wire.py")


def serve(address, user, password, serial):
    # Imported here, so that the tests that do not start this agent need no pysnmp.
    from pysnmp.carrier.asyncore.dgram import udp
    from pysnmp.entity import config, engine
    from pysnmp.entity.rfc3413 import cmdrsp, context
    from pysnmp.proto.rfc1902 import OctetString

    snmp_engine = engine.SnmpEngine()
    config.addTransport(snmp_engine, udp.domainName, udp.UdpTransport().openServerMode((address, 161)))
    config.addV3User(snmp_engine, user, config.usmHMACMD5AuthProtocol, password)
    # Read access to the whole MIB-2 subtree, at authNoPriv or better, as snmpd's "rouser USER auth".
    config.addVacmUser(snmp_engine, 3, user, "authNoPriv", IDENTIFICATION[:6])

    snmp_context = context.SnmpContext(snmp_engine)
    builder = snmp_context.getMibInstrum().getMibBuilder()
    scalar, instance = builder.importSymbols("SNMPv2-SMI", "MibScalar", "MibScalarInstance")
    builder.exportSymbols("__LUMAK-IDENTIFICATION", scalar(IDENTIFICATION[:-1], OctetString()),
                          instance(IDENTIFICATION[:-1], IDENTIFICATION[-1:], OctetString(serial.encode())))
    cmdrsp.GetCommandResponder(snmp_engine, snmp_context)

    print("ready", flush=True)
    snmp_engine.transportDispatcher.jobStarted(1)
    snmp_engine.transportDispatcher.runDispatcher()


def start_pysnmp_agent(sandbox, address="127.0.0.20", user="monitor", password="maplesyrup", serial="12345"):
    """Starts pysnmp's agent inside `sandbox` on `address`, port 161/udp, and
    returns once it answers discovery."""
    folder = Path(sandbox.folder) / f"pysnmp-{address}"
    folder.mkdir(parents=True)
    log = open(folder / "agent.log", "wb")
    peer = sandbox.start_peer([sys.executable, Path(__file__).resolve(), address, user, password, serial],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
    log.close()
    if peer.stdout.readline().strip() != b"ready" or sandbox.run([sys.executable, _WIRE, "wait", address,
                                                                    "20"]).returncode != 0:
        raise RuntimeError(f"pysnmp's agent did not answer on {address}: {(folder / 'agent.log').read_text()}")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    serve(*sys.argv[1:])
