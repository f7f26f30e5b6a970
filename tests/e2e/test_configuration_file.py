"""The configuration files: the base record, the overlay, the one-line form and
the durable write, through create_or_update_json in the sandbox (its /usr is
an overlay, so /usr/Pulvane is the test's own), and earlier files that a
client installation keeps whole, through the installer on each system."""

import json

import pytest

from installation import client_input, client_peers
from targets import shared_rule
from texts import CLIENT_SAVED

CONCENTRATOR_FILE = "/usr/Pulvane/ConfigConcentrator.json"
CLIENT_FILE = "/usr/Pulvane/ConfigClient.json"
PASSWORD = 'p@ss "word" \\ ção'

# What the concentrator's installation hands over, in its order.
CONCENTRATOR_VALUES = [
    ("porta_concentrator", 5000),
    ("ip_lumak", "192.168.0.10"),
    ("usuario_snmp", "monitor"),
    ("senha_snmp", PASSWORD),
    ("mac_address", "00:1A:2B:3C:4D:5E"),
    ("numero_serie", "12345"),
    ("ip_computador", "192.168.0.20"),
]
CLIENT_VALUES = [("ip_concentrator", "192.168.0.10"), ("porta_concentrator", 5000)]

# The worked example: a first concentrator installation, byte for byte.
FIRST_CONCENTRATOR = (
    '{"chave_acesso": "", "ip_computador": "192.168.0.20", "porta_concentrator": 5000, '
    '"ip_lumak": "192.168.0.10", "comunidade_snmp_agente": "tolmerk", "comunidade_snmp_trap": "dranof", '
    '"porta_snmp_agente": 161, "porta_snmp_trap": 162, "usuario_snmp": "monitor", "senha_snmp": '
    + '"p@ss \\"word\\" \\\\ \\u00e7\\u00e3o"'
    + ', "mac_address": "00:1A:2B:3C:4D:5E", "numero_serie": "12345"}').encode()
FIRST_CLIENT = b'{"chave_acesso": "", "ip_concentrator": "192.168.0.10", "porta_concentrator": 5000}'
ESCAPED_PASSWORD = '"p@ss \\"word\\" \\\\ \\u00e7\\u00e3o"'


@pytest.fixture
def config_writer(linux_program):
    return linux_program("config_writer")


@pytest.fixture
def write_config(sandbox, linux_program):
    """Runs config_writer inside the sandbox: writes `role`'s file with
    `values` (JSON values) and `text_values` (texts as they are)."""
    def run(role, values, text_values=()):
        arguments = [linux_program("config_writer"), role]
        for key, value in values:
            arguments += [key, json.dumps(value)]
        for key, value in text_values:
            arguments += ["--text", key, value]
        return sandbox.run(arguments, capture_output=True, timeout=30)
    return run


def put_file(sandbox, path, content, mode=None):
    """Writes `content` (bytes) at `path` inside the sandbox."""
    script = ("import os, sys; os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True); "
              "open(sys.argv[1], 'wb').write(sys.stdin.buffer.read())")
    sandbox.run(["/usr/bin/python3", "-c", script, path], input=content, check=True)
    if mode is not None:
        sandbox.run(["chmod", oct(mode)[2:], path], check=True)


def read_file(sandbox, path):
    return sandbox.run(["cat", path], capture_output=True, check=True).stdout


def stat_of(sandbox, path):
    """Mode, owner, group and inode of `path` inside the sandbox."""
    out = sandbox.run(["stat", "-c", "%a %u %g %i", path], capture_output=True, check=True, text=True).stdout
    mode, uid, gid, inode = out.split()
    return int(mode, 8), int(uid), int(gid), int(inode)


def success_line(path):
    return f"✅ Configurações salvas no arquivo '{path}'!\n".encode()


def concentrator_line(**changes):
    """The first installation's record with some members changed."""
    record = json.loads(FIRST_CONCENTRATOR.replace(ESCAPED_PASSWORD.encode(), b'"PASSWORD"'))
    record.update(changes)
    text = json.dumps(record, ensure_ascii=True)
    return text.replace('"PASSWORD"', ESCAPED_PASSWORD).encode()


# The members that the concentrator's installation adds at the end of an
# earlier file that lacks them all but the access key, in its order.
ADDED = (b'"porta_concentrator": 5000, "ip_lumak": "192.168.0.10", "usuario_snmp": "monitor", "senha_snmp": '
         + ESCAPED_PASSWORD.encode()
         + b', "mac_address": "00:1A:2B:3C:4D:5E", "numero_serie": "12345", "ip_computador": "192.168.0.20"')
