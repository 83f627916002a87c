// A drag source for the navigation test that drops one file onto another program's X window by
// the drag-and-drop protocol desktops' file managers speak (XDND): xdotool can press, move and
// release the mouse, but a drag carries its data through the source's selection and its
// client messages, which only a real source can answer. This one checks the target's XdndAware,
// sends XdndEnter with text/uri-list, XdndPosition over the window's middle until the target's
// answer settles, then XdndDrop when the target accepts (XdndLeave when it does not, as file
// managers do), hands the file's address over when the target asks for XdndSelection, and waits
// for XdndFinished. Prints one line of what the target answered:
//
//   status=accepted|refused action=copy|move|link|none|... requested=text/uri-list|-
//   finished=yes|no success=yes|no
//
//   e2e_xdnd_drag_source <target window id> <file:// address>
//
// Ends with 0 when the protocol ran to its end (a drop finished, or a refused drag left), 1 when
// the target broke it off or did not answer in time, 2 for bad arguments or no display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// How long the target is given for each of its answers.
constexpr auto kAnswerTime = std::chrono::seconds(10);
// XdndPosition messages sent while the pointer "rests" over the window: the target's answer may
// come from a helper process and settle only after the first few.
constexpr int kPositions = 12;
constexpr int kOurVersion = 5;

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

