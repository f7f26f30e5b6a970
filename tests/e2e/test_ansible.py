"""The Ansible playbook of deploy/ansible, run for real over hosts that are each
a sandbox of their own, against the installation tests' stand-in peers.

Every inventory host has `ansible_connection: local` and, as its Python, the
interpreter entered into that host's sandbox (nsenter, then python3, running
RECORDING_PYTHON, which notes what ran): each module of a host (setup, stat,
tempfile, copy, command, file) runs inside that host's sandbox, so the hosts
install side by side without meeting, while the playbook stays as a user runs
it. The copy's transfer goes through Ansible's remote temporary folder, in the
test's folder, which every sandbox sees (only /usr and /etc/hosts and
/etc/resolv.conf are a sandbox's own). Ansible's state, log and
retry files stay in the test's folder too. Each host becomes root through
Ansible's sudo method, with a stand-in for sudo (the test runs as root
already) that runs the command it is given.

A host's architecture is what the inventory claims for it (ansible_architecture,
which spares the play its gathering of the fact), or else the machine's own.
A host that claims aarch64 or armv7l gets an ARM build, which binfmt_misc
starts through qemu: the claim comes true."""

import hashlib
import json
import os
import re
import shlex
import subprocess
from pathlib import Path

import pytest
import yaml

from installation import (CONCENTRATOR, LUMAK, MAC, PORT, PORTAL_OK, client_config, client_peers, concentrator_config,
                          concentrator_peers, installed_in)
from sandbox import ADDRESS
from targets import AARCH64, ARMHF, LINUX
from texts import ALREADY_THERE, CLIENT_UNREACHABLE, WRONG_PASSWORD

SOURCE = Path(__file__).parents[2]
DEPLOY = SOURCE / "deploy" / "ansible"
PLAYBOOK = DEPLOY / "install.yml"
EXAMPLE_INVENTORY = DEPLOY / "inventory.yml"
VAULT_PASSWORD = "segredo-do-cofre"
MERGED = "It merged into the configuration of an earlier installation."
CONFIG_FILES = {"concentrator": "ConfigConcentrator.json", "clients": "ConfigClient.json"}
GROUP_VARS = {
    "concentrator": {"concentrator_port": PORT, "lumak_address": LUMAK["address"], "snmp_user": LUMAK["user"],
                     "lumak_mac_address": MAC},  # and snmp_password, encrypted
    "clients": {"concentrator_address": CONCENTRATOR["address"], "concentrator_port": CONCENTRATOR["port"]},
}


def unpackable_start_script(box):
    """A client's peers, and a folder where the payload's start script goes:
    its copy fails, an unexpected failure."""
    box.run(["mkdir", "-p", "/usr/Pulvane/start_pulvane.sh"], check=True)
    client_peers(box)


# Each host: its group, the peers that its sandbox holds, and how its
# installation ends: the configuration file it writes, or the message that its
# failed task shows.
HOSTS = {
    "concentrator-ok": ("concentrator", concentrator_peers, concentrator_config(ADDRESS)),
    "client-ok": ("clients", client_peers, client_config()),
    "client-unreachable": ("clients", lambda box: None, CLIENT_UNREACHABLE.strip()),
    "concentrator-refused": (
        "concentrator",
        lambda box: concentrator_peers(box, portal={**PORTAL_OK, "checkShutdownConcentrator": [(200, "true")]}),
        ALREADY_THERE.strip()),
    "concentrator-wrong-password": (
        "concentrator", lambda box: concentrator_peers(box, lumak={**LUMAK, "password": "outra-senha-do-lumak"}),
        WRONG_PASSWORD.strip() + " (the installer asked again and its answers ran out)"),
    "client-unpackable": (
        "clients", unpackable_start_script,
        "Erro inesperado: não foi possível gravar o arquivo '/usr/Pulvane/start_pulvane.sh': Is a directory"),
}