# Nesting as deep as this overflows the stack of a reader or writer that recurses.
DEPTH = 100_000
DEEP_ARRAYS = b"[" * DEPTH + b"]" * DEPTH
DEEP_OBJECTS = b'{"a": ' * DEPTH + b"{}" + b"}" * DEPTH
# Numbers beyond what a double holds, and lone surrogate escapes, in keys and values.
UNUSUAL = [b'"a": 1E400', b'"b": -1e999', b'"c": ' + b"9" * 400, b'"\\ud800": "\\udc00x"', b'"s": ["a\\udfff"]']


def kept(*members):
    """An earlier file with the access key and `members` (the text of each),
    and what the concentrator's installation makes of it: all of them kept,
    its members added at the end."""
    body = b", ".join([b'"chave_acesso": "KEY-123"', *members])
    return b"{" + body + b"}", b"{" + body + b", " + ADDED + b"}"


# An earlier file, and what the concentrator's installation makes of it.
CONCENTRATOR_CASES = {
    "first installation": (None, FIRST_CONCENTRATOR),
    "access key kept, set members in their old places": (
        b'{"chave_acesso": "KEY-123", "ip_computador": "10.0.0.1", "porta_concentrator": 1, "ip_lumak": "10.0.0.2", '
        b'"comunidade_snmp_agente": "own", "comunidade_snmp_trap": "dranof", "porta_snmp_agente": 1161, '
        b'"porta_snmp_trap": 162, "usuario_snmp": "old", "senha_snmp": "old", "mac_address": "old", '
        b'"numero_serie": "old"}',
        concentrator_line(chave_acesso="KEY-123", comunidade_snmp_agente="own", porta_snmp_agente=1161)),
    "its own order and members": (
        b'{"numero_serie": "1", "extra": [1, {"deep": true}], "chave_acesso": "K", "usuario_snmp": "u"}',
        b'{"numero_serie": "12345", "extra": [1, {"deep": true}], "chave_acesso": "K", "usuario_snmp": "monitor", '
        b'"porta_concentrator": 5000, "ip_lumak": "192.168.0.10", "senha_snmp": ' + ESCAPED_PASSWORD.encode()
        + b', "mac_address": "00:1A:2B:3C:4D:5E", "ip_computador": "192.168.0.20"}'),
    "a member that is not set stays absent": (
        b'{"chave_acesso": "K", "porta_concentrator": 1}',
        b'{"chave_acesso": "K", "porta_concentrator": 5000, "ip_lumak": "192.168.0.10", "usuario_snmp": "monitor", '
        b'"senha_snmp": ' + ESCAPED_PASSWORD.encode()
        + b', "mac_address": "00:1A:2B:3C:4D:5E", "numero_serie": "12345", "ip_computador": "192.168.0.20"}'),
    "a key twice: first place, last value": (
        b'{"chave_acesso": "first", "x": 1, "chave_acesso": "last"}',
        b'{"chave_acesso": "last", "x": 1, "porta_concentrator": 5000, "ip_lumak": "192.168.0.10", '
        b'"usuario_snmp": "monitor", "senha_snmp": ' + ESCAPED_PASSWORD.encode()
        + b', "mac_address": "00:1A:2B:3C:4D:5E", "numero_serie": "12345", "ip_computador": "192.168.0.20"}'),
    "several lines with indentation": (
        json.dumps(json.loads(FIRST_CONCENTRATOR), indent=4).encode() + b"\n",
        FIRST_CONCENTRATOR),
    "values carried unchanged": (
        b'{"chave_acesso": "K", "t": true, "f": false, "n": null, "frac": 0.1, "exp": 2.5E-3, '
        b'"big": 123456789012345678901234567890, "list": [1, "a", [], {}], "obj": {"a": {"b": -7}}}',
        b'{"chave_acesso": "K", "t": true, "f": false, "n": null, "frac": 0.1, "exp": 2.5E-3, '
        b'"big": 123456789012345678901234567890, "list": [1, "a", [], {}], "obj": {"a": {"b": -7}}, '
        b'"porta_concentrator": 5000, "ip_lumak": "192.168.0.10", "usuario_snmp": "monitor", "senha_snmp": '
        + ESCAPED_PASSWORD.encode()
        + b', "mac_address": "00:1A:2B:3C:4D:5E", "numero_serie": "12345", "ip_computador": "192.168.0.20"}'),
    "numbers beyond a double, lone surrogate escapes": kept(*UNUSUAL),
    "arrays nested 100,000 deep": kept(b'"deep": ' + DEEP_ARRAYS),
    "objects nested 100,000 deep": kept(b'"deep": ' + DEEP_OBJECTS, b'"after": 1'),
    "empty": (b"", FIRST_CONCENTRATOR),
    "a byte-order mark": (b"\xef\xbb\xbf" + FIRST_CONCENTRATOR.replace(b"monitor", b"old"), FIRST_CONCENTRATOR),
    "cut short": (b'{"chave_acesso": "K", "porta', FIRST_CONCENTRATOR),
    "text after the object": (b'{"chave_acesso": "K"} trailing', FIRST_CONCENTRATOR),
    "a trailing comma": (b'{"chave_acesso": "K",}', FIRST_CONCENTRATOR),
    "well-formed but not an object": (b'["chave_acesso", "K"]', FIRST_CONCENTRATOR),
    "not UTF-8": (b'{"chave_acesso": "\xe1"}', FIRST_CONCENTRATOR),
    "a surrogate written in UTF-8's pattern, not escaped": (b'{"chave_acesso": "\xed\xa0\x80"}', FIRST_CONCENTRATOR),
    "a number cut short": (b'{"chave_acesso": "K", "a": 1e}', FIRST_CONCENTRATOR),
    "nested 100,000 deep, not closed": (b'{"chave_acesso": "K", "deep": ' + DEEP_ARRAYS[:-1] + b'}', FIRST_CONCENTRATOR),
}


