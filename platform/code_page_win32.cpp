// Windows implementation of code_page.h: MultiByteToWideChar and WideCharToMultiByte with
// CP_ACP, the code page the system's locale gives the process.
#include "platform/code_page.h"

#include "platform/win32_util.h"

namespace platform {

std::optional<std::u16string> AnsiCodePageToWide(std::string_view text) {
  // With UTF-8 as the process code page, 8-bit text needs no separate conversion, so the answer is
  // nullopt, as the POSIX build gives for every text.
  if (::GetACP() == CP_UTF8) return std::nullopt;
  // The system call fails for a length of 0, so empty text is answered here, with an empty string
  // rather than nullopt.
  if (text.empty()) return std::u16string();
  const int size = static_cast<int>(text.size());
  // Without a buffer the call only counts UTF-16 units. The explicit length keeps a terminator out
  // of that count.
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

std::optional<std::string> WideToAnsiCodePage(std::u16string_view text) {
  if (::GetACP() == CP_UTF8) return std::nullopt;
  if (text.empty()) return std::string();
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int size = static_cast<int>(text.size());
  // The last two nulls let the system substitute its default character where the code page has no
  // match, without reporting it.
  const int n = ::WideCharToMultiByte(CP_ACP, 0, wide, size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide, size, out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::string> AnsiCodePageToUtf8(std::string_view text) {
  std::optional<std::u16string> wide = AnsiCodePageToWide(text);
  if (!wide) return std::nullopt;
  return win32::Narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(wide->data()), wide->size()));
}

}  // namespace platform
