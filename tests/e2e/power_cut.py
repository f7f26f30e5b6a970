"""A power cut, simulated with no kernel module of its own. The installation's
disk is an ext4 or an xfs file system in an image file on a tmpfs,
loop-mounted in the test's sandbox; the installer runs under strace, which
stops it at a chosen system call; there the file system is shut down and its
image copied. The copy is what the disk held at that moment: the loop driver
(buffered, not direct I/O) writes to its backing file only what the file
system sent down to the disk, and on a tmpfs the backing file's pages are the
file itself; data still dirty in the page cache above the loop device never
get there. The shutdown (EXT4_IOC_SHUTDOWN, XFS_IOC_GOINGDOWN) first commits
the journal, as its commit interval would have before the power went, or
leaves it as it is, and then lets nothing more reach the disk: the copy
cannot tear, and no second of waiting for jbd2 is spent. Mounted again in a
namespace of its own, the copy's journal (xfs: its log) is replayed, as at
boot, and its tree is read.

    disk = Ext4Disk.make(sandbox, folder).mount()    # /usr/Pulvane, and /usr/lib's writes; XfsDisk the same
    with TracedRun(sandbox, [installer], typed, folder / "held.log", hold=Hold("rename", 2)) as run:
        run.wait_held()
        cut = disk.power_cut(folder / "cut.img")
        run.kill()
    cut.tree()    # {"Pulvane/ConfigClient.json": ("file", size, sha256), ...}
    cut.modes()   # {"Pulvane": 0o755, "Pulvane/ConfigClient.json": 0o600, ...}
"""

import contextlib
import hashlib
import inspect
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import NamedTuple

# The ext4 journal's commit interval (mount -o commit=), in seconds. jbd2
# rounds a commit's time up to a whole second: a change made is committed 1
# to 2 seconds later, unless something forces a commit sooner.
COMMIT_SECONDS = 1
# How power_cut() leaves the journal: its running transaction committed first
# (the shutdown's LOGFLUSH), or as the last commit left it (NOLOGFLUSH). xfs
# has the same two flags with the same values (XFS_FSOP_GOING_FLAGS_*).
COMMITTED, AS_IS = 1, 2
# Shuts down the file system mounted at argv[1] with argv[2]'s flag:
# EXT4_IOC_SHUTDOWN, the ioctl with which xfstests' godown stands for a crash,
# which is ext4's copy of XFS_IOC_GOINGDOWN, number and flags alike.
_SHUT_DOWN = """
import fcntl, os, struct, sys
folder = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
fcntl.ioctl(folder, 0x8004587D, struct.pack("I", int(sys.argv[2])))
"""
RENAMES = ("rename", "renameat", "renameat2")
# The call that exchanges a replaced file with its staged file (renameat2 with
# RENAME_EXCHANGE), and tries the exchange on each file system before the
# journal; every other rename of the installer is one of PLAIN_RENAMES (rename
# for the x86-64 build, renameat for qemu running the aarch64 build).
EXCHANGE = "renameat2"
PLAIN_RENAMES = ("rename", "renameat")


class HarnessError(RuntimeError):
    """The power cut could not be made as asked: no verdict on the installer."""


def read_modes(root):
    """The permission bits of `root` (under "") and of every entry under it
    that is not a symbolic link (whose own mode means nothing on Linux), by
    its path there; {} when `root` is missing. Part of READ_DISK too."""
    import os
    if not os.path.isdir(root):
        return {}
    modes = {"": os.stat(root).st_mode & 0o7777}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                modes[os.path.relpath(path, root)] = os.lstat(path).st_mode & 0o7777
    return modes


