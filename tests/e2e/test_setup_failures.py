"""Setup commands that fail, payload folders that are missing, and the unpacked
payload's temporary folder, which goes on every way out. Each test runs an
installer that carries a changed copy of the stand-in payload."""

import shutil

import pytest

from conftest import CLOSING_PROMPT, INTERRUPTED, MENU_PROMPT, on_terminal
from installation import (CLIENT_PROMPTS, CONCENTRATOR, CONCENTRATOR_PROMPTS, LIBRARIES, REGISTRATION_LINE,
                          client_peers, concentrator_answers, concentrator_config, concentrator_peers, installed,
                          typed)
from repack import copy_payload, repack
from sandbox import ADDRESS

CONCENTRATOR_INPUT = "1\n" + typed(CONCENTRATOR_PROMPTS, concentrator_answers()) + "\n"
CLIENT_INPUT = "2\n" + typed(CLIENT_PROMPTS, [CONCENTRATOR["address"], str(CONCENTRATOR["port"])]) + "\n"
UNPACKED = "pulvane-installer-"  # the name of the payload's temporary folder begins so
SAVED = "✅ Configurações salvas no arquivo '/usr/Pulvane/ConfigConcentrator.json'!\n"


@pytest.fixture
def own_payload(installer, tmp_path):
    """Makes an installer that carries the stand-in payload as `change` left it."""
    def make(change):
        folder = copy_payload(installer, tmp_path / "payload")
        change(folder)
        return repack(installer, folder, tmp_path / "pulvane-installer")
    return make


def script(path, body):
    path.write_text("#!/bin/sh\n" + body + "\n")
    path.chmod(0o755)


@pytest.mark.parametrize("role, change, failed_command, shown_before", [
    ("Concentrator", lambda p: script(p / "Concentrator" / "Pulvane", "exit 3"), "./Pulvane -r", ""),
    ("Concentrator", lambda p: script(p / "Concentrator" / "Pulvane", "kill -TERM $$"), "./Pulvane -r", ""),
    ("Concentrator", lambda p: script(p / "Concentrator" / "start_pulvane.sh", "exit 4"), "./start_pulvane.sh",
     REGISTRATION_LINE),
    ("Concentrator", lambda p: (p / "Concentrator" / "start_pulvane.sh").unlink(), "./start_pulvane.sh",
     REGISTRATION_LINE),
    ("Client", lambda p: script(p / "Client" / "start_pulvane.sh", "exit 5"), "./start_pulvane.sh", ""),
])
def test_a_failing_setup_command_is_an_unexpected_failure_that_names_it(sandbox, own_payload, role, change,
                                                                        failed_command, shown_before):
    if role == "Concentrator":
        concentrator_peers(sandbox)
    else:
        client_peers(sandbox)
    installer = own_payload(change)
    typed_in = CONCENTRATOR_INPUT if role == "Concentrator" else CLIENT_INPUT
    run = sandbox.run([installer], input=typed_in.encode(), capture_output=True, timeout=60)

    out, err = run.stdout.decode(), run.stderr.decode()
    assert run.returncode == 1
    assert f"'{failed_command}'" in err and err.startswith("Erro inesperado: "), err
    assert CLOSING_PROMPT not in out
    # What was done before the failure stays done.
    config = "ConfigConcentrator.json" if role == "Concentrator" else "ConfigClient.json"
    assert out.endswith(f"✅ Configurações salvas no arquivo '/usr/Pulvane/{config}'!\n" + shown_before)
    assert installed(sandbox, config).exists()
    if role == "Concentrator":
        assert all((sandbox.usr_writes / "lib" / library).exists() for library in LIBRARIES)


def test_a_missing_payload_folder_without_an_earlier_installation(sandbox, own_payload):
    concentrator_peers(sandbox)
    installer = own_payload(lambda p: shutil.rmtree(p / "Concentrator"))
    run = sandbox.run([installer], input=CONCENTRATOR_INPUT.encode(), capture_output=True, timeout=60)
    out, err = run.stdout.decode(), run.stderr.decode()
    assert out.endswith("🔄 Instalando o Concentrador...\nA pasta 'Concentrator' não foi encontrada!\n"
                        "✅ Instalação do Concentrador concluída!\n")
    assert run.returncode == 1
    assert err.startswith("Erro inesperado: ") and "/usr/Pulvane/ConfigConcentrator.json" in err, err
    assert not installed(sandbox).exists()


def test_a_missing_payload_folder_over_an_earlier_installation(sandbox, own_payload):
    concentrator_peers(sandbox)
    sandbox.run(["mkdir", "/usr/Pulvane"], check=True)
    installer = own_payload(lambda p: shutil.rmtree(p / "Concentrator"))
    run = sandbox.run([installer], input=CONCENTRATOR_INPUT.encode(), capture_output=True, timeout=60)
    out, err = run.stdout.decode(), run.stderr.decode()
    assert out.endswith("A pasta 'Concentrator' não foi encontrada!\n✅ Instalação do Concentrador concluída!\n"
                        + SAVED)
    assert installed(sandbox, "ConfigConcentrator.json").read_text() == concentrator_config(ADDRESS)
    # The libraries were to come from the payload: the first one missing ends the run.
    assert run.returncode == 1
    assert LIBRARIES[0] in err, err


def test_the_unpacked_payload_is_gone_after_a_success_and_after_a_failure(sandbox, installer, own_payload,
                                                                          private_tmp):
    concentrator_peers(sandbox)
    failing = own_payload(lambda p: script(p / "Concentrator" / "Pulvane", "exit 3"))
    for program, status in [(installer, 0), (failing, 1)]:
        run = sandbox.run([program], input=CONCENTRATOR_INPUT.encode(), capture_output=True, timeout=60)
        assert run.returncode == status, run.stderr
        assert private_tmp.added(UNPACKED) == []


def test_the_unpacked_payload_is_gone_after_an_interruption_during_a_setup_command(sandbox, dialogue, own_payload,
                                                                                   private_tmp):
    concentrator_peers(sandbox)
    slow = own_payload(lambda p: script(p / "Concentrator" / "Pulvane", "echo registrando; exec sleep 30"))
    run = dialogue(program=slow)
    run.answer(MENU_PROMPT, "1")
    for prompt, answer in zip(CONCENTRATOR_PROMPTS, concentrator_answers()):
        run.answer(prompt, answer)
    run.wait_for("registrando")
    assert len(private_tmp.added(UNPACKED)) == 1  # while the installer runs
    run.interrupt("")
    transcript, status = run.finish()
    assert transcript.endswith(on_terminal("registrando\n") + "^C" + on_terminal(INTERRUPTED))
    assert status == 0
    assert private_tmp.added(UNPACKED) == []
