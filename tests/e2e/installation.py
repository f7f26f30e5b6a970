"""What the installation tests share: the answers, the stand-in peers as a
concentrator or a client installation meets them, what each pass of prompts
shows and reads, and the configuration files as the installer writes them."""

import stat

from peers.concentrator import start_concentrator
from peers.lumak import start_lumak
from peers.portal import start_portal
from texts import (CLIENT_COPIED, CLIENT_PROMPTS, CONCENTRATOR_COPIED, CONCENTRATOR_COPY, CONCENTRATOR_PROMPTS,
                   CONCENTRATOR_REACHED, DIRECTORY_CREATED, MENU_PROMPT, PASSWORD_PROMPT)

LUMAK = {"address": "127.0.0.20", "user": "monitor", "password": "senha-do-lumak", "serial": "12345"}
MAC = "00:1A:2B:3C:4D:5E"
PORT = 5000
CONCENTRATOR = {"address": "127.0.0.30", "port": PORT}
CLIENT_ANSWERS = [CONCENTRATOR["address"], str(PORT)]
PORTAL_OK = {"getDateTime": [(200, "2026-12-18 12:00:00")], "checkShutdownConcentrator": [(200, "false")]}
LIBRARIES = ["libnetsnmptrapd.so.40", "libnetsnmpmibs.so.40", "libnetsnmpagent.so.40", "libnetsnmp.so.40"]
# The portal's query for each action, as the portal receives it.
QUERY = "/PortalQuarvel/portal.php?Action="
PORTAL_REQUESTS = [QUERY + "getDateTime", QUERY + "checkShutdownConcentrator&SerialNum=12345&Version=3.0.0"]


def concentrator_answers(port=PORT, address=LUMAK["address"], user=LUMAK["user"],
                         password=LUMAK["password"], mac=MAC):
    return [str(port), address, user, password, mac]


def shown(prompts, answers):
    """What a pass of prompts shows on a screen: each prompt with the echo of
    its answer, but for the password, whose line break the installer writes."""
    text = ""
    for prompt, answer in zip(prompts, answers):
        text += prompt + ("" if prompt == PASSWORD_PROMPT else answer) + "\n"
    return text


def typed(prompts, answers):
    """The lines that a pass of prompts reads from a pipe."""
    return "".join(answer + "\n" for answer in answers[:len(prompts)])


def concentrator_input(*passes, closing="\n"):
    """A concentrator installation's piped input: the menu's "1", each pass
    of the five answers (the default answers when none is given), and the
    closing prompt's line."""
    passes = passes or [concentrator_answers()]
    return "1\n" + "".join(typed(CONCENTRATOR_PROMPTS, answers) for answers in passes) + closing


def client_input(*passes, closing="\n"):
    """A client installation's piped input, as concentrator_input()."""
    passes = passes or [CLIENT_ANSWERS]
    return "2\n" + "".join(typed(CLIENT_PROMPTS, answers) for answers in passes) + closing


def answer_all(run, menu_answer, prompts, answers):
    """Answers the menu and then each of `prompts` on a dialogue's screen."""
    run.answer(MENU_PROMPT, menu_answer)
    for prompt, answer in zip(prompts, answers):
        run.answer(prompt, answer)


def concentrator_installed(target):
    """What a first concentrator installation shows from the copy on, on `target`'s system."""
    return (CONCENTRATOR_COPY + target.text(DIRECTORY_CREATED + CONCENTRATOR_COPIED)
            + target.setup_lines["Concentrator"])


def client_installed(target):
    """What a first client installation shows once the concentrator answered, on `target`'s system."""
    return CONCENTRATOR_REACHED + target.text(DIRECTORY_CREATED + CLIENT_COPIED) + target.setup_lines["Client"]


def concentrator_peers(sandbox, portal=None, lumak=None):
    """The portal and the LUMAK as a concentrator installation meets them."""
    replies = PORTAL_OK if portal is None else portal
    started = start_portal(sandbox, replies)
    start_lumak(sandbox, **(lumak or LUMAK))
    return started


def client_peers(sandbox):
    """The concentrator's listener as a client installation meets it."""
    return start_concentrator(sandbox, **CONCENTRATOR)


def concentrator_config(local_ip, password=LUMAK["password"], serial=LUMAK["serial"], port=PORT, mac=MAC,
                        user=LUMAK["user"]):
    """ConfigConcentrator.json of a first installation, as the installer
    writes it (`password`, `user` and `mac` as they stand in the file)."""
    ip = "null" if local_ip is None else f'"{local_ip}"'
    return ('{"chave_acesso": "", "ip_computador": ' + ip + f', "porta_concentrator": {port}, '
            f'"ip_lumak": "{LUMAK["address"]}", "comunidade_snmp_agente": "tolmerk", '
            '"comunidade_snmp_trap": "dranof", "porta_snmp_agente": 161, "porta_snmp_trap": 162, '
            f'"usuario_snmp": "{user}", "senha_snmp": "{password}", "mac_address": "{mac}", '
            f'"numero_serie": "{serial}"}}')


def client_config(address=CONCENTRATOR["address"], port=PORT):
    """ConfigClient.json of a first installation, as the installer writes it."""
    return f'{{"chave_acesso": "", "ip_concentrator": "{address}", "porta_concentrator": {port}}}'


def installed_in(sandbox, *parts):
    """The host's view of a path under /usr/Pulvane as a run in `sandbox` wrote it."""
    return sandbox.usr_writes.joinpath("Pulvane", *parts)


def mode_of(path):
    return stat.S_IMODE(path.lstat().st_mode)