def read_tree(root):
    """Every entry under `root` by its path there: ("dir",), ("file", size,
    SHA-256), ("link", target) or ("other", mode); {} when `root` is missing.
    Its source is also part of the program that reads a disk (READ_DISK)."""
    import hashlib
    import os
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                tree[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                tree[relative] = ("dir",)
            elif os.path.isfile(path):
                with open(path, "rb") as file:
                    data = file.read()
                tree[relative] = ("file", len(data), hashlib.sha256(data).hexdigest())
            else:
                tree[relative] = ("other", os.lstat(path).st_mode)
    return tree


# Prints, as JSON, the tree and the modes of the disk mounted at argv[1]:
# its folder Pulvane as Pulvane/... (the folder itself as Pulvane), what was
# written to /usr/lib as lib/....
READ_DISK = inspect.getsource(read_tree) + inspect.getsource(read_modes) + """
import json, os, sys
tree, modes = {}, {}
for folder, prefix in (("Pulvane", "Pulvane"), ("lib-upper", "lib")):
    tree.update({prefix + "/" + name: entry for name, entry in read_tree(os.path.join(sys.argv[1], folder)).items()})
    modes.update({(prefix + "/" + name).rstrip("/"): mode
                  for name, mode in read_modes(os.path.join(sys.argv[1], folder)).items()})
print(json.dumps({"tree": tree, "modes": modes}))
"""


def _disk_from(output):
    """The tree and the modes that READ_DISK printed."""
    read = json.loads(output)
    return {name: tuple(entry) for name, entry in read["tree"].items()}, read["modes"]


def tree_of(folder, prefix):
    """A host folder's tree as a disk's tree names it under `prefix` ("Pulvane", "lib")."""
    return {f"{prefix}/{name}": entry for name, entry in read_tree(folder).items()}


def file_entry(data):
    """The tree entry of a file that holds `data` (bytes or text)."""
    data = data.encode("utf-8") if isinstance(data, str) else data
    return ("file", len(data), hashlib.sha256(data).hexdigest())


class FileSystem(NamedTuple):
    """What a disk of one kind of file system is made, mounted and judged with."""
    size: str                 # of the image
    make: str                 # a shell command that makes the file system in the image "$1"
    mount_options: str        # besides loop, for the disk and for each copy of it
    needs_recovery: tuple     # a command that reads an image, and what it prints when the journal must be replayed
    check: tuple              # a command that exits 0 when the image's file system is sound


# Inode tables and journal written now, so that no lazy initialisation writes
# to the disk later; the journal committed every COMMIT_SECONDS.
EXT4 = FileSystem("128M", 'mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0 "$1"',
                  f"commit={COMMIT_SECONDS}", (("dumpe2fs", "-h"), "needs_recovery"), ("e2fsck", "-fn"))
# mkfs.xfs makes nothing smaller than 300 MB (the image stays sparse). Its log
# has no commit interval: what nobody forces is written within the 30 s of
# xfssyncd_centisecs. A copy is mounted while the disk that it was taken from
# still is, with the same UUID, which xfs refuses without nouuid.
XFS = FileSystem("300M", 'mkfs.xfs -q -f "$1"', "nouuid",
                 (("xfs_logprint", "-t"), "state: <DIRTY>"), ("xfs_repair", "-n"))


class Snapshot:
    """A copy of a disk's image made at a power cut, of `file_system`.
    `needed_recovery` tells that its journal had to be replayed (the file
    system was live, not cleanly unmounted); `flushed_from_outside` that some
    flush other than the installer's (a sync(2) by another program on the
    machine) reached the disks during the run, so that the copy may hold more
    than the installer had made durable."""

    def __init__(self, image, flushed_from_outside, file_system=EXT4):
        self.image = Path(image)
        self.flushed_from_outside = flushed_from_outside
        self.file_system = file_system
        command, needs_recovery = file_system.needs_recovery
        self.needed_recovery = needs_recovery in subprocess.run([*command, self.image], capture_output=True,
                                                                text=True).stdout
        self._disk = None

    def tree(self):
        """The copy's tree, read once from a mount of it in a mount namespace
        of its own, which replays its journal; then the file system must be
        sound (e2fsck -fn, xfs_repair -n)."""
        return self._read()[0]

    def modes(self):
        """The permission bits of what the copy's tree holds, but its
        symbolic links, and of its folder Pulvane, read with the tree."""
        return self._read()[1]

    def _read(self):
        if self._disk is None:
            mounted = self.image.with_name(self.image.name + ".mounted")
            mounted.mkdir(exist_ok=True)
            script = ('mount -o "loop,$5" "$1" "$2" || exit 1; "$3" -c "$4" "$2"; status=$?; umount "$2"; '
                      'exit $status')
            read = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script, "sh",
                                   self.image, mounted, sys.executable, READ_DISK, self.file_system.mount_options],
                                  capture_output=True, text=True, timeout=60)
            if read.returncode != 0:
                raise HarnessError(f"the copy of the disk could not be mounted and read: {read.stderr.strip()}")
            self._disk = _disk_from(read.stdout)
            check = subprocess.run([*self.file_system.check, self.image], capture_output=True, text=True)
            if check.returncode != 0:
                raise HarnessError(f"the copy's file system is damaged after its journal's replay:\n{check.stdout}")
        return self._disk


