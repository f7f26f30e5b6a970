"""A private mount and network namespace in which the installer runs for real.

Inside it, /usr is an overlay whose writes land in the sandbox's own folder (the
host's /usr is never touched), /etc/hosts and /etc/resolv.conf are the sandbox's
own (no name lookup leaves it), /run is an empty tmpfs of its own (with a
world-writable /run/lock, as the system's: an installer's lock file there meets
no other sandbox's, nor the host's), loopback is up, and a veth pair gives the machine
an address with a default route, so that "the machine's own address" is known.
Nothing can leave the namespace: the veth's other end leads nowhere.

Used by the dialogue tests through conftest.py, and by scripts/demo.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

ADDRESS = "192.0.2.2"
GATEWAY = "192.0.2.1"

_SETUP = """
set -e
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$1/usr-upper,workdir=$1/usr-work" /usr
mount --bind "$1/hosts" /etc/hosts
mount --bind "$1/resolv.conf" /etc/resolv.conf
mount -t tmpfs -o mode=0755,size=1m sandbox-run /run
mkdir -m 1777 /run/lock
ip link set lo up
ip link add sandbox0 type veth peer name sandbox1
ip address add {address}/24 dev sandbox0
ip link set sandbox0 up
ip link set sandbox1 up
if [ "$2" = route ]; then ip route add default via {gateway}; fi
echo ready
exec sleep infinity
""".format(address=ADDRESS, gateway=GATEWAY)


def _die_with_parent():
    # PR_SET_PDEATHSIG: the namespace goes when the test process goes, however it ends.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


class Sandbox:
    """One namespace, kept alive by a holder process until stop()."""

    def __init__(self, folder, hosts=None, default_route=True):
        self.folder = Path(folder)
        self.hosts = {"localhost": "127.0.0.1", **(hosts or {})}
        self.default_route = default_route
        self._holder = None
        self._peers = []

    @property
    def usr_writes(self):
        """The folder that holds what the run wrote under /usr."""
        return self.folder / "usr-upper"

    def start(self):
        for name in ("usr-upper", "usr-work"):
            (self.folder / name).mkdir(parents=True, exist_ok=True)
        (self.folder / "hosts").write_text("".join(f"{ip}\t{name}\n" for name, ip in self.hosts.items()))
        (self.folder / "resolv.conf").write_text("nameserver 127.0.0.1\n")

        unshare = ["unshare", "--mount", "--net", "--propagation", "private"]
        if os.geteuid() != 0:
            unshare.append("--map-root-user")
        route = "route" if self.default_route else "no-route"
        self._holder = subprocess.Popen(
            unshare + ["--", "sh", "-c", _SETUP, "sandbox", str(self.folder), route],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
            preexec_fn=_die_with_parent, text=True)
        if self._holder.stdout.readline().strip() != "ready":
            error = self._holder.stderr.read()
            self._holder.wait()
            raise RuntimeError(f"the sandbox could not be set up: {error.strip()}")
        return self

    def stop(self):
        for peer in self._peers:
            peer.kill()
            peer.wait()
        if self._holder:
            self._holder.kill()
            self._holder.wait()
            self._holder.stdout.close()
            self._holder.stderr.close()
            self._holder = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def mount_namespace(self):
        """The sandbox's mount namespace, as a path that a program of the
        host's can open to enter it (setns)."""
        return f"/proc/{self._holder.pid}/ns/mnt"

    def command(self, argv, uid=None, cwd=None):
        """`argv` as run inside the sandbox, as root or as `uid` with no groups."""
        wd = cwd or os.getcwd()
        enter = ["nsenter", f"--target={self._holder.pid}", "--mount", "--net", f"--wd={wd}", "--"]
        if uid is not None:
            enter += ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--"]
        return enter + [str(arg) for arg in argv]

    def run(self, argv, uid=None, cwd=None, **options):
        """Runs `argv` inside the sandbox to its end (subprocess.run's options)."""
        return subprocess.run(self.command(argv, uid, cwd), **options)

    def start_peer(self, argv, **options):
        """Starts a stand-in peer inside the sandbox; stop() ends it."""
        peer = subprocess.Popen(self.command(argv), preexec_fn=_die_with_parent, **options)
        self._peers.append(peer)
        return peer


def main(argv):
    """Runs a program inside a new sandbox, on this terminal, and removes the sandbox after."""
    if len(argv) < 2:
        print(f"usage: {argv[0]} PROGRAM [ARGUMENT...]", file=sys.stderr)
        return 2
    folder = Path(tempfile.mkdtemp(prefix="pulvane-sandbox-"))
    try:
        with Sandbox(folder) as box:
            # Ctrl-C is the program's to handle; this wrapper only waits for it.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            restore_interrupt = lambda: signal.signal(signal.SIGINT, signal.SIG_DFL)  # noqa: E731
            return box.run([os.path.abspath(argv[1]), *argv[2:]], preexec_fn=restore_interrupt).returncode
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
