/*
 * Builds a settings tree from a value count alone and turns it into XML text. CorpusFile creates
 * the root key, FillTree hangs the nested keys and their values under it, and AddOne derives each
 * value's name, type and content from its index. No clock or random source takes part, so the same
 * count gives the same tree again.
 */
#include "settings_corpus.h"

#include <cstdint>
#include <string>
#include <vector>

#include "settings/xml_writer.h"

namespace bench {
namespace {

using xmlsettings::TXMLKey;
using xmlsettings::TXMLValue;

std::u16string Number(int n) {
  std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// The index makes the name unique across the whole tree, and the returned value lets FillTree
// attach metadata to it.
TXMLValue* AddOne(TXMLKey& key, int i) {
  std::u16string name = u"Value" + Number(i);
  switch (i % 9) {
    case 0: return key.AddValue(name);
    // Nine is odd, so successive indexes here alternate in parity: 1 gives false, 10 true, 19
    // false.
    case 1: return key.AddValue(name, i % 2 == 0);
    // The product is computed as an int and fits up to i = 271181; indexes below 100000 stay under
    // 792 million.
    case 2: return key.AddValue(name, int32_t{i * 7919});
    // Widening i first keeps the product in 64 bits: i = 3 already gives 3000000021, too large for
    // 32.
    case 3: return key.AddValue(name, static_cast<int64_t>(i) * int64_t{1000000007});
    case 4: return key.AddValue(name, i / 7.0);
    case 5: {
      xmlsettings::TXMLDateTime date;
      // Days stop at 28, so the date exists in every month; i = 5 gives day 6 of month 6, 2005.
      date.Day = 1 + i % 28;
      date.Month = 1 + i % 12;
      date.Year = 2000 + i % 30;
      date.Hour = i % 24;
      date.Minute = i % 60;
      date.Second = i % 3 == 0 ? 0 : i % 60;
      return key.AddValue(name, date);
    }
    case 6:
      // The characters <, > and & have a meaning in XML, so this text exercises the writer's
      // escaping.
      return key.AddValue(name, u"C:\\Users\\someone\\Videos\\Recording " + Number(i) +
                                    u" <final> & more.kvr");
    case 7:
      return key.AddValue(name,
                          std::vector<std::u16string>{u"first item", Number(i), u"third"}, u'"',
                          u',');
    default: {
      std::vector<uint8_t> bytes(24);
      // The cast wraps modulo 256: for i = 8 the bytes run 8, 39, 70 and reach 0 at b = 8.
      for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<uint8_t>(i + b * 31);
      return key.AddValue(name, std::move(bytes));
    }
  }
}

}  // namespace

void FillTree(TXMLKey& root, int value_count) {
  TXMLKey* key = nullptr;
  for (int i = 0; i < value_count; ++i) {
    // Index 0 passes this test, so key is set before AddOne first dereferences it. Index 1230
    // gives k = 123 and the path Section1, Group2, Item3.
    if (i % 10 == 0) {
      int k = i / 10;
      TXMLKey* top = root.FindKey(u"Section" + Number(k / 100));
      if (top == nullptr) top = root.AddKey(u"Section" + Number(k / 100));
      std::u16string middle_name = u"Group" + Number(k / 10 % 10);
      TXMLKey* middle = top->FindKey(middle_name);
      if (middle == nullptr) middle = top->AddKey(middle_name);
      // No lookup is needed here, since each k yields a different path within one call.
      key = middle->AddKey(u"Item" + Number(k % 10));
    }
    TXMLValue* value = AddOne(*key, i);
    // Five and nine share no factor, so the metadata reaches all nine value types in turn.
    if (i % 5 == 0) {
      auto& metadata = value->GetMetadata();
      metadata.SetText(u"Shown in the options dialog");
      metadata.SetMetaAttributeText(u"Unit", u"ms");
      metadata.AddMetaAttributeValue(u"Unit", u"scale", u"1000");
      metadata.AddMetaAttributeValue(u"Range", u"min", u"0");
    }
  }
}

std::string CorpusFile(int value_count) {
  TXMLKey root{std::u16string(xmlsettings::kRootKeyName)};
  FillTree(root, value_count);
  return xmlsettings::WriteSettingsXml(root, u"", u"");
}

}  // namespace bench
