"""What the installation tests share: the dialogue's texts, the stand-in peers
as a concentrator or a client installation meets them, and readers of what an
installation left in the sandbox."""

import stat

from peers.concentrator import start_concentrator
from peers.lumak import start_lumak
from peers.portal import start_portal

INSTALL_DIR = "/usr/Pulvane"
LUMAK = {"address": "127.0.0.20", "user": "monitor", "password": "senha-do-lumak", "serial": "12345"}
MAC = "00:1A:2B:3C:4D:5E"
PORT = 5000
CONCENTRATOR = {"address": "127.0.0.30", "port": PORT}
PORTAL_OK = {"getDateTime": [(200, "2026-12-18 12:00:00")], "checkShutdownConcentrator": [(200, "false")]}
LIBRARIES = ["libnetsnmptrapd.so.40", "libnetsnmpmibs.so.40", "libnetsnmpagent.so.40", "libnetsnmp.so.40"]

CONCENTRATOR_PROMPTS = [
    "Digite a porta que será usada pelo concentrador: ",
    "Digite o IP do LUMAK: ",
    "Digite o usuário SNMPv3: ",
    "Digite a senha SNMPv3: ",
    "Digite o MAC Address do LUMAK: ",
]
PASSWORD_PROMPT = CONCENTRATOR_PROMPTS[3]
CLIENT_PROMPTS = ["Digite o IP do Concentrador: ", "Digite a porta usada pelo concentrador: "]

CONCENTRATOR_START = ("Instalação do concentrador iniciada...\n"
                      "Testando comunicação com o servidor...\n")
PORTAL_REACHED = "Comunicação bem-sucedida! Continuando a instalação do concentrador...\n"
PROBING = "Verificando a comunicação com o LUMAK...\n"
PROBED = "Comunicação SNMPv3 bem-sucedida!\n"
CHECKING_DUPLICATE = "Verificando se já existe um concentrador para esse equipamento...\n"
CONCENTRATOR_COPY = ("Iniciando a instalação dos arquivos...\n"
                     "🔄 Instalando o Concentrador...\n")
CONCENTRATOR_COPIED = ("✔ Pasta 'Concentrator' extraída para '/usr/Pulvane'.\n"
                       "✅ Instalação do Concentrador concluída!\n"
                       "✅ Configurações salvas no arquivo '/usr/Pulvane/ConfigConcentrator.json'!\n")
CLIENT_START = "Instalação do cliente iniciada...\n"
CLIENT_COPIED = ("✔ Pasta 'Client' extraída para '/usr/Pulvane'.\n"
                 "✅ Instalação do Cliente concluída!\n"
                 "✅ Configurações salvas no arquivo '/usr/Pulvane/ConfigClient.json'!\n")
DIRECTORY_CREATED = "Diretório '/usr/Pulvane' criado!\n"
REQUIRED = "Erro: Todos os campos são obrigatórios.\n"
API_FAILED = "Erro: Falha na comunicação com a API.\n"
WRONG_PASSWORD = "Erro SNMPv3: Falha na autenticação: senha SNMPv3 incorreta.\n"
UNKNOWN_USER = "Erro SNMPv3: Usuário SNMPv3 desconhecido pelo LUMAK.\n"
# What the stand-in payload's programs say, run in the installation directory.
REGISTRATION_LINE = ("Pulvane (substituto de demonstração): chamado com '-r' em /usr/Pulvane; "
                     "nada foi registrado.\n")
START_SCRIPT_LINE = ("start_pulvane.sh (substituto de demonstração) do concentrador, em /usr/Pulvane: "
                     "nenhum serviço foi iniciado.\n")
CLIENT_START_SCRIPT_LINE = ("start_pulvane.sh (substituto de demonstração) do cliente, em /usr/Pulvane: "
                            "nenhum serviço foi iniciado.\n")
CLIENT_UNREACHABLE = "Erro: O cliente não conseguiu se comunicar com o concentrador. Verifique IP e porta.\n"


def concentrator_answers(port=PORT, address=LUMAK["address"], user=LUMAK["user"],
                         password=LUMAK["password"], mac=MAC):
    return [str(port), address, user, password, mac]


def shown(prompts, answers):
    """What a pass of prompts shows on the terminal: each prompt with the echo
    of its answer, but for the password, whose line break the installer writes."""
    text = ""
    for prompt, answer in zip(prompts, answers):
        text += prompt + ("" if prompt == PASSWORD_PROMPT else answer) + "\n"
    return text


def typed(prompts, answers):
    """The lines that a pass of prompts reads from a pipe."""
    return "".join(answer + "\n" for answer in answers[:len(prompts)])


def stop_at_prompt(run, menu_answer, prompts, answers, index, how):
    """Answers the menu and the prompts before `prompts[index]`, then ends the
    input ("end of input") or types Ctrl-C ("terminal") there. Returns what the
    terminal showed from the menu's answer on, and the exit status."""
    run.answer("Digite o número da opção desejada: ", menu_answer)
    for prompt, answer in zip(prompts[:index], answers):
        run.answer(prompt, answer)
    if how == "end of input":
        run.end_input(prompts[index])
    else:
        run.interrupt(prompts[index])
    return run.finish()


def echo_of_interruption(prompt, how):
    """What the terminal echoes of a Ctrl-C typed at `prompt`: nothing where
    echo is off (the password) or for the end of input."""
    return "^C" if how == "terminal" and prompt != PASSWORD_PROMPT else ""


def concentrator_peers(sandbox, portal=None, lumak=None):
    """The portal and the LUMAK as a concentrator installation meets them."""
    replies = PORTAL_OK if portal is None else portal
    started = start_portal(sandbox, replies)
    start_lumak(sandbox, **(lumak or LUMAK))
    return started


def client_peers(sandbox):
    return start_concentrator(sandbox, **CONCENTRATOR)


def concentrator_config(local_ip, password=LUMAK["password"], serial=LUMAK["serial"], port=PORT):
    """ConfigConcentrator.json of a first installation, as the installer writes it."""
    ip = "null" if local_ip is None else f'"{local_ip}"'
    return ('{"chave_acesso": "", "ip_computador": ' + ip + f', "porta_concentrator": {port}, '
            f'"ip_lumak": "{LUMAK["address"]}", "comunidade_snmp_agente": "tolmerk", '
            '"comunidade_snmp_trap": "dranof", "porta_snmp_agente": 161, "porta_snmp_trap": 162, '
            f'"usuario_snmp": "{LUMAK["user"]}", "senha_snmp": "{password}", "mac_address": "{MAC}", '
            f'"numero_serie": "{serial}"}}')


def client_config(address=CONCENTRATOR["address"], port=PORT):
    """ConfigClient.json of a first installation, as the installer writes it."""
    return f'{{"chave_acesso": "", "ip_concentrator": "{address}", "porta_concentrator": {port}}}'


def installed(sandbox, *parts):
    """The host's view of a path that the run wrote under /usr."""
    return sandbox.usr_writes.joinpath("Pulvane", *parts)


def mode_of(path):
    return stat.S_IMODE(path.lstat().st_mode)

