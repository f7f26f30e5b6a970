#!/usr/bin/env python3
"""What the shipped executables weigh and what they need at run time: the
file's size, split into the program and the payload appended to it, and the
shared libraries it names: for Linux the ELF interpreter and NEEDED entries
(readelf), for Windows the imported DLLs (objdump -p), which must all be
Windows' own.

Usage: bench/sizes.py [LINUX_EXECUTABLE [WINDOWS_EXECUTABLE]]
       (default build/pulvane-installer and build-windows/pulvane-installer.exe)
"""

import re
import subprocess
import sys
from pathlib import Path

from table import Row
from timing import SOURCE

# DLLs that every Windows since 7 carries in its system folder.
WINDOWS_SYSTEM_DLLS = {"advapi32.dll", "bcrypt.dll", "kernel32.dll", "msvcrt.dll", "shell32.dll", "ws2_32.dll",
                       "mswsock.dll", "user32.dll", "ntdll.dll", "ole32.dll", "crypt32.dll", "iphlpapi.dll"}


def megabytes(size):
    return f"{size / 1e6:.2f} MB"


def split_size(executable):
    """The sizes of the file, of its program and of the payload appended."""
    from trailer import program_of
    total = executable.stat().st_size
    program = len(program_of(executable))
    return total, program, total - program


def size_row(system, executable, reference=None):
    """The size of `executable`, or a row saying it was not built."""
    if not executable.exists():
        return Row(f"size, {system} executable", f"not built ({executable})")
    total, program, payload = split_size(executable)
    row = Row(f"size, {system} executable", f"{megabytes(total)} = program {megabytes(program)} "
              f"+ stand-in payload {megabytes(payload)}")
    if reference:
        row.tool, row.theirs = "static hello, same g++", megabytes(reference.stat().st_size)
        row.ratio = f"{program / reference.stat().st_size:.1f}× (program)"
    return row


def linux_libraries(executable):
    dynamic = subprocess.run(["readelf", "-d", executable], capture_output=True, text=True, check=True).stdout
    headers = subprocess.run(["readelf", "-l", executable], capture_output=True, text=True, check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
    interpreter = re.findall(r"Requesting program interpreter: (.+?)\]", headers)
    return interpreter + needed


def windows_dlls(executable):
    headers = subprocess.run(["objdump", "-p", executable], capture_output=True, text=True, check=True).stdout
    return re.findall(r"DLL Name: (\S+)", headers)


def rows(linux, windows, hello=None):
    found = [size_row("Linux", linux, hello)]
    if linux.exists():
        libraries = linux_libraries(linux)
        found.append(Row("shared libraries, Linux (readelf -d, -l)", ", ".join(libraries) or "none (static-pie)",
                         target="none", met=not libraries))
    found.append(size_row("Windows", windows))
    if windows.exists():
        dlls = windows_dlls(windows)
        foreign = [dll for dll in dlls if dll.lower() not in WINDOWS_SYSTEM_DLLS]
        found.append(Row("DLLs, Windows (objdump -p)", ", ".join(dlls), target="system DLLs only", met=not foreign))
    return found


def main():
    linux = Path(sys.argv[1]) if len(sys.argv) > 1 else SOURCE / "build" / "pulvane-installer"
    windows = Path(sys.argv[2]) if len(sys.argv) > 2 else SOURCE / "build-windows" / "pulvane-installer.exe"
    from table import render
    print(render(rows(linux, windows)))


if __name__ == "__main__":
    main()
