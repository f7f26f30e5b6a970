"""The installer's console lines, byte for byte as it writes them, and what
the stand-in payload's setup commands print. Paths are the Linux build's;
on_windows() gives a text as the Windows build writes it."""

INSTALL_DIR = "/usr/Pulvane"
WINDOWS_INSTALL_DIR = "C:\\Program Files\\Pulvane"

# The menu and the end of a run.
MENU_PROMPT = "Digite o número da opção desejada: "
MENU = ("Escolha o tipo de instalação:\n"
        "1 - Concentrador\n"
        "2 - Cliente\n"
        + MENU_PROMPT)
INVALID_OPTION = "Opção inválida.\n"
ANOTHER_INSTALLATION = "Erro: Outra instalação do Pulvane está em andamento.\n"
CLOSING_PROMPT = "Aperte 'Enter' para fechar"
INTERRUPTED = "\nExecução interrompida pelo usuário. Finalizando...\n"

# The prompts of each role's parameters, in their order.
CONCENTRATOR_PROMPTS = [
    "Digite a porta que será usada pelo concentrador: ",
    "Digite o IP do LUMAK: ",
    "Digite o usuário SNMPv3: ",
    "Digite a senha SNMPv3: ",
    "Digite o MAC Address do LUMAK: ",
]
PASSWORD_PROMPT = CONCENTRATOR_PROMPTS[3]
CLIENT_PROMPTS = ["Digite o IP do Concentrador: ", "Digite a porta usada pelo concentrador: "]

# The concentrator's installation.
CONCENTRATOR_START = ("Instalação do concentrador iniciada...\n"
                      "Testando comunicação com o servidor...\n")
PORTAL_REACHED = "Comunicação bem-sucedida! Continuando a instalação do concentrador...\n"
PROBING = "Verificando a comunicação com o LUMAK...\n"
PROBED = "Comunicação SNMPv3 bem-sucedida!\n"
CHECKING_DUPLICATE = "Verificando se já existe um concentrador para esse equipamento...\n"
ALREADY_THERE = "Já existe um concentrador para esse equipamento.\n"
# The checks that the installation can finish come after these lines.
FILES_START = "Iniciando a instalação dos arquivos...\n"
CONCENTRATOR_COPY = FILES_START + "🔄 Instalando o Concentrador...\n"
CONCENTRATOR_DONE = "✅ Instalação do Concentrador concluída!\n"
CONCENTRATOR_SAVED = "✅ Configurações salvas no arquivo '/usr/Pulvane/ConfigConcentrator.json'!\n"
CONCENTRATOR_COPIED = ("✔ Pasta 'Concentrator' extraída para '/usr/Pulvane'.\n"
                       + CONCENTRATOR_DONE + CONCENTRATOR_SAVED)

# The client's installation; TESTING_CONCENTRATOR takes the address and port as typed.
CLIENT_START = "Instalação do cliente iniciada...\n"
TESTING_CONCENTRATOR = "Testando comunicação com o concentrador ({}:{})...\n"
# The checks that the installation can finish come after the copying line.
CONCENTRATOR_ANSWERED = "Comunicação bem-sucedida com o concentrador!\n"
CONCENTRATOR_REACHED = CONCENTRATOR_ANSWERED + "🔄 Instalando o Cliente...\n"
CLIENT_SAVED = "✅ Configurações salvas no arquivo '/usr/Pulvane/ConfigClient.json'!\n"
CLIENT_COPIED = ("✔ Pasta 'Client' extraída para '/usr/Pulvane'.\n"
                 "✅ Instalação do Cliente concluída!\n" + CLIENT_SAVED)
DIRECTORY_CREATED = "Diretório '/usr/Pulvane' criado!\n"

# Answers and checks that stop or repeat the dialogue.
REQUIRED = "Erro: Todos os campos são obrigatórios.\n"
PORT_NOT_A_NUMBER = "Erro: A porta precisa ser um número inteiro.\n"
API_FAILED = "Erro: Falha na comunicação com a API.\n"
SHORT_PASSWORD = "Erro SNMPv3: A senha SNMPv3 precisa ter pelo menos 8 caracteres.\n"
WRONG_PASSWORD = "Erro SNMPv3: Falha na autenticação: senha SNMPv3 incorreta.\n"
UNKNOWN_USER = "Erro SNMPv3: Usuário SNMPv3 desconhecido pelo LUMAK.\n"
LUMAK_SILENT = "Erro SNMPv3: Tempo esgotado: o LUMAK não respondeu.\n"
CLIENT_UNREACHABLE = "Erro: O cliente não conseguiu se comunicar com o concentrador. Verifique IP e porta.\n"
MISSING_FOLDER = "A pasta '{}' não foi encontrada!\n"

# The Windows build's own messages for a setup command that failed.
REGISTRATION_FAILED = "Erro ao executar o registro do Concentrador\n"
CONFIGURATION_FAILED = "Erro ao configurar o Concentrador\n"
CLIENT_SCRIPT_FAILED = "Erro ao executar o programa, arquivo nao encotrado\n"

# What the stand-in payload's setup commands print, run in the installation
# directory: on Linux the registration program and the start scripts, on
# Windows the registration program (through a C runtime) and the
# configuration scripts (through cmd), whose lines end in CR LF.
REGISTRATION_LINE = ("Pulvane (substituto de demonstração): chamado com '-r' em /usr/Pulvane; "
                     "nada foi registrado.\n")
START_SCRIPT_LINE = ("start_pulvane.sh (substituto de demonstração) do concentrador, em /usr/Pulvane: "
                     "nenhum serviço foi iniciado.\n")
CLIENT_START_SCRIPT_LINE = ("start_pulvane.sh (substituto de demonstração) do cliente, em /usr/Pulvane: "
                            "nenhum serviço foi iniciado.\n")
WINDOWS_REGISTRATION_LINE = (f"Pulvane.exe (substituto de demonstracao): chamado com '-r' em {WINDOWS_INSTALL_DIR}; "
                             "nada foi registrado.\r\n")
WINDOWS_SCRIPT_LINE = (f"ConfiguraPulvane.bat (substituto de demonstracao) do concentrador, em {WINDOWS_INSTALL_DIR}: "
                       "nada foi configurado.\r\n")
WINDOWS_CLIENT_SCRIPT_LINE = (f"ConfiguraPulvane.bat (substituto de demonstracao) do cliente, em "
                              f"{WINDOWS_INSTALL_DIR}: nada foi configurado.\r\n")


def on_windows(text):
    """A text of the Linux build with its paths as the Windows build writes
    them: the installation directory, joined with backslashes."""
    return text.replace(INSTALL_DIR + "/", WINDOWS_INSTALL_DIR + "\\").replace(INSTALL_DIR, WINDOWS_INSTALL_DIR)
