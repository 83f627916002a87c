#include <chrono>
#include <thread>

#include "core/file.h"
#include "core/json.h"
#include "core/win32_win.h"
#include "update/self_update.h"
#include "update_check.h"

namespace wincheck {
namespace {

using Outcome = UpdateCheckResult::Outcome;
using core::win::fromWide;
using core::win::toWide;

constexpr wchar_t kChildMarker[] = L"--wincheck-update-child";
constexpr wchar_t kChildTitle[] = L"wincheck Neustart";

// What the restart hands over: blanks, quotes, backslashes before quotes and at the end.
const std::vector<std::string> kArguments = {"-server",
                                             "https://techniker.example/pfad mit blank",
                                             "",
                                             "say \"hi\"",
                                             "trailing\\",
                                             "trailing blank\\",
                                             "two trailing\\\\",
                                             "\\\\server\\share\\",
                                             "a\\\\\"b",
                                             "ümlaut €"};

std::vector<std::wstring> ownArguments() {
  using Parse = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  static const auto parse = core::win::systemFunction<Parse>(L"shell32.dll", "CommandLineToArgvW");
  std::vector<std::wstring> out;
  if (parse == nullptr) return out;
  int count = 0;
  LPWSTR* argv = parse(GetCommandLineW(), &count);
  if (argv == nullptr) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
  LocalFree(argv);
  return out;
}

std::wstring ownPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// A window of this process that tries to come to the front; whether it did.
bool cameToFront() {
  HWND window =
      CreateWindowExW(0, L"STATIC", kChildTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300,
                      120, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return false;
  SetForegroundWindow(window);
  bool front = false;
  for (int i = 0; i < 20 && !front; ++i) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    front = GetForegroundWindow() == window;
    if (!front) Sleep(50);
  }
  DestroyWindow(window);
  return front;
}

std::string readRecord(const std::string& path) {
  const core::Result<std::string> text = core::readWholeFile(path, 1 << 20);
  return text ? *text : std::string();
}

// The swap as the update does it, over the update's own file system calls: ".new" written,
// flushed and closed, the running program file renamed to ".old", ".new" into its place.
UpdateCheckResult checkSwap(update::UpdateSystem& system, const std::string& program,
                            const std::string& running) {
  const std::string fresh = program + ".new";
  const std::string payload = std::string(4 << 20, 'v') + "neue Version";
  core::Result<std::unique_ptr<update::OutputFile>> file = system.createFile(fresh);
  if (!file) return {"Update-Tausch", Outcome::fail, file.error().message()};
  if (core::MaybeError error = (*file)->write(payload); error.failed()) {
    return {"Update-Tausch", Outcome::fail, error->message()};
  }
  if (core::MaybeError error = (*file)->flush(); error.failed()) {
    return {"Update-Tausch", Outcome::fail, "FlushFileBuffers: " + error->message()};
  }
  (*file)->close();
  if (core::MaybeError error = system.renameReplacing(program, program + ".old"); error.failed()) {
    return {"Update-Tausch", Outcome::fail, "laufende Datei: " + error->message()};
  }
  if (core::MaybeError error = (*file)->moveTo(program); error.failed()) {
    return {"Update-Tausch", Outcome::fail, error->message()};
  }
  const core::Result<std::string> placedText = core::readWholeFile(program);
  const bool placed = placedText && *placedText == payload;
  const core::Result<std::string> old = core::readWholeFile(program + ".old");
  const bool kept = old && *old == running;
  wchar_t fileSystem[MAX_PATH + 1] = {};
  const core::Result<std::wstring> wide = toWide(program);
  core::win::OwnedHandle handle(wide ? CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                   nullptr, OPEN_EXISTING, 0, nullptr)
                                     : INVALID_HANDLE_VALUE);
  if (!handle.valid() || !GetVolumeInformationByHandleW(handle.get(), nullptr, 0, nullptr, nullptr,
                                                        nullptr, fileSystem, MAX_PATH)) {
    fileSystem[0] = L'?';
  }
  const std::string detail = "Dateisystem " + fromWide(fileSystem) +
                             ", 4 MiB geschrieben und geflusht, laufende Datei nach .old, "
                             ".new durchgeschrieben an ihre Stelle";
  if (!placed || !kept) {
    return {"Update-Tausch", Outcome::fail,
            !placed ? "die neue Datei ist nicht am Platz" : ".old ist nicht die laufende Datei"};
  }
  return {"Update-Tausch", Outcome::pass, detail};
}

}  // namespace

