"""The Linux executable is one file that needs nothing of the machine's own."""

import shutil
import subprocess

from dialogue import TerminalDialogue
from targets import AARCH64, ARMHF, LINUX, linux_only, on_armhf
from texts import CLOSING_PROMPT, INVALID_OPTION, MENU, MENU_PROMPT

pytestmark = [linux_only("the static ELF executable is the Linux build's form: the Windows build runs under wine, "
                         "which needs its prefix, and bench/sizes.py lists the DLLs it needs"), on_armhf()]

# What readelf shows of each build's header: its machine, its type (static-pie
# where the C library has it, plain static on armhf) and, for armhf, its ABI.
HEADERS = {
    LINUX: ["Machine:                           Advanced Micro Devices X86-64",
            "Type:                              DYN (Position-Independent Executable file)"],
    AARCH64: ["Machine:                           AArch64",
              "Type:                              DYN (Position-Independent Executable file)"],
    ARMHF: ["Machine:                           ARM", "Type:                              EXEC (Executable file)",
            "hard-float ABI"],
}


def test_runs_in_an_empty_root(tmp_path, target):
    root = tmp_path / "root"
    (root / "etc").mkdir(parents=True)
    (root / "etc" / "hosts").write_text("127.0.0.1\tlocalhost\n")
    shutil.copy2(target.installer, root / "pulvane-installer")

    run = TerminalDialogue(["chroot", str(root), "/pulvane-installer"])
    run.answer(MENU_PROMPT, "3")
    run.answer(CLOSING_PROMPT, "")
    transcript, status = run.finish()
    assert transcript == MENU + "3\n" + INVALID_OPTION + CLOSING_PROMPT + "\n"
    assert status == 0


def test_has_no_program_interpreter(target):
    headers = subprocess.run(["readelf", "--file-header", "--program-headers", "--dynamic", target.installer],
                             capture_output=True, text=True, check=True).stdout
    for line in HEADERS[target.build]:
        assert line in headers
    assert "INTERP" not in headers
    assert "NEEDED" not in headers
