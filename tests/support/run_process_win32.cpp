// Windows version of run_process.h: CreateProcessW with pipes for the three standard streams,
// read and fed by threads so that no pipe fills up.
#include "support/run_process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

namespace testsupport {
namespace {

std::wstring Widen(const std::string& utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Quotes one argument so that the C runtime's parser gives it back unchanged; an empty argument
// becomes a pair of quotes, or it would vanish from the command line.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only in front of a quote: there they are doubled and one more
    // escapes the quote, so one backslash and a quote become three and a quote. Before other
    // characters they stay as they are.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// The environment block: this process's, changed by `changes`, sorted as the system expects.
std::wstring EnvironmentBlock(const std::map<std::string, std::optional<std::string>>& changes) {
  // Names compare without case, as Windows treats them, so a change to PATH replaces an inherited
  // Path instead of adding a second entry.
  std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> vars(
      [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != 0; p += wcslen(p) + 1) {
    std::wstring entry(p);
    // The search starts at 1 because Windows keeps entries whose name itself begins with "=", such
    // as "=C:" for a drive's current folder.
    const size_t eq = entry.find(L'=', 1);
    if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : changes) {
    if (value) vars[Widen(name)] = Widen(*value);
    else vars.erase(Widen(name));
  }
  std::wstring out;
  for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
  return out + L'\0';
}

// Console lines end in CR LF here: the text is given with LF alone, as the shared tests expect.
void WithoutCrBeforeLf(std::string* text) {
  std::string out;
  out.reserve(text->size());
  for (size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
    out += (*text)[i];
  }
  *text = std::move(out);
}

// Reads the pipe until every writer has closed it, or, once the child has exited, until it
// has stayed empty for a while: a process the child started (Wine starts its desktop process on
// the first window station a program opens) may inherit the write end and hold the pipe open for
// good, and what the child wrote last may reach the pipe a moment after its exit is seen.
void Drain(HANDLE from, std::string* into, const std::atomic<bool>* exited) {
  constexpr DWORD kQuietAfterExitMs = 300;
  char buffer[4096];
  DWORD quiet_ms = 0;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(from, nullptr, 0, nullptr, &available, nullptr)) return;
    if (available == 0) {
      if (exited->load() && quiet_ms >= kQuietAfterExitMs) return;
      if (exited->load()) ++quiet_ms;
      ::Sleep(1);
      continue;
    }
    quiet_ms = 0;
    DWORD n = 0;
    const DWORD want = available < sizeof buffer ? available : DWORD{sizeof buffer};
    if (!::ReadFile(from, buffer, want, &n, nullptr) || n == 0) return;
    into->append(buffer, n);
  }
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
  ProcessResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write, in_read, in_write;
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !::CreatePipe(&err_read, &err_write, &inherit, 0) ||
      !::CreatePipe(&in_read, &in_write, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return result;
  }
  // Only the child's ends are inherited.
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);

  std::vector<std::string> argv = args.empty() ? std::vector<std::string>{program} : args;
  std::wstring command_line;
  for (const std::string& a : argv) command_line += (command_line.empty() ? L"" : L" ") + Quoted(Widen(a));
  std::wstring environment = EnvironmentBlock(options.env);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const std::wstring cwd = Widen(options.cwd);
  const BOOL started = ::CreateProcessW(
      Widen(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
      options.cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  ::CloseHandle(in_read);
  if (!started) {
    ::CloseHandle(out_read);
    ::CloseHandle(err_read);
    ::CloseHandle(in_write);
    result.exit_code = 127;
    return result;
  }
  std::atomic<bool> exited{false};
  std::thread out_thread(Drain, out_read, &result.out, &exited);
  std::thread err_thread(Drain, err_read, &result.err, &exited);
  std::thread in_thread([&] {
    DWORD n = 0;
    size_t done = 0;
    while (done < options.input.size() &&
           ::WriteFile(in_write, options.input.data() + done,
                       static_cast<DWORD>(options.input.size() - done), &n, nullptr))
      done += n;
    ::CloseHandle(in_write);
  });
  ::WaitForSingleObject(process.hProcess, INFINITE);
  exited = true;
  in_thread.join();
  out_thread.join();
  err_thread.join();
  WithoutCrBeforeLf(&result.out);
  WithoutCrBeforeLf(&result.err);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  result.exit_code = static_cast<int>(code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  return result;
}

}  // namespace testsupport
