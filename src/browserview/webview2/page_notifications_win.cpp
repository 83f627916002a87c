// Windows: the notifications of a view's pages (ICoreWebView2_24's NotificationReceived). Every
// one is Handled, so the runtime shows none of its own; one the view allows (the server's
// trusted page's) is shown as the desktop's notification with the program's name and told to
// the page as shown; any other is dropped. The event names the sender's origin but no frame.
// Declared in webview2_notifications_com_win.h and desktop_notification_win.h; set up by
// attachBrowser in browser_creation_win.cpp.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "browserview/webview2/desktop_notification_win.h"
#include "browserview/webview2/webview2_notifications_com_win.h"
#include "core/log.h"
#include "browserview/webview2/shell32_win.h"
#include "core/quote.h"

namespace browserview {
namespace win {
namespace {

constexpr UINT kNotificationIconId = 1;
constexpr wchar_t kProgramName[] = L"Vesk Viruve Techniker";

// The windows whose icon is in the notification area.
std::mutex iconsMutex;
std::set<HWND> windowsWithIcon;

// At most `size` - 1 characters and the terminating NUL, never half a surrogate pair.
template <std::size_t size>
void copyCut(wchar_t (&target)[size], const std::wstring& text) {
  std::size_t length = std::min(text.size(), size - 1);
  if (length < text.size() && length > 0 && IS_HIGH_SURROGATE(text[length - 1])) --length;
  text.copy(target, length);
  target[length] = L'\0';
}

bool notificationArea(HWND owner, const std::wstring& title, const std::wstring& body) {
  const auto notify = shell32().notifyIcon;
  if (notify == nullptr) return false;
  NOTIFYICONDATAW data = {};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = kNotificationIconId;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
  data.hIcon = reinterpret_cast<HICON>(GetClassLongPtrW(owner, GCLP_HICONSM));
  if (data.hIcon == nullptr) data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  copyCut(data.szTip, kProgramName);
  // A balloon without a title would show none of the program's name.
  copyCut(data.szInfoTitle, title.empty() ? std::wstring(kProgramName) : title);
  copyCut(data.szInfo, body.empty() ? std::wstring(L" ") : body);
  data.dwInfoFlags = NIIF_INFO;
  std::lock_guard<std::mutex> lock(iconsMutex);
  const bool added = windowsWithIcon.count(owner) != 0;
  if (!notify(added ? NIM_MODIFY : NIM_ADD, &data)) return false;
  windowsWithIcon.insert(owner);
  return true;
}

std::atomic<DesktopNotifier> desktopNotifier{&notificationArea};

std::string notificationText(webview2::ICoreWebView2Notification* notification, bool title) {
  LPWSTR text = nullptr;
  const HRESULT result = title ? notification->lpVtbl->get_Title(notification, &text)
                               : notification->lpVtbl->get_Body(notification, &text);
  if (FAILED(result)) {
    CoTaskMemFree(text);
    return std::string();
  }
  return webview2::takeText(text);
}

}  // namespace

DesktopNotifier replaceDesktopNotifier(DesktopNotifier notifier) {
  return desktopNotifier.exchange(notifier != nullptr ? notifier : &notificationArea);
}

void forgetDesktopNotifications(HWND owner) {
  std::lock_guard<std::mutex> lock(iconsMutex);
  if (windowsWithIcon.erase(owner) == 0) return;
  if (const auto notify = shell32().notifyIcon) {
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = kNotificationIconId;
    notify(NIM_DELETE, &data);
  }
}

}  // namespace win

namespace webview2 {

HRESULT watchNotifications(ICoreWebView2* webView, HWND window, NotificationDecision allowed) {
  // Held as the ICoreWebView2 it also is: its table starts with that one's.
  ComRef<ICoreWebView2> held24;
  if (FAILED(webView->lpVtbl->QueryInterface(webView, kIidWebView2_24,
                                             reinterpret_cast<void**>(held24.out()))) ||
      !held24) {
    return S_FALSE;
  }
  auto* webView24 = reinterpret_cast<ICoreWebView2_24*>(held24.get());
  // One line per origin dropped, not one per notification: a page may send many.
  auto dropped = std::make_shared<std::set<std::string>>();
  ICoreWebView2NotificationReceivedEventHandler* handler = NotificationHandler::make(
      kIidNotificationReceivedEventHandler,
      [window, allowed = std::move(allowed), dropped](
          ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs* args) {
        if (args == nullptr) return S_OK;
        // First of all: whatever fails below, the runtime shows nothing of its own.
        args->lpVtbl->put_Handled(args, TRUE);
        LPWSTR sender = nullptr;
        std::string origin;
        if (SUCCEEDED(args->lpVtbl->get_SenderOrigin(args, &sender))) {
          origin = takeText(sender);
        } else {
          CoTaskMemFree(sender);
        }
        if (!allowed(origin)) {
          if (dropped->insert(origin).second) {
            core::logf("Benachrichtigung verworfen: %v", core::escapeControls(origin));
          }
          return S_OK;
        }
        ComRef<ICoreWebView2Notification> notification;
        if (FAILED(args->lpVtbl->get_Notification(args, notification.out())) || !notification)
          return S_OK;
        const std::string title = win::notificationText(notification.get(), true);
        const std::string body = win::notificationText(notification.get(), false);
        if (win::desktopNotifier.load()(window, core::win::wideText(title),
                                        core::win::wideText(body))) {
          notification.get()->lpVtbl->ReportShown(notification.get());
        } else {
          core::writeLog("Benachrichtigung nicht angezeigt: der Desktop nahm sie nicht an");
        }
        return S_OK;
      });
  EventRegistrationToken token{};
  const HRESULT result = webView24->lpVtbl->add_NotificationReceived(webView24, handler, &token);
  NotificationHandler::drop(handler);
  return result;
}

}  // namespace webview2
}  // namespace browserview
