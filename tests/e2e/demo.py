"""The installer's whole dialogue, for real, on its stand-in peers.

Inside a new sandbox (nothing on the machine changes) it starts the portal, an
snmpd as the LUMAK and a TCP listener as the concentrator, then runs the
installer twice on this terminal: once to install the concentrator and once to
install a client. It prints the answers to type before each run, and shows what
was installed afterwards. Answers may also be piped in, both runs' one after the
other: the installer takes its lines one at a time and leaves the rest.

Usage: demo.py INSTALLER
"""

import os
import shutil
import signal
import stat
import sys
import tempfile
from pathlib import Path

# Run as a script, this file's folder comes first in the module search path.
import installation
from peers.portal import PORTAL_ADDRESS, PORTAL_HOST
from sandbox import Sandbox

LUMAK = {**installation.LUMAK, "password": "demonstracao"}
CONCENTRATOR = installation.CONCENTRATOR

ROUNDS = [
    ("the concentrator", ["1", str(CONCENTRATOR["port"]), LUMAK["address"], LUMAK["user"],
                          LUMAK["password"] + "   (not shown as you type)", installation.MAC, "(Enter)"]),
    ("a client", ["2", CONCENTRATOR["address"], str(CONCENTRATOR["port"]), "(Enter)"]),
]


def banner(text):
    print(f"\n=== {text} ===", flush=True)


def show_installation(box):
    banner("what was installed (inside the sandbox)")
    root = box.usr_writes
    for folder in (root / "Pulvane", root / "lib"):
        if not folder.is_dir():
            continue
        for path in sorted(folder.rglob("*")):
            mode = stat.filemode(path.lstat().st_mode)
            print(f"{mode}  /usr/{path.relative_to(root)}")
    for name in ("ConfigConcentrator.json", "ConfigClient.json"):
        config = root / "Pulvane" / name
        if config.exists():
            print(f"\n/usr/Pulvane/{name}:\n{config.read_text()}")


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    installer = os.path.abspath(argv[1])
    folder = Path(tempfile.mkdtemp(prefix="pulvane-demo-"))
    try:
        with Sandbox(folder / "sandbox", hosts={PORTAL_HOST: PORTAL_ADDRESS}) as box:
            installation.concentrator_peers(box, lumak=LUMAK)
            installation.client_peers(box)
            print(f"Stand-in peers are up: the portal at {PORTAL_HOST} ({PORTAL_ADDRESS}), the LUMAK "
                  f"(snmpd) at {LUMAK['address']}, a concentrator listening at "
                  f"{CONCENTRATOR['address']}:{CONCENTRATOR['port']}.")
            # Ctrl-C is the installer's to handle; this wrapper only waits for it.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            for role, answers in ROUNDS:
                banner(f"installing {role}; type: " + ", ".join(answers))
                status = box.run([installer], preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL)
                                 ).returncode
                if status != 0:
                    print(f"The installer ended with exit status {status}.")
                    return status
            show_installation(box)
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
