// Windows implementation of process.h: CreateProcessW and WaitForSingleObject.
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>

#include "platform/win32_util.h"

namespace platform {
namespace {

// One argument quoted so that CommandLineToArgvW and the C runtime give it back unchanged.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

Result<int> RunAndWait(const std::string& program, const std::vector<std::string>& args) {
  const std::vector<std::string> argv = args.empty() ? std::vector<std::string>{program} : args;
  std::wstring command_line;
  for (const std::string& a : argv) {
    if (!command_line.empty()) command_line += L' ';
    command_line += Quoted(win32::Widen(a));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(win32::Widen(program).c_str(), command_line.data(), nullptr, nullptr,
                        FALSE, 0, nullptr, nullptr, &startup, &process))
    return win32::LastWin32Error();
  win32::Handle process_handle(process.hProcess);
  win32::Handle thread_handle(process.hThread);
  // Wait in steps, letting this thread's window messages through in between.
  while (::WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.hProcess, &code)) return win32::LastWin32Error();
  return static_cast<int>(code);
}

std::string FindOnPath(const std::string& name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return {};
  // SearchPathW looks in the folders of PATH (and the system's), adding ".exe" when the name
  // has no extension.
  wchar_t found[MAX_PATH] = {};
  const DWORD n = ::SearchPathW(nullptr, win32::Widen(name).c_str(), L".exe", MAX_PATH, found,
                                nullptr);
  if (n == 0 || n >= MAX_PATH) return {};
  return win32::Narrow(std::wstring(found, n));
}

}  // namespace platform
