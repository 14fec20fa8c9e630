// Windows implementation of interrupt.h: a console control handler. The system calls it on a
// thread of its own for each Ctrl-C, Ctrl-Break or close of the console.
#include "platform/interrupt.h"

#include <windows.h>

#include <mutex>
#include <utility>

namespace platform {
namespace {

// Set once and kept for the life of the process: the handler may run until the process ends.
std::function<void()>* interrupt_handler = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      (*interrupt_handler)();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void CallOnInterrupt(std::function<void()> on_interrupt) {
  static std::once_flag once;
  std::call_once(once, [&] {
    interrupt_handler = new std::function<void()>(std::move(on_interrupt));
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  });
}

}  // namespace platform
