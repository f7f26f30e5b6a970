"""How the Windows build starts a setup command, under wine, through the
Windows build of run_command (process::run as the procedures call it): a batch
script through the command interpreter by its quoted name, so that no
character of its name or arguments becomes a command of its own; the exit
status read; the error stream discarded when asked."""

import shutil

import pytest

from targets import windows_only

pytestmark = windows_only("batch scripts through cmd, and the words that cmd cannot be handed, are the Windows "
                          "build's; the Linux build starts a setup command with posix_spawnp, through no "
                          "interpreter (test_setup_failures.py runs each system's setup commands)")

# Says it ran, with its arguments as cmd hands them over, and ends as told.
SCRIPT = b"@echo ran %*\r\n@echo to the error stream 1>&2\r\n@exit /b 3\r\n"


@pytest.fixture
def folder(tmp_path):
    """The working directory of the commands, holding the scripts."""
    scripts = tmp_path / "scripts"
    scripts.mkdir()
    return scripts


@pytest.fixture
def run_command(target, folder):
    """process::run of `words` in `folder`: (what it printed, error stream)."""
    def run(*words, env=None):
        done = target.run([target.helper("run_command"), *words], cwd=folder, capture_output=True, timeout=60,
                          env=env)
        assert done.returncode == 0
        return done.stdout.decode(), done.stderr.decode()
    return run


# Names that Windows allows: "|", "<" and ">" cannot be in one.
@pytest.mark.parametrize("name", ["configura.bat", "CONFIGURA.BAT", "configura.cmd", "a b.bat", "a&b.bat",
                                  "x^y.bat", "(p).bat", "a;b,c=d.bat"])
def test_a_script_runs_by_its_name_alone(folder, run_command, name):
    (folder / name).write_bytes(SCRIPT)
    # "&", "|" and the like in the name would split the command if cmd read them.
    (folder / "a.bat").write_bytes(b"@echo the command was split\r\n")
    assert run_command(name) == ("ran \r\nstatus 3\n", "to the error stream \r\n")


def test_arguments_reach_the_script_whole(folder, run_command):
    (folder / "s.bat").write_bytes(SCRIPT)
    assert run_command("s.bat", "a&b", "c|d", "x^y", "two words") == (
        'ran "a&b" "c|d" "x^y" "two words"\r\nstatus 3\n', "to the error stream \r\n")


def test_the_error_stream_is_discarded_when_asked(folder, run_command):
    (folder / "s.bat").write_bytes(SCRIPT)
    assert run_command("--discard-errors", "s.bat") == ("ran \r\nstatus 3\n", "")


@pytest.mark.parametrize("words", [["100%.bat"], ["s.bat", "%PATH%"], ['s".bat'], ["s.bat", "a\nb"]],
                         ids=["a percent sign", "a variable", "a quote", "a line break"])
def test_a_word_that_quotes_cannot_keep_plain_is_refused(folder, run_command, words):
    (folder / "s.bat").write_bytes(SCRIPT)
    shown = " ".join(words)
    assert run_command(*words) == (
        f"failure não foi possível iniciar o comando '{shown}': um script não recebe aspas, % nem caracteres de "
        "controle\n", "")


def test_a_missing_script_fails_with_a_status_other_than_0(run_command):
    # cmd's status for a command it cannot find.
    assert run_command("--discard-errors", "missing.bat") == ("status 9009\n", "")


@pytest.mark.parametrize("behaviour, output", [("exit 0", "status 0\n"), ("exit 7", "status 7\n")])
def test_a_program_by_its_relative_path(folder, target, run_command, behaviour, output):
    shutil.copy(target.helper("scripted_program"), folder / "Pulvane.exe")
    assert run_command("./Pulvane.exe", "-r", env={"SCRIPTED_PROGRAM": behaviour}) == (
        "scripted program: -r\r\n" + output, "")


def test_a_program_that_cannot_start_is_a_failure(folder, run_command):
    (folder / "Pulvane.exe").write_bytes(b"MZ but nothing more")
    # Wine has no text for the system's reason (ERROR_BAD_EXE_FORMAT).
    assert run_command("./Pulvane.exe", "-r") == (
        "failure não foi possível iniciar o comando './Pulvane.exe -r': Unknown error code\n", "")