struct Atoms {
  Atom aware, proxy, enter, position, status, leave, drop, finished, selection, uriList, targets,
      actionCopy, actionMove, actionLink, actionAsk, actionPrivate;

  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        proxy(XInternAtom(d, "XdndProxy", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        leave(XInternAtom(d, "XdndLeave", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        uriList(XInternAtom(d, "text/uri-list", False)),
        targets(XInternAtom(d, "TARGETS", False)),
        actionCopy(XInternAtom(d, "XdndActionCopy", False)),
        actionMove(XInternAtom(d, "XdndActionMove", False)),
        actionLink(XInternAtom(d, "XdndActionLink", False)),
        actionAsk(XInternAtom(d, "XdndActionAsk", False)),
        actionPrivate(XInternAtom(d, "XdndActionPrivate", False)) {}

  std::string actionName(Atom action) const {
    if (action == None) return "none";
    if (action == actionCopy) return "copy";
    if (action == actionMove) return "move";
    if (action == actionLink) return "link";
    if (action == actionAsk) return "ask";
    if (action == actionPrivate) return "private";
    return "other";
  }
};

class Source {
 public:
  Source(Display* display, Window target, std::string uriList)
      : d_(display), atoms_(display), target_(target), data_(std::move(uriList)) {
    own_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d_, own_, PropertyChangeMask);
  }

  int run() {
    int version = 0;
    Window messagesTo = target_;
    if (!awareVersion(target_, version, messagesTo)) {
      std::fprintf(stderr, "the window 0x%lx takes no drops (no XdndAware)\n", target_);
      return 1;
    }
    version = version < kOurVersion ? version : kOurVersion;
    time_ = serverTime();
    XSetSelectionOwner(d_, atoms_.selection, own_, time_);
    if (XGetSelectionOwner(d_, atoms_.selection) != own_) {
      std::fprintf(stderr, "could not own XdndSelection\n");
      return 1;
    }
    int rootX = 0, rootY = 0;
    middleOf(target_, rootX, rootY);

    send(messagesTo, atoms_.enter,
         {static_cast<long>(own_), static_cast<long>(version) << 24,
          static_cast<long>(atoms_.uriList), 0, 0});
    bool accepted = false;
    Atom action = None;
    for (int i = 0; i < kPositions; ++i) {
      const int x = rootX + (i % 2);
      send(messagesTo, atoms_.position,
           {static_cast<long>(own_), 0, (static_cast<long>(x) << 16) | rootY,
            static_cast<long>(time_), static_cast<long>(atoms_.actionCopy)});
      XClientMessageEvent status{};
      if (!awaitMessage(atoms_.status, status)) {
        std::fprintf(stderr, "no XdndStatus for XdndPosition %d\n", i + 1);
        send(messagesTo, atoms_.leave, {static_cast<long>(own_), 0, 0, 0, 0});
        return 1;
      }
      accepted = (status.data.l[1] & 1) != 0;
      action = accepted ? static_cast<Atom>(status.data.l[4]) : None;
      pause(std::chrono::milliseconds(100));
    }
    if (!accepted) {
      send(messagesTo, atoms_.leave, {static_cast<long>(own_), 0, 0, 0, 0});
      XSync(d_, False);
      report(false, action, false, false);
      return 0;
    }
    send(messagesTo, atoms_.drop, {static_cast<long>(own_), 0, static_cast<long>(time_), 0, 0});
    XClientMessageEvent finished{};
    const bool done = awaitMessage(atoms_.finished, finished);
    const bool success = done && (version < 5 || (finished.data.l[1] & 1) != 0);
    report(true, action, done, success);
    return done ? 0 : 1;
  }

  ~Source() { XDestroyWindow(d_, own_); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

 private:
  bool awareVersion(Window window, int& version, Window& messagesTo) {
    if (!atomProperty(window, atoms_.aware, XA_ATOM, version)) return false;
    long proxy = 0;
    if (atomProperty(window, atoms_.proxy, XA_WINDOW, proxy)) messagesTo = proxy;
    return version >= 3;
  }

  template <typename Value>
  bool atomProperty(Window window, Atom property, Atom type, Value& value) {
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, window, property, 0, 1, False, type, &actualType, &format, &items,
                           &after, &data) != Success)
      return false;
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    if (actualType != type || format != 32 || items < 1) return false;
    value = static_cast<Value>(*reinterpret_cast<long*>(data));
    return true;
  }

  // A server time stamp for the selection: the one of a property change of our own window.
  Time serverTime() {
    const Atom stamp = XInternAtom(d_, "VESK_TEST_TIME", False);
    XChangeProperty(d_, own_, stamp, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event;
    XWindowEvent(d_, own_, PropertyChangeMask, &event);
    return event.xproperty.time;
  }

  void middleOf(Window window, int& rootX, int& rootY) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(d_, window, &attributes);
    Window child = None;
    XTranslateCoordinates(d_, window, DefaultRootWindow(d_), attributes.width / 2,
                          attributes.height / 2, &rootX, &rootY, &child);
  }

  void send(Window to, Atom type, std::initializer_list<long> values) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target_;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    int i = 0;
    for (long value : values) event.xclient.data.l[i++] = value;
    XSendEvent(d_, to, False, NoEventMask, &event);
    XFlush(d_);
  }

  // Waits for the client message `type`, answering selection requests meanwhile.
  bool awaitMessage(Atom type, XClientMessageEvent& found) {
    const auto deadline = Clock::now() + kAnswerTime;
    while (Clock::now() < deadline) {
      while (XPending(d_) > 0) {
        XEvent event;
        XNextEvent(d_, &event);
        if (event.type == SelectionRequest) {
          answer(event.xselectionrequest);
        } else if (event.type == ClientMessage && event.xclient.message_type == type) {
          found = event.xclient;
          return true;
        }
      }
      pollDisplay(deadline);
    }
    return false;
  }

  void pause(std::chrono::milliseconds time) {
    const auto until = Clock::now() + time;
    while (Clock::now() < until) {
      while (XPending(d_) > 0) {
        XEvent event;
        XNextEvent(d_, &event);
        if (event.type == SelectionRequest) answer(event.xselectionrequest);
      }
      pollDisplay(until);
    }
  }

  void pollDisplay(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd fd{ConnectionNumber(d_), POLLIN, 0};
    poll(&fd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
  }

  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const Atom property = request.property != None ? request.property : request.target;
    if (request.selection == atoms_.selection && request.target == atoms_.uriList) {
      XChangeProperty(d_, request.requestor, property, atoms_.uriList, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data_.data()),
                      static_cast<int>(data_.size()));
      reply.xselection.property = property;
      requested_ = true;
    } else if (request.selection == atoms_.selection && request.target == atoms_.targets) {
      const Atom offered[] = {atoms_.targets, atoms_.uriList};
      XChangeProperty(d_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
      reply.xselection.property = property;
    }
    XSendEvent(d_, request.requestor, False, NoEventMask, &reply);
    XFlush(d_);
  }

  void report(bool accepted, Atom action, bool finished, bool success) {
    std::printf("status=%s action=%s requested=%s finished=%s success=%s\n",
                accepted ? "accepted" : "refused", atoms_.actionName(action).c_str(),
                requested_ ? "text/uri-list" : "-", finished ? "yes" : "no",
                success ? "yes" : "no");
    std::fflush(stdout);
  }

  Display* d_;
  Atoms atoms_;
  Window target_;
  Window own_ = None;
  Time time_ = CurrentTime;
  std::string data_;
  bool requested_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <target window id> <file:// address>\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const Window target = std::strtoul(argv[1], &end, 0);
  if (end == argv[1] || *end != '\0' || target == 0) {
    std::fprintf(stderr, "not a window id: %s\n", argv[1]);
    return 2;
  }
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  // text/uri-list: one address a line, each ended by CR LF.
  Source source(display.get(), target, std::string(argv[2]) + "\r\n");
  return source.run();
}
