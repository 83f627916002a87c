#include "bridge/spare_view.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "bridge/session_window.h"
#include "browserview/spare_view.h"
#include "core/memory.h"

namespace bridge {
namespace {

// A page process that keeps dying as soon as it starts is not started again and again: after
// this many deaths of waiting spares in a row, the next spare waits for the next session.
constexpr int kDeathsInARow = 3;

enum class SpareState { none, making, ready };

// The session table entry of a taken spare: made on its thread when it is taken, ended there
// when its loop returns.
using TakenRegistration = std::optional<SessionRegistration>;

struct Spare {
  std::mutex mu;
  SpareState state = SpareState::none;
  std::shared_ptr<browserview::BrowserView> view;  // while ready
  std::shared_ptr<TakenRegistration> registration;
  std::string server;
  Program program;
  int deaths = 0;
};

// Never destroyed: detached window threads may use it while the process ends.
Spare& spare() {
  static Spare* const theSpare = new Spare;
  return *theSpare;
}

// The spare's page process ended before it was taken: true, it is given up (and made anew),
// false when it was taken meanwhile.
bool giveUp(const std::weak_ptr<browserview::BrowserView>& weakView) {
  const std::shared_ptr<browserview::BrowserView> view = weakView.lock();
  std::string server;
  Program program;
  {
    Spare& slot = spare();
    std::lock_guard<std::mutex> lock(slot.mu);
    if (!view || slot.state != SpareState::ready || slot.view != view) return false;
    slot.state = SpareState::none;
    slot.view.reset();
    slot.registration.reset();
    if (++slot.deaths >= kDeathsInARow) return true;
    server = slot.server;
    program = slot.program;
  }
  prepareSpareSession(server, program);
  return true;
}

void runSpare(const std::string& server, const Program& program) {
  // As every session window's thread (session_window.cpp): the view goes before the scope.
  const core::memory::ReturnFreedMemoryAtEnd returnMemory;
  const browserview::WindowThreadScope windowThread;
  std::shared_ptr<browserview::BrowserView> view =
      program.newSpareView(kSessionWindowTitle, kSessionWindowWidth, kSessionWindowHeight);
  Spare& slot = spare();
  if (!view) {
    std::lock_guard<std::mutex> lock(slot.mu);
    slot.state = SpareState::none;
    return;
  }
  equipSessionWindow(view, server, program);
  auto registration = std::make_shared<TakenRegistration>();
  {
    std::lock_guard<std::mutex> lock(slot.mu);
    slot.state = SpareState::ready;
    slot.view = view;
    slot.registration = registration;
    slot.server = server;
    slot.program = program;
  }
  browserview::holdInReserve(*view, [weakView = std::weak_ptr(view)] { return giveUp(weakView); });
  view->run();
  registration->reset();
}

}  // namespace

void prepareSpareSession(const std::string& server, const Program& program) {
  if (!program.newSpareView) return;
  Spare& slot = spare();
  {
    std::lock_guard<std::mutex> lock(slot.mu);
    if (slot.state != SpareState::none) return;
    slot.state = SpareState::making;
  }
  try {
    std::thread(runSpare, server, program).detach();
  } catch (const std::exception&) {
    std::lock_guard<std::mutex> lock(slot.mu);
    slot.state = SpareState::none;
  }
}

void prepareSpareAfterLoad(browserview::BrowserView& view, const std::string& server,
                           const Program& program) {
  if (!program.newSpareView) return;
  browserview::afterNextLoad(view, [server, program] { prepareSpareSession(server, program); });
}

bool takeSpareSession(const std::string& url, const std::string& server) {
  std::shared_ptr<browserview::BrowserView> view;
  std::shared_ptr<TakenRegistration> registration;
  Program program;
  {
    Spare& slot = spare();
    std::lock_guard<std::mutex> lock(slot.mu);
    if (slot.state != SpareState::ready || slot.server != server) return false;
    slot.state = SpareState::none;
    view = std::move(slot.view);
    registration = std::move(slot.registration);
    program = slot.program;
    slot.deaths = 0;
  }
  // On the spare's own thread, which waits in its loop. Held weakly: the view's queue holds
  // the task.
  view->post([weakView = std::weak_ptr(view), registration, url, server, program] {
    const std::shared_ptr<browserview::BrowserView> taken = weakView.lock();
    if (!taken) return;
    // In the table before the page starts to load, as a window made now would be.
    registration->emplace(taken);
    taken->navigate(url);
    prepareSpareAfterLoad(*taken, server, program);
  });
  return true;
}

bool spareSessionReady() {
  Spare& slot = spare();
  std::lock_guard<std::mutex> lock(slot.mu);
  return slot.state == SpareState::ready;
}

}  // namespace bridge
