#include "platform/process/process.hpp"

#include <algorithm>
#include <string_view>

#include <windows.h>
#include <shellapi.h>

#include "platform/base/failure.hpp"
#include "platform/base/windows_handle.hpp"
#include "platform/base/windows_text.hpp"
#include "platform/process/interruption.hpp"

namespace process {
namespace {

// Quotes one argument so that the child's C runtime splits it back as it was.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring result = L"\"";
  size_t backslashes = 0;
  for (wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    if (character == L'"') backslashes = backslashes * 2 + 1;
    result.append(backslashes, L'\\');
    backslashes = 0;
    result += character;
  }
  result.append(backslashes * 2, L'\\');
  result += L'"';
  return result;
}

// What Windows gives a process that its console's Ctrl-C or Ctrl-Break ended.
constexpr DWORD control_c_exit = 0xC000013A;

// True when `text` ends in `suffix`, letter case aside, as Windows compares names.
bool ends_with_ignoring_case(const std::wstring& text, std::wstring_view suffix) {
  if (text.size() < suffix.size()) return false;
  return ::CompareStringOrdinal(text.data() + text.size() - suffix.size(), static_cast<int>(suffix.size()),
                                suffix.data(), static_cast<int>(suffix.size()), TRUE) == CSTR_EQUAL;
}

// True for a name that Windows runs as a batch script.
bool is_batch_script(const std::wstring& program) {
  return ends_with_ignoring_case(program, L".bat") || ends_with_ignoring_case(program, L".cmd");
}

// The command interpreter, by its full path: a bare "cmd.exe" would be looked
// for in the working directory, which is the installation directory.
std::wstring command_interpreter() {
  std::wstring directory(MAX_PATH, L'\0');
  UINT length = ::GetSystemDirectoryW(directory.data(), static_cast<UINT>(directory.size()));
  if (length == 0 || length >= directory.size())
    throw Failure("não foi possível achar o interpretador de comandos", "cmd.exe", last_system_error());
  directory.resize(length);
  return directory + L"\\cmd.exe";
}

// True when cmd reads `word` between quotes as plain text: there &, |, <, >,
// ^ and ( ) are plain characters, but nothing makes a quote or a % (variable
// expansion) plain, nor keeps a line break from ending the command.
bool plain_between_quotes(const std::wstring& word) {
  return std::none_of(word.begin(), word.end(),
                      [](wchar_t character) { return character == L'"' || character == L'%' || character < L' '; });
}

// The command line that runs a batch script: Windows starts one only through
// the command interpreter. With /s, cmd drops the outer quotes and runs the
// rest as written: the script's name and each argument, each in quotes of its
// own. A word that quotes cannot keep plain is refused.
std::wstring batch_command_line(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::wstring> words{to_wide(program)};
  for (const auto& argument : arguments) words.push_back(to_wide(argument));
  std::wstring line;
  for (const auto& word : words) {
    if (!plain_between_quotes(word))
      throw Failure("não foi possível iniciar o comando", describe_command(program, arguments),
                    "um script não recebe aspas, % nem caracteres de controle");
    if (!line.empty()) line += L' ';
    line += L'"' + word + L'"';
  }
  return L"cmd.exe /s /c \"" + line + L"\"";
}

}  // namespace

int run(const std::string& program, const std::vector<std::string>& arguments, ErrorStream error_stream,
        WhenRunEnds when_run_ends) {
  std::wstring application;
  std::wstring command_line;
  if (is_batch_script(to_wide(program))) {
    application = command_interpreter();
    command_line = batch_command_line(program, arguments);
  } else {
    command_line = quoted(to_wide(program));
    for (const auto& argument : arguments) command_line += L" " + quoted(to_wide(argument));
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);

  WindowsHandle null_device;
  if (error_stream == ErrorStream::discarded) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    null_device = WindowsHandle(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                              OPEN_EXISTING, 0, nullptr));
    if (!null_device) throw Failure("não foi possível abrir o dispositivo nulo", "NUL", last_system_error());
    startup.hStdError = null_device.get();
  }

  // A run that is ended meanwhile waits for the command before it lets the
  // installation lock go. The start is a critical section, so that an end
  // that comes while the command starts finds it started and waits for it too.
  WindowsHandle process, thread;
  interruption::Cleanup wait_for_command([&process, when_run_ends] {
    if (when_run_ends == WhenRunEnds::wait_for_child && process) ::WaitForSingleObject(process.get(), INFINITE);
  });
  {
    interruption::CriticalSection starting;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr, nullptr,
                          TRUE, 0, nullptr, nullptr, &startup, &child))
      throw Failure("não foi possível iniciar o comando", describe_command(program, arguments), last_system_error());
    process = WindowsHandle(child.hProcess);
    thread = WindowsHandle(child.hThread);
  }

  if (::WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED)
    throw Failure("não foi possível aguardar o comando", describe_command(program, arguments), last_system_error());
  DWORD status = 0;
  if (!::GetExitCodeProcess(process.get(), &status))
    throw Failure("não foi possível ler o resultado do comando", describe_command(program, arguments), last_system_error());
  // The console's Ctrl-C reaches every process on it; the child ended by it
  // may be seen before the installer's own control handler has run. Either
  // way the run ends as interrupted, not with the child's failure.
  if (status == control_c_exit) interruption::end_run();
  interruption::settle();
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
    if (length < path.size()) {
      path.resize(length);
      return to_utf8(path);
    }
    path.resize(path.size() * 2);
  }
}

std::vector<std::string> own_arguments() {
  int count = 0;
  LocalMemory<wchar_t**> words(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!words) throw Failure("não foi possível ler os argumentos do programa", "CommandLineToArgvW", last_system_error());
  std::vector<std::string> arguments;
  for (int index = 1; index < count; ++index) arguments.push_back(to_utf8(words.get()[index]));
  return arguments;
}

void end(int status) { ::ExitProcess(static_cast<UINT>(status)); }

}  // namespace process
