// The reader's white-space folding, which takes short texts a word or a block of bytes at a
// time: every length around the word and block sizes, with white space at every place.
#include "settings/reader_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xmlsettings {
namespace {

// Folding byte by byte: each run of white space one space, the ends trimmed.
std::string ReferenceFold(const std::string& text) {
  std::string out;
  bool pending_space = false;
  for (char c : text) {
    if (IsXmlSpace(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

std::string ReferenceTrim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Texts of every length up to 40 with one or two white-space characters at every place.
std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  for (std::size_t length = 0; length <= 40; ++length) {
    const std::string word(length, 'x');
    texts.push_back(word);
    for (std::size_t at = 0; at < length; ++at) {
      for (const char* space : {" ", "\t", "\n", "\r", "  ", " \t", "\n "}) {
        std::string text = word;
        text.replace(at, std::string(space).size(), space);
        texts.push_back(text.substr(0, length));
      }
    }
  }
  return texts;
}

TEST(ReaderTextTest, FoldingAndTrimmingAgreeWithByteByByte) {
  std::string scratch;
  for (const std::string& text : Texts()) {
    SCOPED_TRACE("\"" + text + "\"");
    EXPECT_EQ(std::string(TrimXmlSpace(text)), ReferenceTrim(text));
    EXPECT_EQ(std::string(FoldedText(text, /*fold=*/true, scratch)), ReferenceFold(text));
    EXPECT_EQ(std::string(FoldedText(text, /*fold=*/false, scratch)), text);
    std::string normalized = text;
    NormalizeElementText(normalized, /*preserve_space=*/false);
    EXPECT_EQ(normalized, ReferenceFold(text));
  }
}

}  // namespace
}  // namespace xmlsettings