# The builds by the architecture fact's name: the build (conftest.linux_build),
# the ELF machine of its executable and the preset that builds it
# (CMakePresets.json).
BUILDS = {
    "x86_64": (LINUX, 62, "release"),
    "aarch64": (AARCH64, 183, "aarch64"),
    "armv7l": (ARMHF, 40, "armhf"),
}
# What the play says of a host whose architecture has no build, and of one
# whose build is missing.
UNKNOWN_ARCHITECTURE = "no installer for this host's architecture, {architecture}: there is one for {known}"
NOT_BUILT = "the installer for this host's architecture, {architecture}, has not been built: {path} is not there"


# sudo for a user who is root already: its options, then the command as it is.
STAND_IN_SUDO = """#!/bin/sh
while [ $# -gt 0 ]; do
  case $1 in
    -u|-p) shift 2 ;;
    -*) shift ;;
    *) break ;;
  esac
done
exec "$@"
"""

# An installer that, while its task runs, searches the folders where Ansible
# keeps files on the host for the SNMPv3 password, and reports what it found
# the way the installer reports a failed check; without a find, it says that
# it installed.
SEARCHING_INSTALLER = """#!/usr/bin/python3
import sys
from pathlib import Path

password = bytes.fromhex({password_hex!r})  # the script itself does not hold it
answers = sys.stdin.buffer.read()
found = [str(path) for folder in {folders!r} for path in sorted(Path(folder).rglob("*"))
         if path.is_file() and password in path.read_bytes()]
if password not in answers:
    print("Erro: a senha não veio na entrada")
elif found:
    print("Erro: a senha está em " + ", ".join(found))
else:
    print("✅ Configurações salvas no arquivo '/usr/Pulvane/ConfigConcentrator.json'!")
print("Aperte 'Enter' para fechar", end="")
"""


# The Python of every inventory host, given the file of the host's record:
# runs the module that Ansible pipes to it, as python3 would, after noting in
# the record the module's name and, for each program that the module starts
# under the installer's name, that file's sha256 and ELF machine as they are
# just before it starts (Python's audit event of the start).
RECORDING_PYTHON = """import hashlib
import json
import os
import re
import sys

record = sys.argv.pop(1)  # AnsiballZ takes a second argument for a debugging command


def note(**entry):
    with open(record, "a") as lines:
        lines.write(json.dumps(entry) + "\\n")


def starting(event, arguments):
    if event == "subprocess.Popen" and os.path.basename(os.fsdecode(arguments[0])) == "pulvane-installer":
        with open(arguments[0], "rb") as program:
            data = program.read()
        elf = data.startswith(b"\\x7fELF")
        note(ran=os.fsdecode(arguments[0]), sha256=hashlib.sha256(data).hexdigest(),
             machine=int.from_bytes(data[18:20], "little") if elf else None)


module = sys.stdin.buffer.read()
note(module=re.search(rb"mod_name='([\\w.]+)'", module)[1].decode().rpartition(".")[2])
sys.addaudithook(starting)
exec(compile(module, "<stdin>", "exec"), {"__name__": "__main__"})
"""


def ansible_environment(folder):
    """The environment of every Ansible command: its configuration, state,
    temporary folders, log and retry files in `folder`, and no colours."""
    (folder / "home").mkdir(parents=True)
    (folder / "ansible.cfg").write_text("")  # no /etc/ansible/ansible.cfg, no ansible.cfg of the working folder
    return {**os.environ,
            "ANSIBLE_CONFIG": str(folder / "ansible.cfg"),
            "HOME": str(folder / "home"),
            "ANSIBLE_HOME": str(folder / "home" / ".ansible"),
            "ANSIBLE_LOCAL_TEMP": str(folder / "local-tmp"),
            "ANSIBLE_REMOTE_TEMP": str(folder / "remote-tmp"),
            "ANSIBLE_LOG_PATH": str(folder / "ansible.log"),
            "ANSIBLE_RETRY_FILES_ENABLED": "true",
            "ANSIBLE_RETRY_FILES_SAVE_PATH": str(folder / "retry"),
            "ANSIBLE_FORKS": "10",
            # Ansible skips become when the user is the one to become (root
            # here); this makes it go through become anyway, as for a real host.
            "ANSIBLE_BECOME_ALLOW_SAME_USER": "true",
            "ANSIBLE_NOCOLOR": "1"}


