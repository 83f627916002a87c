// Linux: the downloads of WebKitGTK views and the engine's data folder. Which download may go
// ahead and the file's name are decided by ../page_requests.h; display thread only.
//
// A download is written under a hidden name of its own in the user's Downloads folder and only
// once complete linked to its final name, the first of "Bericht.txt", "Bericht (1).txt", … that
// exists nowhere at that moment (link() never replaces a file), so an existing file is never
// overwritten or removed and a failed download leaves nothing under the final name. Where it
// went is logged and shown as the desktop's notification.

#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>

#include "browserview/page_requests.h"
#include "browserview/webkitgtk/webkitgtk_view_linux.h"
#include "core/file.h"
#include "core/glib_owned_linux.h"
#include "core/log.h"
#include "core/posix_linux.h"
#include "core/quote.h"

namespace browserview::webkitgtk {
namespace {

constexpr char kProgramTitle[] = "Vesk Viruve Techniker";

struct DownloadJob {
  std::string folder;
  std::string name;      // the file's name as decided, before a number is added
  std::string partPath;  // where the engine writes
  bool failed = false;
};

DownloadJob* jobOf(WebKitDownload* download) {
  return static_cast<DownloadJob*>(g_object_get_data(G_OBJECT(download), "vesk-download"));
}

std::string downloadsFolder() {
  if (const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      special != nullptr && g_strcmp0(special, g_get_home_dir()) != 0) {
    return special;
  }
  return std::string(g_get_home_dir()) + "/Downloads";
}

// The desktop's notification, where the session has a notification service; nothing otherwise.
void notifyDesktop(const std::string& summary, const std::string& body) {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;  // no session bus to start
  struct Notice {
    std::string summary, body;
  };
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Notice> notice(static_cast<Notice*>(data));
        const core::glib::OwnedObject<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
        if (!bus) return;
        g_dbus_connection_call(
            bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify",
            g_variant_new("(susssasa{sv}i)", kProgramTitle, 0u, "vesktech", notice->summary.c_str(),
                          notice->body.c_str(), nullptr, nullptr, -1),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
      },
      new Notice{summary, body});
}

// Links the complete file to the first free name; false when none could be made.
std::optional<std::string> publish(const DownloadJob& job) {
  bool unsupported = false;
  const auto taken = [&](const std::string& name) {
    const std::string path = job.folder + "/" + name;
    if (link(job.partPath.c_str(), path.c_str()) == 0) return false;
    if (errno == EEXIST) return true;
    // A file system without hard links: a rename that never replaces.
    if (renameat2(AT_FDCWD, job.partPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return false;
    if (errno == EEXIST) return true;
    unsupported = true;
    return false;
  };
  std::optional<std::string> name = firstFreeName(job.name, taken);
  if (!name || unsupported) return std::nullopt;
  (void)unlink(job.partPath.c_str());  // gone already after a rename
  return job.folder + "/" + *name;
}

gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  DownloadJob* job = jobOf(download);
  if (job == nullptr) return TRUE;
  job->folder = downloadsFolder();
  if (core::MaybeError made = core::createFolders(job->folder, 0755); made.failed()) {
    core::logf("Download nicht möglich: %v", core::escapeControls(made->message()));
    webkit_download_cancel(download);
    return TRUE;
  }
  job->name = downloadFileName(suggested != nullptr ? suggested : "");
  const core::glib::OwnedText random(g_uuid_string_random());
  job->partPath = job->folder + "/." + job->name + "." + std::string(random.get(), 8) + ".teil";
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, job->partPath.c_str());
  return TRUE;
}

void onFailed(WebKitDownload* download, GError* error, gpointer) {
  DownloadJob* job = jobOf(download);
  if (job == nullptr) return;
  job->failed = true;
  if (!job->partPath.empty()) {
    struct stat info;
    if (lstat(job->partPath.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      (void)unlink(job->partPath.c_str());
  }
  if (error != nullptr && error->domain == WEBKIT_DOWNLOAD_ERROR &&
      error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) {
    return;  // refused or cancelled: said already
  }
  core::logf("Download fehlgeschlagen: %v: %v", core::escapeControls(job->name),
             core::escapeControls(error != nullptr ? error->message : ""));
  notifyDesktop("Download fehlgeschlagen", job->name);
}

void onFinished(WebKitDownload* download, gpointer) {
  DownloadJob* job = jobOf(download);
  if (job == nullptr || job->failed || job->partPath.empty()) return;
  const std::optional<std::string> path = publish(*job);
  if (!path) {
    core::logf("Download nicht abgelegt, er liegt unter %v", core::escapeControls(job->partPath));
    notifyDesktop("Download nicht abgelegt", job->partPath);
    return;
  }
  core::logf("Download gespeichert: %v", core::escapeControls(*path));
  notifyDesktop("Download gespeichert", *path);
}

gboolean refuseDestination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  WebKitWebView* webView = webkit_download_get_web_view(download);
  auto* state = webView == nullptr
                    ? nullptr
                    : static_cast<ViewState*>(g_object_get_data(G_OBJECT(webView), "vesk-state"));
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string address = uri != nullptr ? uri : "";
  // WebKit names no initiator: the document that started it is the request's referrer, which
  // the engine sets and a page can only leave out (then the download is refused).
  SoupMessageHeaders* headers =
      request != nullptr ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referrer =
      headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (state == nullptr ||
      !state->requests.allowsDownload(address, state->trust.current() != nullptr) ||
      referrer == nullptr || !state->requests.allowsDownload(referrer, true)) {
    core::logf("Download verweigert: %v", core::escapeControls(address));
    // Cancelled once the engine asks where to: cancelled before, the request's connection is
    // left waiting.
    g_signal_connect(download, "decide-destination", G_CALLBACK(refuseDestination), nullptr);
    return;
  }
  g_object_set_data_full(G_OBJECT(download), "vesk-download", new DownloadJob,
                         [](gpointer job) { delete static_cast<DownloadJob*>(job); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(onFailed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(onFinished), nullptr);
}

}  // namespace

void watchDownloads(WebKitNetworkSession* session) {
  g_signal_connect(session, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
}

// The folder holds cookies, local storage and the HSTS list: readable by the user alone, whatever
// the settings folder above it allows. Inside a folder of 0700 no other user reaches a file,
// whatever its own mode.
void secureDataFolder(const std::string& folder) {
  if (core::MaybeError made = core::createFolders(folder, 0700); made.failed()) {
    core::logf("Datenordner: %v", core::escapeControls(made->message()));
    return;
  }
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    core::logf("Datenordner: %v",
               core::escapeControls(core::posix::fileError("open", folder, errno).message()));
    return;
  }
  struct stat info;
  if (fstat(descriptor, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 077) != 0 &&
      fchmod(descriptor, 0700) != 0) {
    core::logf("Datenordner: %v",
               core::escapeControls(core::posix::fileError("chmod", folder, errno).message()));
  }
  close(descriptor);
}

}  // namespace browserview::webkitgtk