@pytest.mark.parametrize("case", CONCENTRATOR_CASES)
def test_concentrator_file(sandbox, write_config, case):
    earlier, expected = CONCENTRATOR_CASES[case]
    sandbox.run(["mkdir", "-p", "/usr/Pulvane"], check=True)
    if earlier is not None:
        put_file(sandbox, CONCENTRATOR_FILE, earlier)
    run = write_config("concentrator", CONCENTRATOR_VALUES)
    assert (run.stdout, run.stderr, run.returncode) == (success_line(CONCENTRATOR_FILE), b"", 0)
    assert read_file(sandbox, CONCENTRATOR_FILE) == expected
    # Nothing else was left beside it.
    assert sandbox.run(["ls", "-A", "/usr/Pulvane"], capture_output=True, text=True).stdout == "ConfigConcentrator.json\n"


@pytest.mark.parametrize("values, expected", [
    (CLIENT_VALUES, FIRST_CLIENT),
    ([("ip_concentrator", "  host ")], b'{"chave_acesso": "", "ip_concentrator": "  host ", "porta_concentrator": 0}'),
])
def test_client_file(sandbox, write_config, values, expected):
    sandbox.run(["mkdir", "-p", "/usr/Pulvane"], check=True)
    run = write_config("client", values)
    assert (run.stdout, run.returncode) == (success_line(CLIENT_FILE), 0)
    assert read_file(sandbox, CLIENT_FILE) == expected


def test_text_outside_ascii_and_a_missing_address(sandbox, write_config):
    sandbox.run(["mkdir", "-p", "/usr/Pulvane"], check=True)
    values = dict(CONCENTRATOR_VALUES, usuario_snmp="usuário", ip_computador=None)
    run = write_config("concentrator", list(values.items()))
    assert run.returncode == 0
    written = read_file(sandbox, CONCENTRATOR_FILE)
    assert b'"usuario_snmp": "usu\\u00e1rio"' in written
    assert b'"ip_computador": null,' in written
    assert written.isascii() and not written.endswith(b"\n")


def test_a_new_file_is_private_and_an_earlier_one_keeps_its_mode_and_owner(sandbox, write_config):
    sandbox.run(["mkdir", "-p", "/usr/Pulvane"], check=True)
    assert write_config("client", CLIENT_VALUES).returncode == 0
    assert stat_of(sandbox, CLIENT_FILE)[:3] == (0o600, 0, 0)

    put_file(sandbox, CONCENTRATOR_FILE, b'{"chave_acesso": "K"}', mode=0o640)
    sandbox.run(["chown", "1234:5678", CONCENTRATOR_FILE], check=True)
    assert write_config("concentrator", CONCENTRATOR_VALUES).returncode == 0
    assert stat_of(sandbox, CONCENTRATOR_FILE)[:3] == (0o640, 1234, 5678)