class Fleet:
    """Inventory hosts that are each a sandbox with their peers, the
    inventory that names them, and the playbook run over them. `hosts` gives
    each host's HOSTS entry, its role, and the architecture that the
    inventory claims for it, or None."""

    def __init__(self, folder, installer, hosts, make_sandbox):
        self.folder = folder
        self.installer = installer
        self.env = ansible_environment(folder / "ansible")
        self.roles = {name: role for name, (role, _) in hosts.items()}
        self.claims = {name: claim for name, (_, claim) in hosts.items()}
        self.boxes = {}
        for name, role in self.roles.items():
            box = make_sandbox()
            HOSTS[role][1](box)
            self.boxes[name] = box
        self.python = folder / "recording-python"
        self.python.write_text(RECORDING_PYTHON)
        (folder / "records").mkdir()
        self.sudo = folder / "sudo"
        self.sudo.write_text(STAND_IN_SUDO)
        self.sudo.chmod(0o755)
        self.vault_password_file = folder / "vault-password"
        self.vault_password_file.write_text(VAULT_PASSWORD + "\n")
        self.temp_dir = folder / "installer-tmp"
        self.temp_dir.mkdir()
        self.inventory = folder / "inventory.yml"
        self.inventory.write_text(self._inventory_text())

    def _inventory_text(self):
        """The inventory: each host's Python enters its sandbox."""
        groups = {group: {"hosts": {}, "vars": dict(values)} for group, values in GROUP_VARS.items()}
        for name, box in self.boxes.items():
            python = shlex.join(box.command(["/usr/bin/python3", self.python, self._record(name)], cwd="/"))
            host = {"ansible_python_interpreter": python}
            if self.claims[name]:
                host["ansible_architecture"] = self.claims[name]
            groups[HOSTS[self.roles[name]][0]]["hosts"][name] = host
        everyone = {"vars": {
            "ansible_connection": "local",
            # The play's own way to become root; the stand-in, since sudo
            # may not be installed.
            "ansible_become_method": "sudo",
            "ansible_become_exe": str(self.sudo),
            "installer_temp_dir": str(self.temp_dir),
        }}
        text = yaml.safe_dump({"all": everyone, "clients": groups["clients"], "concentrator": groups["concentrator"]},
                              sort_keys=False, allow_unicode=True)
        # The password goes in as the README says: what ansible-vault prints,
        # pasted last among the concentrator's variables.
        encrypted = subprocess.run(
            ["ansible-vault", "encrypt_string", "--vault-password-file", str(self.vault_password_file),
             "--stdin-name", "snmp_password"],
            input=LUMAK["password"], capture_output=True, text=True, env=self.env, cwd=self.folder, timeout=120)
        assert encrypted.returncode == 0, encrypted.stderr
        assert text.endswith(f"    lumak_mac_address: {MAC}\n")
        return text + "".join(f"    {line}\n" for line in encrypted.stdout.splitlines())

    def _record(self, name):
        return self.folder / "records" / f"{name}.jsonl"

    def recorded(self, name):
        """What ran on the host: the modules' names in order, and each start
        of the installer, {"ran": path, "sha256": ..., "machine": ELF machine}."""
        record = self._record(name)
        entries = [json.loads(line) for line in record.read_text().splitlines()] if record.exists() else []
        return ([entry["module"] for entry in entries if "module" in entry],
                [entry for entry in entries if "ran" in entry])

    def play(self, *options, installer=None, executables=None):
        """Runs the playbook over every host, with the table `executables`
        ({architecture: file}) if given, else with `installer` (or the Linux
        build) for every host; returns the finished process."""
        chosen = ({"installer_executables": {architecture: str(path) for architecture, path in executables.items()}}
                  if executables else {"installer_executable": str(installer or self.installer)})
        return subprocess.run(
            ["ansible-playbook", *options, "-i", str(self.inventory), str(PLAYBOOK),
             "--vault-password-file", str(self.vault_password_file), "--extra-vars", json.dumps(chosen)],
            capture_output=True, text=True, env=self.env, cwd=self.folder, timeout=300)


