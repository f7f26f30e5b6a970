"""Installing again over an earlier installation, of the same role or the other:
the payload merges in, the configuration files keep what the installer does
not set, and nothing else is lost."""

from installation import (client_config, client_input, client_peers, concentrator_answers, concentrator_config,
                          concentrator_input, concentrator_peers, installed_in, mode_of)
from sandbox import ADDRESS
from targets import on_armhf
from texts import DIRECTORY_CREATED

pytestmark = on_armhf()


def install(linux, typed):
    """A piped installation that must succeed: what it showed."""
    run = linux.pipe(typed)
    assert run.status == 0, run.err
    return run.out


def write_inside(sandbox, path, text, mode="600"):
    sandbox.run(["sh", "-c", 'printf %s "$2" > "$1" && chmod "$3" "$1"', "sh", path, text, mode], check=True)


def test_a_second_concentrator_installation_merges_into_the_first(sandbox, linux):
    concentrator_peers(sandbox)
    first = install(linux, concentrator_input())
    assert DIRECTORY_CREATED in first

    # What the installed role made of its file meanwhile: an access key, a
    # member of its own, another order, a member dropped, and a file of its own.
    write_inside(sandbox, "/usr/Pulvane/ConfigConcentrator.json",
                 '{"numero_serie": "antigo", "chave_acesso": "chave-123",\n  "porta_concentrator": 1,'
                 ' "extra": [1, 2.5, {"a": true}, null], "grande": 123456789012345678901234567890,'
                 ' "porta_snmp_agente": 1161}', mode="640")
    write_inside(sandbox, "/usr/Pulvane/registro.log", "histórico")

    second = install(linux, concentrator_input(concentrator_answers(port="6000", mac="AA:BB:CC:DD:EE:FF")))
    assert DIRECTORY_CREATED not in second
    config = installed_in(sandbox, "ConfigConcentrator.json")
    assert config.read_text() == (
        '{"numero_serie": "12345", "chave_acesso": "chave-123", "porta_concentrator": 6000, '
        '"extra": [1, 2.5, {"a": true}, null], "grande": 123456789012345678901234567890, '
        '"porta_snmp_agente": 1161, "ip_lumak": "127.0.0.20", "usuario_snmp": "monitor", '
        '"senha_snmp": "senha-do-lumak", "mac_address": "AA:BB:CC:DD:EE:FF", "ip_computador": "192.0.2.2"}')
    # The file keeps the mode that the administrator gave it; the role's own file stays.
    assert mode_of(config) == 0o640
    assert installed_in(sandbox, "registro.log").read_text() == "histórico"


def test_a_client_over_a_concentrator_merges_both_roles(sandbox, linux):
    concentrator_peers(sandbox)
    client_peers(sandbox)
    install(linux, concentrator_input())
    install(linux, client_input())

    assert installed_in(sandbox, "ConfigConcentrator.json").read_text() == concentrator_config(ADDRESS)
    assert installed_in(sandbox, "ConfigClient.json").read_text() == client_config()
    # A file that both roles carry becomes the second role's; the first role's others stay.
    assert "do cliente" in installed_in(sandbox, "start_pulvane.sh").read_text()
    assert "registrado" in installed_in(sandbox, "Pulvane").read_text()
    assert installed_in(sandbox, "libnetsnmp.so.40").exists()
