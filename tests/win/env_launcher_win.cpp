// Test helper: starts a program with environment variables that Wine would otherwise set
// itself (such as LOCALAPPDATA), passes its arguments unchanged and returns its exit code.
// Usage: env_launcher NAME=VALUE... -- PROGRAM ARGUMENT...
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/win32_win.h"

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    const std::wstring assignment = argv[i];
    const size_t equals = assignment.find(L'=');
    if (equals == std::wstring::npos) return 125;
    const std::wstring value = assignment.substr(equals + 1);
    SetEnvironmentVariableW(assignment.substr(0, equals).c_str(),
                            value.empty() ? nullptr : value.c_str());
  }
  if (i + 1 >= argc) return 125;
  std::vector<std::string> arguments;
  for (int a = i + 1; a < argc; ++a) arguments.push_back(core::win::fromWide(argv[a]));
  core::Result<std::wstring> commandLine = core::win::toWide(core::windowsCommandLine(arguments));
  core::Result<std::wstring> program = core::win::toWide(arguments[0]);
  if (!commandLine || !program) return 125;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program->c_str(), commandLine->data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 127;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}
