// Small text helpers of the settings store: ASCII lower-casing, the parts of a path, and the
// conversions between UTF-16 and 8-bit text: UTF-8 (files, paths, the platform layer) and the
// system's "ANSI" code page (the 8-bit entry points), which is UTF-8 too on POSIX systems.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xmlsettings {

// A copy with "A" to "Z" replaced by "a" to "z"; every other code unit unchanged.
std::u16string LowerCase(std::u16string_view text);

// The part after the last "/", "\" or ":"; the whole text when it has none of them.
std::u16string FileNamePart(std::u16string_view path);
std::string FileNamePart(std::string_view path);
// The part before the last "/", "\" or ":" (without it); the whole text when it has none.
std::u16string DirectoryPart(std::u16string_view path);
std::string DirectoryPart(std::string_view path);

// UTF-8 decoded to UTF-16; each invalid or cut-short sequence becomes U+FFFD.
std::u16string Utf8ToWide(std::string_view text);
// UTF-16 encoded as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(std::u16string_view text);
// Text in the system's ANSI code page decoded to UTF-16, and UTF-16 encoded in it (characters
// the code page lacks as the system converts them). Where that code page is UTF-8, these are
// Utf8ToWide and WideToUtf8.
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short.
bool IsValidUtf8(std::string_view text);
// Appends `text` to `out` with each invalid or cut-short sequence replaced by U+FFFD, exactly
// as Utf8ToWide replaces it: what it appends equals WideToUtf8(Utf8ToWide(text)).
void AppendRepairedUtf8(std::string_view text, std::string& out);
// The largest position <= `at` where `text` can be cut into two parts that decode, each on its
// own, as the whole does: never inside a sequence. `at` itself when it is the end.
std::size_t Utf8CutBefore(std::string_view text, std::size_t at);
// The number of characters (code points, each invalid byte counting as one) of UTF-8 text:
// the bytes that do not continue a sequence.
std::size_t Utf8CharacterCount(std::string_view text);

}  // namespace xmlsettings
