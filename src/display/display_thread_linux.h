#pragma once
// Linux only, with no portable part: the GTK display thread that browserview, keys, clipboard,
// update and shell hand their GTK and WebKit calls to.

#include <functional>

// GTK wants every widget call on one thread. This is that thread: it runs the GTK main loop for
// the whole process, and every GTK or WebKit call is handed to it. The browser windows, the
// clipboard, the error box and the update's progress window all live here.
namespace display {

// Starts the display thread on first use. False when no display can be opened; the answer of
// the first call holds for the whole process.
bool available();

// Runs the task on the display thread and returns at once, without waiting for the display to
// open (it starts the display thread on first use). Tasks run in posting order, once GTK is
// initialised; when no display can be opened they are dropped.
void post(std::function<void()> task);

// Runs the task on the display thread and waits for it. Called on the display thread itself it
// runs the task at once, so a nested call cannot deadlock.
void invoke(std::function<void()> task);

// True on the display thread.
bool onDisplayThread();

}  // namespace display