std::optional<int> runUpdateRestartChild() {
  const std::vector<std::wstring> args = ownArguments();
  if (args.size() < 3 || args[1] != kChildMarker) return std::nullopt;
  const bool front = cameToFront();
  std::string record = "[";
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (i > 3) record += ",";
    record += core::encodeJsonString(fromWide(args[i]));
  }
  record += std::string("]\n") + (front ? "vorn" : "nicht vorn") + "\n";
  const std::string path = fromWide(args[2]);
  (void)core::writeWholeFile(path + ".part", record, 0600);
  MoveFileExW((args[2] + L".part").c_str(), args[2].c_str(), MOVEFILE_REPLACE_EXISTING);
  // The program file stays in use a while, as the new version's is while the update runs.
  Sleep(3000);
  return 0;
}

std::vector<UpdateCheckResult> checkUpdate() {
  std::vector<UpdateCheckResult> results;
  const std::wstring self = ownPath();
  const std::wstring folder = self.substr(0, self.find_last_of(L'\\')) + L"\\wincheck-update";
  const std::wstring program = folder + L"\\vesktech.exe";
  const std::wstring record = folder + L"\\restart.txt";
  for (const wchar_t* name :
       {L"\\vesktech.exe", L"\\vesktech.exe.old", L"\\vesktech.exe.new", L"\\restart.txt"}) {
    DeleteFileW((folder + name).c_str());
  }
  CreateDirectoryW(folder.c_str(), nullptr);
  if (!CopyFileW(self.c_str(), program.c_str(), FALSE)) {
    results.push_back({"Neustart mit Argumenten", Outcome::fail,
                       "Kopie: " + core::win::errorText(GetLastError())});
    return results;
  }
  const std::string programText = fromWide(program);
  const core::Result<std::string> running = core::readWholeFile(programText);

  // This process's own window in front, so it has the right the update passes on.
  HWND own = CreateWindowExW(0, L"STATIC", L"wincheck", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60,
                             300, 120, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetForegroundWindow(own);
  const bool ownFront = own != nullptr && GetForegroundWindow() == own;

  const std::unique_ptr<update::UpdateSystem> system = update::newPlatformSystem();
  std::vector<std::string> arguments = {fromWide(kChildMarker), fromWide(record)};
  arguments.insert(arguments.end(), kArguments.begin(), kArguments.end());
  const core::MaybeError started = system->startProcess(programText, arguments);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!started.failed() && answer.empty() && std::chrono::steady_clock::now() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    answer = readRecord(fromWide(record));
    if (answer.empty()) Sleep(50);
  }
  if (own != nullptr) DestroyWindow(own);
  if (started.failed() || answer.empty()) {
    results.push_back({"Neustart mit Argumenten", Outcome::fail,
                       started.failed() ? started->message() : "keine Antwort des Neustarts"});
    return results;
  }
  const std::size_t end = answer.find("]\n");
  std::vector<std::string> received;
  if (const core::Result<core::JsonValue> list =
          core::parseJsonDocument(answer.substr(0, end == std::string::npos ? 0 : end + 1))) {
    for (const core::JsonValue& item : list->items) received.push_back(item.text);
  }
  results.push_back(
      {"Neustart mit Argumenten", received == kArguments ? Outcome::pass : Outcome::fail,
       received == kArguments
           ? std::to_string(kArguments.size()) +
                 " Argumente mit Blanks, Anführungszeichen und Backslashes unverändert"
           : "angekommen: " + answer.substr(0, end)});
  const bool front = answer.find("\nvorn\n") != std::string::npos;
  if (!ownFront) {
    results.push_back(
        {"Vordergrund nach Neustart", Outcome::skip, "wincheck selbst war nicht im Vordergrund"});
  } else {
    results.push_back({"Vordergrund nach Neustart", front ? Outcome::pass : Outcome::fail,
                       front ? "das neu gestartete Programm kam nach vorn"
                             : "das neu gestartete Programm blieb hinten"});
  }

  // The restarted program still runs from its file: the swap renames a file in use.
  results.push_back(
      running ? checkSwap(*system, programText, *running)
              : UpdateCheckResult{"Update-Tausch", Outcome::fail, running.error().message()});
  return results;
}

}  // namespace wincheck
