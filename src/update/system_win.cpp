// Windows: the update's UpdateSystem (self_update.h): the written file, the lock file, the
// swap, the start of the new version and the publisher's signature (Authenticode).

#include "core/win32_win.h"
// After windows.h:
#include <softpub.h>
#include <wintrust.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/file.h"
#include "update/retry.h"
#include "update/self_update.h"
#include "update/signature.h"

namespace update {
namespace {

using core::win::errorText;
using core::win::lastFileError;
using core::win::OwnedHandle;
using core::win::toWide;

// A rename that a scanner or indexer holding either file open for a moment makes fail is tried
// again: they open fresh files briefly, without sharing deletion.
bool passing(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_LOCK_VIOLATION;
}

MaybeError moveFile(const std::wstring& from, const std::wstring& to, DWORD flags,
                    std::string_view fromText) {
  return retryPassing([&] {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return Attempt{};
    const DWORD code = GetLastError();
    return Attempt{core::win::fileError("rename", fromText, code), passing(code)};
  });
}

// Which file a handle refers to: the volume and the file's number on it.
struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  DWORD attributes = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
  }
};

std::optional<FileIdentity> identityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
                      info.dwFileAttributes};
}

// The file at `path` itself, a reparse point not followed.
std::optional<FileIdentity> identityAt(const std::wstring& path) {
  OwnedHandle file(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  return identityOf(file.get());
}

// A file this process made: its identity is known, so that only it is renamed later. While it
// is written, others may read it but neither write, delete nor rename it.
class FileOutput : public OutputFile {
 public:
  FileOutput(OwnedHandle handle, std::string path, std::wstring widePath, FileIdentity identity)
      : handle_(handle.get()),
        file_(core::File::adopt(reinterpret_cast<std::intptr_t>(handle.release()), path)),
        path_(std::move(path)),
        widePath_(std::move(widePath)),
        identity_(identity) {}

  MaybeError write(std::string_view data) override { return file_.write(data); }
  MaybeError flush() override {
    if (closed_) return core::win::fileError("flush", path_, ERROR_INVALID_HANDLE);
    if (!FlushFileBuffers(handle_)) return lastFileError("flush", path_);
    return std::nullopt;
  }
  // Closed before the signature check and the rename, which open the file by its name.
  void close() override {
    file_.close();
    closed_ = true;
  }
  MaybeError moveTo(const std::string& target) override {
    Result<std::wstring> wideTarget = toWide(target);
    if (!wideTarget) return wideTarget.error();
    const std::optional<FileIdentity> current = identityAt(widePath_);
    if (!current || !(*current == identity_) ||
        (current->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return core::win::fileError("rename", path_, ERROR_FILE_INVALID);
    }
    // The file's bytes were flushed before it was closed; written through, the rename is on
    // the disk too when the call returns.
    return moveFile(widePath_, *wideTarget, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH,
                    path_);
  }

 private:
  HANDLE handle_;  // owned by file_, used only until it is closed
  bool closed_ = false;
  core::File file_;
  std::string path_;
  std::wstring widePath_;
  FileIdentity identity_;
};

// A lock file beside the program file that only one process can have open; it goes away with
// the last handle.
class LockFile : public UpdateLock {
 public:
  explicit LockFile(OwnedHandle handle) : handle_(std::move(handle)) {}

 private:
  OwnedHandle handle_;
};

// The Authenticode check of a file, over wintrust.dll.
struct WintrustApi {
  decltype(&::WinVerifyTrust) verify;
  decltype(&::WTHelperProvDataFromStateData) providerData;
  decltype(&::WTHelperGetProvSignerFromChain) signer;
};

const WintrustApi& wintrust() {
  static const WintrustApi api = [] {
    const wchar_t* dll = L"wintrust.dll";
    using core::win::systemFunction;
    return WintrustApi{systemFunction<decltype(&::WinVerifyTrust)>(dll, "WinVerifyTrust"),
                       systemFunction<decltype(&::WTHelperProvDataFromStateData)>(
                           dll, "WTHelperProvDataFromStateData"),
                       systemFunction<decltype(&::WTHelperGetProvSignerFromChain)>(
                           dll, "WTHelperGetProvSignerFromChain")};
  }();
  return api;
}

// The signer's name as text, over crypt32.dll.
struct Crypt32Api {
  decltype(&::CertNameToStrW) nameToText;
};

const Crypt32Api& crypt32() {
  static const Crypt32Api api{
      core::win::systemFunction<decltype(&::CertNameToStrW)>(L"crypt32.dll", "CertNameToStrW")};
  return api;
}

// WINTRUST_ACTION_GENERIC_VERIFY_V2: the Authenticode policy.
constexpr GUID kAuthenticodePolicy = {
    0x00aac56b, 0xcd44, 0x11d0, {0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee}};

// The signer's subject in X.500 form ("CN=..., O=..."); empty when it cannot be read.
std::string subjectText(const Crypt32Api& api, CERT_NAME_BLOB& subject) {
  const DWORD type = CERT_X500_NAME_STR;
  const DWORD size = api.nameToText(X509_ASN_ENCODING, &subject, type, nullptr, 0);
  if (size <= 1) return {};
  std::wstring text(size, L'\0');
  const DWORD written = api.nameToText(X509_ASN_ENCODING, &subject, type, text.data(), size);
  if (written <= 1) return {};
  text.resize(written - 1);
  return core::win::fromWide(text);
}

// What Authenticode says of the file. Only "no signature" counts as unsigned; every other
// failure, an unreadable signer included, is an invalid signature.
Signature signatureOf(const std::string& path) {
  const WintrustApi& api = wintrust();
  const Crypt32Api& names = crypt32();
  Result<std::wstring> wide = toWide(path);
  if (!api.verify || !api.providerData || !api.signer || !names.nameToText) {
    return {Signature::Kind::invalid, "", "Authenticode ist nicht verfügbar"};
  }
  if (!wide) return {Signature::Kind::invalid, "", wide.error().message()};
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = wide->c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID policy = kAuthenticodePolicy;
  const LONG status = api.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);
  Signature result;
  if (status == TRUST_E_NOSIGNATURE) {
    result.kind = Signature::Kind::none;
  } else if (status != ERROR_SUCCESS) {
    result.kind = Signature::Kind::invalid;
    result.problem = errorText(static_cast<DWORD>(status));
  } else {
    result.kind = Signature::Kind::invalid;
    result.problem = "der Herausgeber ist nicht lesbar";
    CRYPT_PROVIDER_DATA* provider =
        data.hWVTStateData != nullptr ? api.providerData(data.hWVTStateData) : nullptr;
    CRYPT_PROVIDER_SGNR* signer = provider ? api.signer(provider, 0, FALSE, 0) : nullptr;
    if (signer != nullptr && signer->csCertChain > 0 && signer->pasCertChain != nullptr &&
        signer->pasCertChain[0].pCert != nullptr) {
      std::string publisher = subjectText(names, signer->pasCertChain[0].pCert->pCertInfo->Subject);
      if (!publisher.empty()) result = {Signature::Kind::valid, std::move(publisher), ""};
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  api.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);
  return result;
}

class WindowsSystem : public ProcessSystemBase {
 public:
  Result<std::unique_ptr<UpdateLock>> lockUpdate(const std::string& programFile) override {
    const std::string path = programFile + ".lock";
    Result<std::wstring> wide = toWide(path);
    if (!wide) return wide.error();
    OwnedHandle handle(CreateFileW(
        wide->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return lastFileError("lock", path);
    const std::optional<FileIdentity> identity = identityOf(handle.get());
    auto lock = std::make_unique<LockFile>(std::move(handle));
    if (!identity || (identity->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return core::win::fileError("lock", path, ERROR_FILE_INVALID);
    }
    return std::unique_ptr<UpdateLock>(std::move(lock));
  }

  Result<std::unique_ptr<OutputFile>> createFile(const std::string& path) override {
    Result<std::wstring> wide = toWide(path);
    if (!wide) return wide.error();
    // Whatever has the name is removed rather than reused: a link would lead the download into
    // another file (deleting a link removes the link itself). The new file is made exclusively,
    // so nothing put there meanwhile is written through either.
    if (!DeleteFileW(wide->c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
        !RemoveDirectoryW(wide->c_str())) {
      return lastFileError("remove", path);
    }
    OwnedHandle handle(CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr));
    if (!handle.valid()) return lastFileError("open", path);
    const std::optional<FileIdentity> identity = identityOf(handle.get());
    if (!identity) return lastFileError("open", path);
    return std::unique_ptr<OutputFile>(
        std::make_unique<FileOutput>(std::move(handle), path, std::move(*wide), *identity));
  }

  MaybeError removeFile(const std::string& path) override {
    Result<std::wstring> wide = toWide(path);
    if (!wide) return wide.error();
    if (!DeleteFileW(wide->c_str())) return lastFileError("remove", path);
    return std::nullopt;
  }

  MaybeError renameReplacing(const std::string& from, const std::string& to) override {
    Result<std::wstring> wideFrom = toWide(from);
    Result<std::wstring> wideTo = toWide(to);
    if (!wideFrom) return wideFrom.error();
    if (!wideTo) return wideTo.error();
    return moveFile(*wideFrom, *wideTo, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, from);
  }

  // The hash comes from the same server as the file and proves only that it arrived whole;
  // the publisher's signature says who made it.
  MaybeError checkReplacement(const std::string& running, const std::string& replacement,
                              std::string_view expectedPublisher) override {
    return judgeReplacement(expectedPublisher.empty() ? signatureOf(running) : Signature{},
                            signatureOf(replacement), expectedPublisher);
  }

  MaybeError checkFolderWritable(const std::string& folder) override {
    // A name of this process's own, made exclusively: nobody's file is touched, and the file
    // goes when its handle is closed.
    const std::string base = folder + (folder.ends_with('\\') ? "" : "\\") +
                             ".vesktech-write-test-" + std::to_string(GetCurrentProcessId()) + "-";
    for (int attempt = 0;; ++attempt) {
      const std::string path = base + std::to_string(attempt);
      Result<std::wstring> wide = toWide(path);
      if (!wide) return wide.error();
      OwnedHandle handle(CreateFileW(
          wide->c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
      if (handle.valid()) return std::nullopt;
      if (GetLastError() != ERROR_FILE_EXISTS || attempt == 9) return lastFileError("open", path);
    }
  }

  MaybeError startProcess(const std::string& program,
                          std::span<const std::string> arguments) override {
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    Result<std::wstring> commandLine = toWide(core::windowsCommandLine(all));
    Result<std::wstring> wideProgram = toWide(program);
    if (!commandLine) return commandLine.error();
    if (!wideProgram) return wideProgram.error();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The environment and the working folder are this process's own. Suspended until it may
    // bring its window to the front: this process's right to do so, which the technician gave
    // it by starting it, passes on only to a process named before it asks.
    if (!CreateProcessW(wideProgram->c_str(), commandLine->data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &process)) {
      return lastFileError("exec", program);
    }
    OwnedHandle processHandle(process.hProcess);
    OwnedHandle threadHandle(process.hThread);
    // Without the right the new version still starts, only behind other windows.
    (void)AllowSetForegroundWindow(process.dwProcessId);
    if (ResumeThread(threadHandle.get()) == static_cast<DWORD>(-1)) {
      const Error error = lastFileError("exec", program);
      TerminateProcess(processHandle.get(), 1);
      return error;
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<UpdateSystem> newPlatformSystem() { return std::make_unique<WindowsSystem>(); }

}  // namespace update