class Ext4Disk:
    """An ext4 file system (FILE_SYSTEM) in an image file on a tmpfs that
    `sandbox` mounts in `folder` (the tmpfs, and the image, go with the
    sandbox). Mounted, the disk's folder Pulvane is the sandbox's
    /usr/Pulvane and its folder lib-upper the upper layer of an overlay on
    /usr/lib, so that all that an installation writes lands on this one disk.
    A small witness disk beside it, always ext4, holds a file that nobody
    flushes: when its data reach the witness's image, a flush from outside
    the test happened."""

    FILE_SYSTEM = EXT4
    WITNESS_SIZE = "16M"

    def __init__(self, sandbox, folder):
        self.sandbox = sandbox
        self.folder = Path(folder)
        self.image = self.folder / "tmpfs" / "disk.img"
        self.witness_image = self.folder / "tmpfs" / "witness.img"
        self.mounted = self.folder / "mounted"
        self._canary = None

    @classmethod
    def make(cls, sandbox, folder):
        """A new, empty disk."""
        disk = cls(sandbox, folder)
        disk._make_tmpfs()
        disk._mkfs(disk.image, cls.FILE_SYSTEM)
        return disk

    @classmethod
    def restored(cls, sandbox, folder, snapshot):
        """A disk that holds what `snapshot` holds, as the machine finds it when the power is back."""
        disk = cls(sandbox, folder)
        disk._make_tmpfs()
        disk._run("cp", "--sparse=always", snapshot.image, disk.image)
        return disk

    def _run(self, *argv):
        done = self.sandbox.run(list(argv), capture_output=True, text=True)
        if done.returncode != 0:
            raise HarnessError(f"{' '.join(map(str, argv))} failed in the sandbox: {done.stderr.strip()}")
        return done.stdout

    def _shell(self, script, *arguments):
        return self._run("sh", "-c", "set -e\n" + script, "sh", *arguments)

    def _make_tmpfs(self):
        for name in ("tmpfs", "mounted", "witness"):
            (self.folder / name).mkdir(parents=True, exist_ok=True)
        self._run("mount", "-t", "tmpfs", "-o", "size=512m,mode=0700", "power-cut", self.folder / "tmpfs")
        self._mkfs(self.witness_image, EXT4._replace(size=self.WITNESS_SIZE))

    def _mkfs(self, image, file_system):
        self._shell(f'truncate -s "$2" "$1"\n{file_system.make}', image, file_system.size)

    def mount(self):
        """Mounts the disk and the witness in the sandbox (FILE_SYSTEM's
        options): the disk's Pulvane at /usr/Pulvane, its lib-upper as what
        is written to /usr/lib."""
        self._shell(
            'mount -o "loop,$5" "$1" "$2"\n'
            f'mount -o loop,{EXT4.mount_options} "$3" "$4"\n'
            'mkdir -p "$2/Pulvane" "$2/lib-upper" "$2/lib-work" /usr/Pulvane\n'
            'mount --bind "$2/Pulvane" /usr/Pulvane\n'
            'mount -t overlay power-cut-lib -o "lowerdir=/usr/lib,upperdir=$2/lib-upper,workdir=$2/lib-work"'
            ' /usr/lib\n',
            self.image, self.mounted, self.witness_image, self.folder / "witness", self.FILE_SYSTEM.mount_options)
        return self

    def write(self, path, data):
        """Writes `data` (bytes) to the file `path` inside the sandbox, flushing nothing."""
        done = self.sandbox.run(["sh", "-c", 'cat > "$1"', "sh", path], input=data, capture_output=True)
        if done.returncode != 0:
            raise HarnessError(f"{path} could not be written: {done.stderr.decode(errors='replace').strip()}")

    def sync(self):
        """Makes all that was written to the disk durable (syncfs), as an installation long ago is."""
        self._run("sync", "-f", self.mounted)

    def set_modes(self, modes):
        """Gives each path inside the sandbox its mode ({path: mode}), flushing nothing."""
        for path, mode in modes.items():
            self._run("chmod", f"{mode:o}", path)

    def arm_witness(self):
        """Writes a new file to the witness, which nobody flushes: call it before the run whose power is cut."""
        # A new file each time: ext4 flushes a file rewritten after a truncation by itself (auto_da_alloc).
        self._canary = os.urandom(64 << 10)
        self.write(self.folder / "witness" / f"canary-{self._canary[:4].hex()}", self._canary)

    def power_cut(self, image, journal=COMMITTED):
        """Cuts the disk's power now and copies its image to `image` (a path of
        the test's): the disk as the machine finds it when the power is back.
        The file system is shut down: from then on nothing more reaches the
        disk, neither from the held run nor from the page cache. With
        COMMITTED the journal first commits what was done until now, but no
        data that nobody flushed, as the commit interval would have before
        the power went; with AS_IS the disk keeps only what the last commit
        wrote."""
        self._run(sys.executable, "-c", _SHUT_DOWN, self.mounted, str(journal))
        image = Path(image)
        witness = image.with_name(image.name + ".witness")
        self._run("cp", "--sparse=always", self.image, image)
        self._run("cp", "--sparse=always", self.witness_image, witness)
        flushed = self._canary is not None and witness.read_bytes().find(self._canary[:4096]) >= 0
        witness.unlink()
        return Snapshot(image, flushed, self.FILE_SYSTEM)

    def tree(self):
        """The disk's tree as the sandbox's programs see it now, page cache included."""
        return _disk_from(self._run(sys.executable, "-c", READ_DISK, self.mounted))[0]


