/*
 * Finds out whether a value survives saving by trying it in memory. RoundTripProblem builds a
 * small tree with only that value under its keys, writes it as XML, parses the text and compares
 * what comes back. Only when that fails does it test the given texts against the known rules in
 * turn, so the trial decides and the rules merely choose the phrase to report.
 */
#include "tools/xmlsettings/round_trip.h"

#include <string_view>

#include "settings/xml_reader.h"
#include "settings/xml_writer.h"

namespace xmlsettings_tool {

using xmlsettings::TXMLKey;
using xmlsettings::TXMLValue;
using xmlsettings::TXMLValueType;

namespace {

constexpr char kWhiteSpaceRule[] =
    "settings files store each run of spaces, tabs and line breaks as one space and drop spaces "
    "at both ends";
constexpr char kCharacterRule[] =
    "settings files cannot hold control characters, unpaired surrogates, U+FFFE or U+FFFF";
constexpr char kItemRule[] = "a MultiString item holding the comma reads back as two items";
constexpr char kNumberRule[] = "settings files keep ten digits of a Float, and this one reads back as another number";

// A copy of the value's type and content (what the file holds of it besides metadata) in `key`.
void AddCopy(TXMLKey& key, const TXMLValue& value) {
  const std::u16string_view name = value.Name();
  switch (value.GetType()) {
    case TXMLValueType::None: key.AddValue(name); return;
    case TXMLValueType::Boolean: key.AddValue(name, value.GetAsBool()); return;
    case TXMLValueType::Integer: key.AddValue(name, value.GetAsInteger()); return;
    case TXMLValueType::Int64: key.AddValue(name, value.GetAsInt64()); return;
    case TXMLValueType::Float: key.AddValue(name, value.GetAsFloat()); return;
    case TXMLValueType::DateTime: {
      xmlsettings::TXMLDateTime date;
      value.GetAsDateTime(&date);
      key.AddValue(name, date);
      return;
    }
    case TXMLValueType::String: key.AddValue(name, std::u16string(value.StringData())); return;
    case TXMLValueType::MultiString:
      key.AddValue(name, value.Items().ToVector(), value.QuoteChar(), value.Delimiter());
      return;
    case TXMLValueType::Binary: key.AddValue(name, value.BinaryData().data(), value.BinaryLength()); return;
  }
}

bool IsFileSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// White space the file folds: a tab or line break, two spaces in a row, a space at an end.
bool FoldsWhiteSpace(std::u16string_view text) {
  // Returns before front() and back(), which must not be called on an empty view.
  if (text.empty()) return false;
  if (text.front() == u' ' || text.back() == u' ') return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n') return true;
    // Tabs and line breaks have returned by now, so this finds two spaces: "a  b" is caught at i =
    // 2, "a b" passes.
    if (i > 0 && IsFileSpace(text[i]) && IsFileSpace(text[i - 1])) return true;
  }
  return false;
}

// Items are compared as well as the text, so a MultiString that comes back split differently is
// caught even if its text is the same.
bool Matches(const TXMLValue& read, const TXMLValue& given) {
  if (read.GetType() != given.GetType() || read.GetAsText() != given.GetAsText()) return false;
  return given.GetType() != TXMLValueType::MultiString ||
         read.GetAsMultiString() == given.GetAsMultiString();
}

}  // namespace

std::optional<std::string> RoundTripProblem(const std::vector<std::u16string>& keys,
                                            const TXMLValue& value) {
  // The value alone, written and read back by the store's own writer and reader.
  TXMLKey root{std::u16string(xmlsettings::kRootKeyName)};
  TXMLKey* key = &root;
  for (const std::u16string& name : keys) key = key->AddKey(name);
  AddCopy(*key, value);
  const auto parsed = xmlsettings::ParseSettingsXml(xmlsettings::WriteSettingsXml(root, u"", u""));
  // A null at any step, from failed parsing to a key or value that is not found, is carried down
  // to the test below and counts as changed.
  const TXMLKey* read_key = parsed ? parsed->configuration.get() : nullptr;
  for (const std::u16string& name : keys) {
    if (read_key != nullptr) read_key = read_key->FindKey(name);
  }
  const TXMLValue* read = read_key != nullptr ? read_key->FindValue(value.Name()) : nullptr;
  if (read != nullptr && Matches(*read, value)) return std::nullopt;

  // Which rule changed it.
  std::vector<std::u16string_view> texts(keys.begin(), keys.end());
  texts.push_back(value.Name());
  // Kept in a named string because `texts` holds views, which would dangle if they pointed into a
  // temporary.
  const std::u16string file_text = value.GetAsString();
  texts.push_back(file_text);
  // The order of the tests decides the phrase when several rules apply: a Float under a key named
  // "a  b" gets the white space rule, not the number rule.
  for (std::u16string_view text : texts) {
    if (FoldsWhiteSpace(text)) return kWhiteSpaceRule;
  }
  if (value.GetType() == TXMLValueType::MultiString) {
    for (const std::u16string& item : value.GetAsMultiString()) {
      if (item.find(value.Delimiter()) != std::u16string::npos) return kItemRule;
    }
  }
  if (value.GetType() == TXMLValueType::Float) return kNumberRule;
  // Reached by elimination: the trial failed and no test above explains it. The characters
  // themselves are not examined.
  return kCharacterRule;
}

}  // namespace xmlsettings_tool
