"""The Linux executable is one file that needs nothing of the machine's own."""

import shutil
import subprocess

from conftest import CLOSING_PROMPT, MENU, MENU_PROMPT, Dialogue, on_terminal


def test_runs_in_an_empty_root(tmp_path, installer):
    root = tmp_path / "root"
    (root / "etc").mkdir(parents=True)
    (root / "etc" / "hosts").write_text("127.0.0.1\tlocalhost\n")
    shutil.copy2(installer, root / "pulvane-installer")

    run = Dialogue(["chroot", str(root), "/pulvane-installer"])
    run.answer(MENU_PROMPT, "3")
    run.answer(CLOSING_PROMPT, "")
    transcript, status = run.finish()
    assert transcript == on_terminal(MENU + "3\nOpção inválida.\n" + CLOSING_PROMPT + "\n")
    assert status == 0


def test_has_no_program_interpreter(installer):
    headers = subprocess.run(["readelf", "--program-headers", "--dynamic", installer],
                             capture_output=True, text=True, check=True).stdout
    assert "INTERP" not in headers
    assert "NEEDED" not in headers