class XfsDisk(Ext4Disk):
    """The same disk, made with xfs."""

    FILE_SYSTEM = XFS


class Hold(NamedTuple):
    """The moment at which a run is held: just after the `number`-th call of
    `syscall` by one of its threads (strace counts each thread's calls of
    each system call apart). `shows` is what that call showed in the trace
    (Call.shows); the held run's call must show the same."""
    syscall: str
    number: int
    shows: str = None


class Call(NamedTuple):
    """One system call of a run: its thread, its name, its number among that
    thread's calls of that name, its arguments as strace showed them (hidden
    names masked), and what a held run must show of it: its strings, cut short."""
    thread: int
    name: str
    number: int
    arguments: str
    shows: str


_CALL = re.compile(r'^(\d+) +(\w+)\((.*?)(?:\) += .*| <unfinished \.\.\.>)$')


def _masked(arguments):
    # Staged, backup and journal names are hidden and partly random: a hidden name's path shows as "/.".
    return re.sub(r'/\.[^/"]*', "/.", arguments)


def _shown(arguments):
    # The data that a write shows may differ from run to run past its start.
    return " ".join(string[:40] for string in re.findall(r'"((?:[^"\\]|\\.)*)"', arguments))


def calls_in(log):
    """The system calls in a strace log, in their order."""
    counts, calls = {}, []
    for line in Path(log).read_text(errors="replace").splitlines():
        match = _CALL.match(line)
        if match:
            thread, name, arguments = int(match[1]), match[2], _masked(match[3])
            counts[thread, name] = counts.get((thread, name), 0) + 1
            calls.append(Call(thread, name, counts[thread, name], arguments, _shown(arguments)))
    return calls


class Trace:
    """What a whole run did, as strace logged it: the calls that a Hold can name."""

    SYSCALLS = ",".join(RENAMES + ("open", "openat", "creat", "write", "pwrite64", "sync_file_range", "fsync",
                                   "fdatasync", "syncfs", "sync"))

    def __init__(self, log):
        self.calls = calls_in(log)

    def _shared(self, call):
        return any(other.name == call.name and other.number == call.number and other.thread != call.thread
                   for other in self.calls)

    def hold_at(self, call):
        """The Hold just after `call`. Where another thread makes a call of
        that name with the same number, which a hold cannot tell apart, the
        hold is at the next call of `call`'s thread that no other thread
        shares (a staging thread's first write after its file's creation,
        say): nothing of that thread happens in between."""
        calls = self.calls[self.calls.index(call):]
        for later in calls:
            if later.thread == call.thread and not self._shared(later):
                return Hold(later.name, later.number, later.shows)
        raise HarnessError(f"two threads make a {call.number}th {call.name}, and no later call of its thread "
                           "is its own: no hold can tell them apart")

    def named(self, *names, after=None):
        """The calls of `names`, all or those after the call `after`."""
        start = self.calls.index(after) + 1 if after else 0
        return [call for call in self.calls[start:] if call.name in names]

    def renames(self):
        """The renames of the commit in their order, the journal's own first:
        the calls of RENAMES after the main thread's first syncfs (the flush
        of the staged files; a payload of many small files has another thread
        write them back before), the exchanges of the replaced files among them."""
        main = self.calls[0].thread
        return self.named(*RENAMES, after=next(call for call in self.named("syncfs") if call.thread == main))

    def exchanges(self):
        """The exchanges of the replaced files in the commit."""
        return [call for call in self.renames() if call.name == EXCHANGE]

    def trials(self):
        """The exchanges that try the file systems, before the journal."""
        return [call for call in self.named(EXCHANGE) if call not in self.exchanges()]


