// Shares its console with a program and outlives the program's Ctrl-C: runs
// the program, waits for it, then prints whether the console echoes what is
// typed: "echo on" or "echo off". The tests use it to see the console's input
// mode as the program left it.
//   console_parent PROGRAM
#include <string>
#include <vector>

#include <windows.h>

#include "platform/base/windows_text.hpp"
#include "platform/console/console.hpp"
#include "platform/process/process.hpp"

namespace {

// The console's Ctrl-C is the program's; this process only lives on.
BOOL WINAPI stay(DWORD) { return TRUE; }

}  // namespace

int main() {
  ::SetConsoleCtrlHandler(stay, TRUE);
  const std::vector<std::string> arguments = process::own_arguments();
  if (arguments.size() != 1) return 2;
  const std::wstring program = to_wide(arguments[0]);
  std::wstring command_line = L"\"" + program + L"\"";

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child))
    return 2;
  ::WaitForSingleObject(child.hProcess, INFINITE);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);

  DWORD mode = 0;
  if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) return 3;
  console::write_line((mode & ENABLE_ECHO_INPUT) ? "echo on" : "echo off");
  return 0;
}
