/*
 * Starts a child process on Windows, waits for it and answers its exit code, and reads or changes
 * what the current process knows of itself: working directory, executable path, arguments. Text
 * goes to UTF-16 before each system call and back to UTF-8 after it. The working directory is
 * shared state: run() names none for the child, so the child starts in the one that
 * set_working_directory() last set.
 */
#include "process.hpp"

#include <windows.h>
#include <shellapi.h>

#include "failure.hpp"
#include "windows_text.hpp"

namespace process {
namespace {

// Quotes one argument so that the child's C runtime splits it back as it was.
std::wstring quoted(const std::wstring& argument) {
  // An empty argument is quoted too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring result = L"\"";
  size_t backslashes = 0;
  for (wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: there n of them become 2n+1, so a\"b is
    // written a\\\"b.
    if (character == L'"') backslashes = backslashes * 2 + 1;
    result.append(backslashes, L'\\');
    backslashes = 0;
    result += character;
  }
  result.append(backslashes * 2, L'\\');
  result += L'"';
  return result;
}

// A handle closed on every way out.
struct OwnedHandle {
  HANDLE handle = nullptr;
  ~OwnedHandle() {
    if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

}  // namespace

int run(const std::string& program, const std::vector<std::string>& arguments, ErrorStream error_stream) {
  std::wstring command_line = quoted(to_wide(program));
  for (const auto& argument : arguments) command_line += L" " + quoted(to_wide(argument));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // With this flag the child takes all three handles below, so each must be filled in.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);

  // Declared outside the branch so that the handle is still open when the child inherits it.
  OwnedHandle null_device;
  if (error_stream == ErrorStream::discarded) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    null_device.handle = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                       OPEN_EXISTING, 0, nullptr);
    startup.hStdError = null_device.handle;
  }

  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line, hence data() of a string that is not const.
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
    throw Failure("não foi possível iniciar o comando", describe_command(program, arguments), last_system_error());
  OwnedHandle process{child.hProcess}, thread{child.hThread};

  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  if (!::GetExitCodeProcess(child.hProcess, &status))
    throw Failure("não foi possível ler o resultado do comando", describe_command(program, arguments), last_system_error());
  // Codes above 0x7FFFFFFF turn negative: 0xC0000005 becomes -1073741819.
  return static_cast<int>(status);
}

void set_working_directory(const std::string& directory) {
  if (!::SetCurrentDirectoryW(to_wide(directory).c_str()))
    throw Failure("não foi possível entrar no diretório", directory, last_system_error());
}

std::string own_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw Failure("não foi possível ler o caminho do programa", "GetModuleFileNameW", last_system_error());
    // A result as long as the buffer means a cut path, so the buffer doubles: 260, 520, 1040.
    if (length < path.size()) {
      path.resize(length);
      return to_utf8(path);
    }
    path.resize(path.size() * 2);
  }
}

std::vector<std::string> own_arguments() {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!words) throw Failure("não foi possível ler os argumentos do programa", "CommandLineToArgvW", last_system_error());
  std::vector<std::string> arguments;
  // Word 0 is the program's own name.
  for (int index = 1; index < count; ++index) arguments.push_back(to_utf8(words[index]));
  ::LocalFree(words);
  return arguments;
}

void end(int status) { ::ExitProcess(static_cast<UINT>(status)); }

}  // namespace process