class TracedRun:
    """A program run under strace inside `sandbox`, with `typed` as its
    input. Without a hold strace logs the calls of `trace` to `log`, for a
    Trace; with one, strace sends the program SIGSTOP at that call
    (-e inject=SYSCALL:signal=SIGSTOP:when=N), which stops every thread of
    it until kill() or go_on()."""

    def __init__(self, sandbox, argv, typed, log, hold=None, trace=Trace.SYSCALLS):
        self.log = Path(log)
        self.hold = hold
        options = ["-f", "-qq", "-s", "96", "-o", self.log]
        if hold:
            options += ["-e", f"trace={hold.syscall}", "-e", f"inject={hold.syscall}:signal=SIGSTOP:when={hold.number}"]
        else:
            options += ["-e", f"trace={trace}", "-e", "signal=none"]
        # On one processor, where the installer stages its files on one thread
        # of its own: each of its threads makes its calls in the same order in
        # every run, which is what lets a hold name one.
        one_processor = ["taskset", "-c", str(min(os.sched_getaffinity(0)))]
        self._process = subprocess.Popen(sandbox.command([*one_processor, "strace", *options, "--", *argv]),
                                         stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._output = {"out": b"", "err": b""}
        self._readers = [threading.Thread(target=self._read, args=(stream, name), daemon=True)
                         for stream, name in ((self._process.stdout, "out"), (self._process.stderr, "err"))]
        for reader in self._readers:
            reader.start()
        self._process.stdin.write(typed.encode("utf-8"))
        self._process.stdin.close()
        self.held_process = None

    def _read(self, stream, name):
        for chunk in iter(lambda: stream.read1(65536), b""):
            self._output[name] += chunk

    def wait_held(self, timeout=30):
        """Waits until every thread of the program is stopped at the hold:
        True; False when the run ended without reaching it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            stopped = self._stopped_thread()
            if stopped:
                self.held_process = self.held_process or _process_of(stopped)
                if self._all_stopped():
                    self._check_moment(stopped)
                    return True
            elif self._process.poll() is not None:
                return False
            time.sleep(0.002)
        raise HarnessError(f"the run was neither held nor ended after {timeout} s")

    def _stopped_thread(self):
        if not self.log.exists():
            return None
        found = re.search(r"^(\d+) +--- stopped by SIGSTOP ---$", self.log.read_text(errors="replace"), re.M)
        return int(found[1]) if found else None

    def _all_stopped(self):
        try:
            tasks = list(Path(f"/proc/{self.held_process}/task").iterdir())
            states = [(task / "stat").read_text().rpartition(")")[2].split()[0] for task in tasks]
        except FileNotFoundError:
            return False
        return all(state in ("t", "T") for state in states)

    def _check_moment(self, thread):
        shown = [call.shows for call in calls_in(self.log) if call.thread == thread and call.name == self.hold.syscall]
        if self.hold.shows is not None and shown[-1:] != [self.hold.shows]:
            raise HarnessError(f"the run was held after {self.hold.syscall}({shown[-1] if shown else ''}), not after "
                               f"{self.hold.syscall}({self.hold.shows}): it took another way than its trace")

    def kill(self):
        """Ends the held program at once (SIGKILL): what it would have done next is never done."""
        if self.held_process:
            _signal(self.held_process, signal.SIGKILL)
        return self.finish()

    def go_on(self):
        """Lets the held program go on (SIGCONT) to its end."""
        if self.held_process:
            _signal(self.held_process, signal.SIGCONT)
        return self.finish()

    def finish(self, timeout=60):
        """Waits for the run's end: its output and error stream, as text, and its exit status."""
        try:
            self._process.wait(timeout)
        except subprocess.TimeoutExpired:
            self._end_all()
            raise
        for reader in self._readers:
            reader.join()
        return (self._output["out"].decode("utf-8", "replace"), self._output["err"].decode("utf-8", "replace"),
                self._process.returncode)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self._process.poll() is None:
            self._end_all()

    def _end_all(self):
        # The program first: strace's end would let it go on, untraced.
        for program in [self.held_process] if self.held_process else _children(self._process.pid):
            _signal(program, signal.SIGKILL)
        self._process.kill()
        self._process.wait()


def _signal(process, number):
    with contextlib.suppress(ProcessLookupError):
        os.kill(process, number)


def _children(process):
    try:
        return [int(child) for task in Path(f"/proc/{process}/task").iterdir()
                for child in (task / "children").read_text().split()]
    except FileNotFoundError:
        return []


def _process_of(thread):
    for line in Path(f"/proc/{thread}/status").read_text().splitlines():
        if line.startswith("Tgid:"):
            return int(line.split()[1])
    raise HarnessError(f"thread {thread} has no process")
