// The reader's steps on a file's texts: white space folded as the settings file format asks,
// and UTF-8 widened to the tree's UTF-16. The usual texts are short ASCII words with single
// spaces between them; these take them a block of bytes at a time.
#pragma once

#include <string>
#include <string_view>

namespace xmlsettings {

inline bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `text` without the spaces, tabs, CRs and LFs at its ends.
std::string_view TrimXmlSpace(std::string_view text);

// An element's text: each run of spaces, tabs, CRs and LFs becomes one space and the ends are
// trimmed, unless the element keeps its white space (xml:space="preserve").
void NormalizeElementText(std::string& text, bool preserve_space);

// UTF-8 to UTF-16 as Utf8ToWide does (an invalid sequence gives U+FFFD).
std::u16string Widen(std::string_view utf8);
// The same into `out`, whose buffer is reused: for texts that are read and dropped.
void WidenInto(std::u16string& out, std::string_view utf8);
// An element's text folded as NormalizeElementText folds it (unless `fold` is false:
// xml:space="preserve"): a view of `utf8`, or of `scratch` for the rare text that folding
// changes inside.
std::string_view FoldedText(std::string_view utf8, bool fold, std::string& scratch);

}  // namespace xmlsettings
