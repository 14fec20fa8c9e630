// The reader's steps on a file's texts: white space folded as the settings file format asks,
// and UTF-8 widened to the tree's UTF-16. The usual texts are short ASCII words with single
// spaces between them; these take them a block of bytes at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xmlsettings {

// The character data of one element as it arrives, with its length in characters (the limit
// on a text counts characters, whatever their encoding).
// Characters are counted only once the bytes exceed the limit: there are never more characters
// than bytes.
struct ElementText {
  std::string bytes;
  std::size_t characters = 0;  // in bytes[0, counted)
  std::size_t counted = 0;

  void clear() {
    bytes.clear();
    characters = 0;
    counted = 0;
  }
};

inline bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `text` without the spaces, tabs, CRs and LFs at its ends. Most texts have none there: those
// are seen without a call (TrimXmlSpaceAtEnds does the trimming).
std::string_view TrimXmlSpaceAtEnds(std::string_view text);
inline std::string_view TrimXmlSpace(std::string_view text) {
  if (text.empty() || (!IsXmlSpace(text.front()) && !IsXmlSpace(text.back()))) return text;
  return TrimXmlSpaceAtEnds(text);
}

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
