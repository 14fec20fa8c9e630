// The user's request to end a long-running command (Ctrl-C, or a polite kill).
#pragma once

#include <functional>

namespace platform {

// From now on an interrupt (SIGINT) or termination request (SIGTERM) no longer ends the
// process: `on_interrupt` runs instead, on a thread of its own, once for each request. Call it
// before the process starts any other thread: the requests are then held back from every
// thread but that one, so no thread is ever cut short inside a call. Nothing polls: the thread
// sleeps until a request comes. Later calls do nothing.
void CallOnInterrupt(std::function<void()> on_interrupt);

}  // namespace platform
