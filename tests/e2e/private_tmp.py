"""A sandbox's /tmp made private, to see what programs leave there."""

from pathlib import Path

# Mounted inside the sandbox: a tmpfs on /mnt holds the overlay's upper folder
# and a view of the host's /tmp taken before the overlay hides it, through
# which the kept folder ($1, relative to /tmp, or nothing) is bound back.
_SETUP = """
set -e
mount -t tmpfs tmpfs /mnt
mkdir /mnt/tmp-upper /mnt/tmp-work /mnt/host-tmp
chmod 1777 /mnt/tmp-upper
mount --bind /tmp /mnt/host-tmp
mount -t overlay overlay -o lowerdir=/tmp,upperdir=/mnt/tmp-upper,workdir=/mnt/tmp-work /tmp
if [ -n "$1" ]; then mount --bind "/mnt/host-tmp/$1" "/tmp/$1"; fi
"""


class PrivateTmp:
    """/tmp inside the sandbox as an overlay: the host's /tmp shows through
    (programs there still run, files the test writes there still show), and
    what the sandboxed programs write in /tmp lands in a tmpfs of the
    sandbox's own, never in the host's /tmp. Only the `kept` folder (the
    test's own, where the sandbox's peers keep their logs) stays the host's."""

    UPPER = "/mnt/tmp-upper"

    def __init__(self, sandbox, kept=None):
        self.sandbox = sandbox
        kept_in_tmp = ""
        if kept is not None and Path(kept).resolve().is_relative_to("/tmp"):
            kept_in_tmp = str(Path(kept).resolve().relative_to("/tmp"))
        sandbox.run(["sh", "-c", _SETUP, "sh", kept_in_tmp], check=True)

    def added(self, prefix=""):
        """The names that sandboxed programs added to /tmp and left there."""
        names = self.sandbox.run(["ls", "-A", self.UPPER], capture_output=True, text=True, check=True).stdout
        return sorted(name for name in names.split() if name.startswith(prefix))