@pytest.fixture
def fleet(tmp_path, installer, make_sandbox):
    """Makes a Fleet of the named HOSTS, or of `hosts` as Fleet takes them;
    their sandboxes go at the test's end."""
    return lambda *names, hosts=None: Fleet(tmp_path, installer, hosts or {name: (name, None) for name in names},
                                            make_sandbox)


@pytest.fixture(scope="session")
def builds(linux_build):
    """The installer of each architecture's build; a missing one, or an ARM
    one that this kernel cannot start, fails the case (linux_build)."""
    return {architecture: linux_build(build).installer for architecture, (build, _, _) in BUILDS.items()}


def recap(out):
    """The PLAY RECAP's counts of each host: {host: {"ok": 3, "changed": 1, ...}}."""
    counts = {}
    for line in out[out.index("PLAY RECAP"):].splitlines()[1:]:
        if ":" in line:
            host, numbers = line.split(":", 1)
            counts[host.strip()] = {key: int(value) for key, value in re.findall(r"(\w+)=(\d+)", numbers)}
    return counts


def failures(out):
    """The message of every failed task, by host."""
    found = {}
    for host, result in re.findall(r"^fatal: \[([^]]+)\]: FAILED! => (.*)$", out, re.MULTILINE):
        found[host] = json.loads(result)["msg"]
    return found


def files_under(folder):
    """Every file below `folder`."""
    return [path for path in Path(folder).rglob("*") if path.is_file()]


def installs(name):
    """Whether the installation of HOSTS[name] ends installed."""
    return HOSTS[name][2].startswith("{")


def assert_password_kept(hosts, run):
    """Nothing that the run showed or left holds the password: its output, its
    log, its retry file, Ansible's state and temporary folders."""
    assert LUMAK["password"] not in run.stdout + run.stderr
    left = files_under(hosts.folder / "ansible") + files_under(hosts.temp_dir)
    assert hosts.folder / "ansible" / "ansible.log" in left
    for path in left:
        assert LUMAK["password"].encode() not in path.read_bytes(), path


