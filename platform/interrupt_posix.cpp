// Linux implementation of interrupt.h: SIGINT and SIGTERM taken by sigwait on a thread of its own.
#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>
#include <utility>

namespace platform {

void CallOnInterrupt(std::function<void()> on_interrupt) {
  static std::once_flag once;
  std::call_once(once, [&] {
    sigset_t requests;
    sigemptyset(&requests);
    sigaddset(&requests, SIGINT);
    sigaddset(&requests, SIGTERM);
    // Inherited by every thread started from here on, the waiting one included.
    pthread_sigmask(SIG_BLOCK, &requests, nullptr);
    std::thread([requests, on_interrupt = std::move(on_interrupt)] {
      for (;;) {
        int signal_number = 0;
        if (sigwait(&requests, &signal_number) != 0) return;
        on_interrupt();
      }
    }).detach();
  });
}

}  // namespace platform