def test_a_link_stays_and_the_file_it_leads_to_is_replaced(sandbox, write_config):
    put_file(sandbox, "/usr/Pulvane/real/ConfigClient.json", b'{"chave_acesso": "K"}', mode=0o644)
    sandbox.run(["ln", "-s", "real/ConfigClient.json", CLIENT_FILE], check=True)
    run = write_config("client", CLIENT_VALUES)
    assert (run.stdout, run.returncode) == (success_line(CLIENT_FILE), 0)
    assert sandbox.run(["readlink", CLIENT_FILE], capture_output=True, text=True).stdout == "real/ConfigClient.json\n"
    assert read_file(sandbox, "/usr/Pulvane/real/ConfigClient.json") == FIRST_CLIENT.replace(b'""', b'"K"', 1)


FULL_DISK_SETUP = """
set -e
mkdir -p /usr/Pulvane
mount -t tmpfs -o size=64k tmpfs /usr/Pulvane
printf '%s' "$1" > /usr/Pulvane/ConfigClient.json
dd if=/dev/zero of=/usr/Pulvane/filler bs=4096 2>/dev/null || true
"""


@pytest.mark.parametrize("case", ["no installation directory", "a full disk", "text that is not UTF-8"])
def test_a_failed_write_is_an_unexpected_failure_and_leaves_the_earlier_file(sandbox, write_config, case):
    earlier = b'{"chave_acesso": "SECRET-KEY", "ip_concentrator": "old", "porta_concentrator": 1}'
    text_values = ()
    if case == "a full disk":
        sandbox.run(["sh", "-c", FULL_DISK_SETUP, "sh", earlier.decode()], check=True)
        reason = "não foi possível gravar o arquivo '/usr/Pulvane/ConfigClient.json': No space left on device"
    elif case == "text that is not UTF-8":
        put_file(sandbox, CLIENT_FILE, earlier)
        text_values = [("ip_concentrator", "caf\udce9")]  # the byte 0xE9 alone, as a Latin-1 terminal types "é"
        reason = ("não foi possível gravar o arquivo '/usr/Pulvane/ConfigClient.json': "
                  "um dos valores não é texto UTF-8 válido")
    else:
        reason = ("não foi possível criar um arquivo temporário ao lado de '/usr/Pulvane/ConfigClient.json': "
                  "No such file or directory")
    values = [("porta_concentrator", 5000)] if text_values else CLIENT_VALUES
    run = write_config("client", values, text_values)
    assert run.returncode == 1
    assert run.stdout == b""
    assert run.stderr.decode() == f"Erro inesperado: {reason}\n"
    if case != "no installation directory":
        assert read_file(sandbox, CLIENT_FILE) == earlier
        names = sandbox.run(["ls", "-A", "/usr/Pulvane"], capture_output=True, text=True).stdout.split()
        assert [name for name in names if name.startswith(".")] == []


# Earlier client files that the installer itself keeps whole: each member, the
# access key among them, in the one-line form.
EARLIER_CLIENT_FILES = {
    "numbers beyond a double, lone surrogate escapes": pytest.param(
        b", ".join([b'{"chave_acesso": "KEY-123"', *UNUSUAL]) + b"}",
        marks=shared_rule("the reading of an earlier file", "the deep ones")),
    "arrays nested 100,000 deep": b'{"chave_acesso": "KEY-123", "deep": ' + DEEP_ARRAYS + b"}",
    "objects nested 100,000 deep": b'{"deep": ' + DEEP_OBJECTS + b', "chave_acesso": "KEY-123"}',
}


@pytest.mark.parametrize("earlier", EARLIER_CLIENT_FILES.values(), ids=EARLIER_CLIENT_FILES)
def test_a_client_installation_keeps_an_earlier_file_whole(sandbox, target, earlier):
    client_peers(sandbox)
    put_file(sandbox, str(target.install_path / "ConfigClient.json"), earlier)
    run = target.pipe(client_input())
    assert (run.err, run.status) == ("", 0)
    assert target.text(CLIENT_SAVED) in run.out
    assert target.installed("ConfigClient.json").read_bytes() == (
        earlier[:-1] + b', "ip_concentrator": "127.0.0.30", "porta_concentrator": 5000}')