def test_the_playbook_and_the_example_inventory_pass_the_syntax_check(tmp_path):
    run = subprocess.run(["ansible-playbook", "--syntax-check", "-i", str(EXAMPLE_INVENTORY), str(PLAYBOOK)],
                         capture_output=True, text=True, env=ansible_environment(tmp_path), timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "WARNING" not in run.stdout + run.stderr


def test_the_example_inventory_sets_the_variables_that_the_tested_runs_set(tmp_path):
    run = subprocess.run(["ansible-inventory", "-i", str(EXAMPLE_INVENTORY), "--list"],
                         capture_output=True, text=True, env=ansible_environment(tmp_path), timeout=120)
    assert run.returncode == 0, run.stderr
    listed = json.loads(run.stdout)
    for group, values in GROUP_VARS.items():
        hosts = listed[group]["hosts"]
        assert hosts
        for host in hosts:
            expected = set(values) | ({"snmp_password"} if group == "concentrator" else set())
            assert set(listed["_meta"]["hostvars"][host]) == expected, host
    # The password sits there encrypted, as the README asks.
    for host in listed["concentrator"]["hosts"]:
        assert "__ansible_vault" in listed["_meta"]["hostvars"][host]["snmp_password"]


@pytest.mark.parametrize("names", [
    list(HOSTS),
    # When the concentrator fails everywhere, the clients still go on.
    ["concentrator-refused", "client-ok"],
], ids=["every-outcome", "no-concentrator-installed"])
def test_each_host_installs_or_fails_with_the_installers_own_message(fleet, names):
    hosts = fleet(*names)
    run = hosts.play()
    out = run.stdout

    assert run.returncode == 2, out + run.stderr  # some host failed
    counts = recap(out)
    shown = failures(out)
    assert sorted(counts) == sorted(names)
    for name in names:
        group, _, outcome = HOSTS[name]
        box = hosts.boxes[name]
        if installs(name):
            assert counts[name]["failed"] == 0, name
            assert counts[name]["changed"] >= 1, name
            assert name not in shown
            assert installed_in(box, CONFIG_FILES[group]).read_bytes() == outcome.encode(), name
        else:
            assert counts[name]["failed"] == 1, name
            assert shown[name] == outcome, name
            assert not installed_in(box, CONFIG_FILES[group]).exists(), name
    assert MERGED not in out
    assert (hosts.folder / "ansible" / "retry" / "install.retry").read_text().split() == sorted(
        name for name in names if not installs(name))
    # The copied installer went from every host, from those that failed too.
    assert list(hosts.temp_dir.iterdir()) == []
    assert_password_kept(hosts, run)


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


# Each case: its hosts, each with the HOSTS entry whose installation it makes
# and the architecture that the inventory claims for it (None: no claim, the
# play gathers the fact), the architectures whose build is missing, and the
# architecture whose build every host gets as installer_executable, if any.
ARCHITECTURE_CASES = {
    "each-host-its-own-build": (
        {"concentrator-aarch64": ("concentrator-ok", "aarch64"), "client-armv7l": ("client-ok", "armv7l"),
         "client-unclaimed": ("client-ok", None)}, [], None),
    "an-unknown-architecture": (
        {"concentrator-riscv64": ("concentrator-ok", "riscv64"), "client-aarch64": ("client-ok", "aarch64"),
         "client-unclaimed": ("client-ok", None)}, [], None),
    "a-build-missing": (
        {"concentrator-x86_64": ("concentrator-ok", "x86_64"), "client-armv7l": ("client-ok", "armv7l"),
         "client-aarch64": ("client-ok", "aarch64")}, ["armv7l"], None),
    "one-file-for-every-host": (
        {"concentrator-riscv64": ("concentrator-ok", "riscv64"), "client-aarch64": ("client-ok", "aarch64"),
         "client-unclaimed": ("client-ok", None)}, [], "armv7l"),
}


@pytest.mark.parametrize("members, missing, given", ARCHITECTURE_CASES.values(), ids=ARCHITECTURE_CASES.keys())
def test_each_host_gets_the_build_of_its_architecture(fleet, builds, members, missing, given):
    hosts = fleet(hosts=members)
    table = {architecture: (hosts.folder / "missing" / BUILDS[architecture][0] / "pulvane-installer"
                            if architecture in missing else path)
             for architecture, path in builds.items()}
    run = hosts.play(installer=given and builds[given], executables=None if given else table)
    out = run.stdout

    counts = recap(out)
    shown = failures(out)
    assert sorted(counts) == sorted(members), out + run.stderr
    for name, (role, claim) in members.items():
        group, _, config = HOSTS[role]
        box = hosts.boxes[name]
        # Without a claim, the machine's own architecture, which the play
        # gathers unless one file goes to every host.
        architecture = claim or os.uname().machine
        gathered = claim is None and given is None
        modules, runs = hosts.recorded(name)
        assert modules.count("setup") == gathered, (name, modules)
        if given is None and architecture not in table:
            failed = UNKNOWN_ARCHITECTURE.format(architecture=architecture, known=", ".join(table))
        elif given is None and architecture in missing:
            failed = NOT_BUILT.format(architecture=architecture, path=os.path.realpath(table[architecture]))
        else:
            build = given or architecture
            assert counts[name]["failed"] == 0, (name, shown.get(name))
            assert installed_in(box, CONFIG_FILES[group]).read_bytes() == config.encode(), name
            # One start of the installer: of the copy in its private folder,
            # which is the host's build byte for byte (binfmt_misc starts it
            # through qemu for an ARM build).
            assert [(Path(entry["ran"]).parents[1], entry["sha256"], entry["machine"]) for entry in runs] == [
                (hosts.temp_dir, sha256(builds[build]), BUILDS[build][1])], name
            continue
        # Nothing reached the host but the gathering of its architecture.
        assert counts[name]["failed"] == 1, name
        assert shown[name] == failed, name
        assert modules == (["setup"] if gathered else []), name
        assert runs == [], name
        assert not installed_in(box, CONFIG_FILES[group]).exists(), name

    failing = sorted(shown)
    assert run.returncode == (2 if failing else 0), out + run.stderr
    if failing:
        assert (hosts.folder / "ansible" / "retry" / "install.retry").read_text().split() == failing
    assert list(hosts.temp_dir.iterdir()) == []
    assert_password_kept(hosts, run)


def test_the_play_s_own_table_names_the_presets_build_folders():
    """Without installer_executables, each architecture's hosts get the
    installer in the build folder of that architecture's preset."""
    table = yaml.safe_load(PLAYBOOK.read_text())[0]["vars"]["installer_builds"]
    folders = {preset["name"]: preset["binaryDir"].replace("${sourceDir}", str(SOURCE))
               for preset in json.loads((SOURCE / "CMakePresets.json").read_text())["configurePresets"]
               if "binaryDir" in preset}
    assert {architecture: (DEPLOY / path).resolve() for architecture, path in table.items()} == {
        architecture: (Path(folders[preset]) / "pulvane-installer").resolve()
        for architecture, (_, _, preset) in BUILDS.items()}


def test_a_second_run_merges_into_the_first_and_says_so(fleet):
    hosts = fleet("concentrator-ok", "client-ok")
    first = hosts.play()
    assert first.returncode == 0, first.stdout + first.stderr
    assert MERGED not in first.stdout

    # Verbose, to show that no_log keeps the password out of the detailed output too.
    second = hosts.play("-vvv")
    assert second.returncode == 0, second.stdout + second.stderr
    counts = recap(second.stdout)
    for name in ["concentrator-ok", "client-ok"]:
        assert counts[name]["failed"] == 0 and counts[name]["changed"] >= 1, name
        group, _, config = HOSTS[name]
        assert re.search(rf"^ok: \[{name}\] => {{\n.*{re.escape(MERGED)}", second.stdout, re.MULTILINE), name
        # The same answers again: the merged file is the first one, byte for byte.
        assert installed_in(hosts.boxes[name], CONFIG_FILES[group]).read_bytes() == config.encode(), name
    assert list(hosts.temp_dir.iterdir()) == []
    assert_password_kept(hosts, second)


def test_a_check_runs_nothing(fleet):
    hosts = fleet("concentrator-ok", "client-ok")
    run = hosts.play("--check")
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.count("Check mode: the installer would run here.") == 2
    for name, box in hosts.boxes.items():
        assert not installed_in(box).exists(), name
    assert list(hosts.temp_dir.iterdir()) == []


def test_the_password_is_in_no_file_on_the_host_while_the_installer_runs(fleet):
    """The module's arguments, the answers among them, travel on the connection
    (pipelining): no file under the remote user's ~/.ansible, Ansible's remote
    temporary folder or the installer's temporary folder holds the password
    while the installer runs, nor would one stay there if the controller died."""
    hosts = fleet("concentrator-ok")
    searched = [str(Path(hosts.env["HOME"]) / ".ansible"), hosts.env["ANSIBLE_REMOTE_TEMP"], str(hosts.temp_dir)]
    installer = hosts.folder / "searching-installer"
    installer.write_text(SEARCHING_INSTALLER.format(password_hex=LUMAK["password"].encode().hex(), folders=searched))
    installer.chmod(0o755)
    run = hosts.play(installer=installer)
    assert failures(run.stdout) == {}
    assert run.returncode == 0, run.stdout + run.stderr
    assert recap(run.stdout)["concentrator-ok"]["changed"] >= 1
    assert_password_kept(hosts, run)
