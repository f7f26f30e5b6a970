"""/usr in a test's sandbox as a container's root shows it: an overlay whose
lower layer and upper layer lie on different file systems, which can be
unmounted and mounted again with the same layers, as a container's restart
does.

The lower layer is the sandbox's own /usr as it stands when the overlay is
mounted (the host's /usr with the sandbox's writes over it, in the test's
temporary folder: what an earlier run wrote there is the image's); the upper
layer and the work folder lie on a tmpfs that the sandbox mounts in the
test's folder, the container's own writes. With layers on different file
systems and no xino, the overlay numbers each folder anew at every mount, in
the order in which folders are first looked up since then: after a remount,
a folder's st_ino is in general not the one it had.

    root = OverlayRoot(sandbox, folder).mount()
    ...                                   # runs that write to /usr/Pulvane and /usr/lib
    root.remount()                        # the same layers, mounted anew
    root.tree(LIBRARIES)                  # {"Pulvane": ("dir",), "Pulvane/x": ("file", size, sha256), ...}
"""

import inspect
import json
import os
import subprocess
import sys
from pathlib import Path

from power_cut import HarnessError, read_tree

# Prints, as JSON, what an installation leaves under /usr, as power_cut's
# trees name it: the folder /usr/Pulvane ("Pulvane" itself, when it exists,
# and everything in it), the files of /usr/lib named on the command line, and
# every name of the installer's own (".pulvane-...") in /usr and /usr/lib.
_READ_INSTALLATION = inspect.getsource(read_tree) + """
import hashlib, json, os, sys

def entry_of(path):
    # One entry as read_tree gives it, without walking the folder around it (all of /usr/lib).
    if os.path.islink(path):
        return ("link", os.readlink(path))
    if os.path.isdir(path):
        return ("dir",)
    if os.path.isfile(path):
        with open(path, "rb") as file:
            data = file.read()
        return ("file", len(data), hashlib.sha256(data).hexdigest())
    return ("other", os.lstat(path).st_mode)

def add(tree, path, name):
    tree[name] = entry_of(path)
    if tree[name] == ("dir",):
        tree.update({name + "/" + inner: entry for inner, entry in read_tree(path).items()})

wanted = set(sys.argv[1:])
tree = {}
if os.path.lexists("/usr/Pulvane"):
    add(tree, "/usr/Pulvane", "Pulvane")
for folder, prefix in (("/usr/lib", "lib"), ("/usr", "usr")):
    for name in sorted(os.listdir(folder)):
        if name.startswith(".pulvane-") or (prefix == "lib" and name in wanted):
            add(tree, os.path.join(folder, name), prefix + "/" + name)
print(json.dumps(tree))
"""

# Enters the mount namespace argv[1] (setns) and unmounts argv[2] there.
_UNMOUNT = """
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
namespace = os.open(sys.argv[1], os.O_RDONLY)
if libc.setns(namespace, 0x00020000) != 0 or libc.umount2(sys.argv[2].encode(), 0) != 0:
    sys.exit(sys.argv[2] + ": " + os.strerror(ctypes.get_errno()))
"""


class OverlayRoot:
    """The overlay on /usr in `sandbox`, its tmpfs (upper layer and work
    folder) mounted by the sandbox in `folder`, which goes with the sandbox."""

    def __init__(self, sandbox, folder):
        self.sandbox = sandbox
        self.folder = Path(folder)
        self.tmpfs = self.folder / "tmpfs"
        self._options = (f"lowerdir=/usr,upperdir={self.tmpfs}/upper,workdir={self.tmpfs}/work,"
                         # Whatever the kernel's default: with xino, folders would keep their
                         # numbers, and the overlay to show is the one without it.
                         "xino=off")

    def _run(self, *argv):
        done = self.sandbox.run([str(arg) for arg in argv], capture_output=True, text=True)
        if done.returncode != 0:
            raise HarnessError(f"{' '.join(map(str, argv))} failed in the sandbox: {done.stderr.strip()}")
        return done.stdout

    def device_of(self, path):
        """The st_dev of `path` as the sandbox's programs see it."""
        return int(self._run("stat", "-c", "%d", path))

    def number_of(self, path):
        """The st_ino of `path` as the sandbox's programs see it."""
        return int(self._run("stat", "-c", "%i", path))

    def mount(self):
        """Mounts the tmpfs and the overlay on /usr; the lower layer must lie
        on another file system than the upper one, or the overlay would keep
        its folders' numbers."""
        self.tmpfs.mkdir(parents=True, exist_ok=True)
        self._run("mount", "-t", "tmpfs", "-o", "size=256m,mode=0700", "overlay-upper", self.tmpfs)
        self._run("mkdir", self.tmpfs / "upper", self.tmpfs / "work")
        lower, upper = self.device_of("/usr"), self.device_of(self.tmpfs / "upper")
        if lower == upper or os.stat(self.sandbox.usr_writes).st_dev == upper:
            raise HarnessError(f"the overlay's layers lie on one file system (st_dev {lower} and {upper})")
        self._mount_overlay()
        return self

    def _mount_overlay(self):
        self._run("mount", "-t", "overlay", "overlay-root", "-o", self._options, "/usr")

    def remount(self):
        """Unmounts the overlay and mounts it again with the same layers, as a
        container's restart does. No program may be using the overlay then
        (the sandbox's peers run from the lower /usr, started before mount()):
        one that did would keep its superblock alive beside the new one."""
        # Unmounted by a program of the host's that enters the sandbox's mount
        # namespace: an umount program inside it would run from the overlay
        # itself, which it keeps busy.
        done = subprocess.run([sys.executable, "-c", _UNMOUNT, self.sandbox.mount_namespace, "/usr"],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise HarnessError(f"the overlay could not be unmounted: {done.stderr.strip()}")
        self._mount_overlay()

    def tree(self, libraries):
        """What an installation left under /usr (_READ_INSTALLATION), the
        files `libraries` of /usr/lib among it."""
        return {name: tuple(entry) for name, entry in
                json.loads(self._run(sys.executable, "-c", _READ_INSTALLATION, *libraries)).items()}
