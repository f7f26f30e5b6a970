"""The stand-in LUMAK: net-snmp's snmpd inside a test's sandbox, with an SNMPv3
user authenticated by HMAC-MD5 and the identification object that the
installer reads (1.3.6.1.2.1.33.1.1.5.0) holding a serial number."""

import subprocess
import sys
from pathlib import Path

IDENTIFICATION = ".1.3.6.1.2.1.33.1.1.5.0"
_WIRE = Path(__file__).with_name("snmp_wire.py")


def _quoted(text, what):
    # snmpd's configuration reads a double-quoted word; these would end it early.
    if any(c in text for c in '"\\\n\r'):
        raise ValueError(f"the {what} cannot go into snmpd's configuration: {text!r}")
    return f'"{text}"'


def start_lumak(sandbox, address="127.0.0.20", user="monitor", password="maplesyrup", serial="12345"):
    """Starts snmpd inside `sandbox` on `address`, port 161/udp, for `user` with
    `password` (MD5, read-only, authNoPriv or better), with `serial` as the
    identification object, or no such object when `serial` is None. It reads
    no file of the system's: its configuration, persistent state, log and MIB
    folder are its own, in the sandbox's folder. Returns once snmpd answers."""
    folder = Path(sandbox.folder) / f"lumak-{address}"
    state = folder / "state"
    state.mkdir(parents=True)
    lines = [
        f"agentaddress udp:{address}:161",
        f"createUser {user} MD5 {_quoted(password, 'password')}",
        f"rouser {user} auth",
    ]
    if serial is not None:
        lines.append(f"override {IDENTIFICATION} octet_str {_quoted(serial, 'serial')}")
    config = folder / "snmpd.conf"
    config.write_text("\n".join(lines) + "\n")
    environment = {
        "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
        "SNMP_PERSISTENT_DIR": str(state),
        # An empty MIB folder and list: snmpd needs no MIB file to serve numeric objects.
        "MIBDIRS": str(state),
        "MIBS": "",
    }
    log = open(folder / "snmpd.log", "wb")
    sandbox.start_peer(["snmpd", "-f", "-Lo", "-C", "-c", str(config)], env=environment,
                       stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    log.close()
    waited = sandbox.run([sys.executable, _WIRE, "wait", address, "20"])
    if waited.returncode != 0:
        raise RuntimeError(f"snmpd did not answer on {address}: {(folder / 'snmpd.log').read_text()}")
