// What the tree's layout could break: pointers to entries held while their siblings come and go,
// keys with very many values, deep keys, and a parsed tree moved into another by a merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "settings/xml_reader.h"
#include "settings/xml_tree.h"

namespace xmlsettings {
namespace {

std::u16string Name(const char* prefix, int n) {
  std::string text = prefix + std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

// Every walk of a key agrees: index access, the views and lookups, all in name order.
void ExpectConsistent(const TXMLKey& key) {
  ASSERT_EQ(static_cast<std::size_t>(key.GetValueCount()), key.Values().size());
  int i = 0;
  std::optional<std::u16string_view> previous;  // names are views into the entries
  for (const auto& [name, value] : key.Values()) {
    ASSERT_EQ(key.GetValue(i++), value.get());
    ASSERT_EQ(key.FindValue(name), value.get());
    ASSERT_EQ(value->GetParent(), &key);
    if (previous) {
      ASSERT_LT(*previous, name);
    }
    previous = name;
  }
  i = 0;
  previous.reset();
  for (const auto& [name, sub] : key.Keys()) {
    ASSERT_EQ(key.GetKey(i++), sub.get());
    ASSERT_EQ(key.FindKey(name), sub.get());
    ASSERT_EQ(sub->GetParent(), &key);
    if (previous) {
      ASSERT_LT(*previous, name);
    }
    previous = name;
  }
}

TEST(XMLTreeLayout, PointersStayValidWhileSiblingsAreAddedAndReplaced) {
  TXMLKey root(u"$$$Root$$$");
  TXMLValue* value = root.AddValue(u"m", std::u16string(u"held value"));
  TXMLKey* key = root.AddKey(u"m");
  TXMLValue* inner = key->AddValue(u"inner", int32_t{7});
  TXMLMetaAttribute* unit = value->GetMetadata().SetMetaAttributeText(u"m", u"ms");
  TXMLMetadata* metadata = &value->GetMetadata();

  // Enough siblings on both sides to move every array several times, then replace some.
  for (int i = 0; i < 2000; ++i) {
    root.AddValue(Name(i % 2 ? "a" : "z", i), int32_t{i});
    root.AddKey(Name(i % 2 ? "a" : "z", i));
    metadata->SetMetaAttributeText(Name(i % 2 ? "a" : "z", i), u"x");
  }
  for (int i = 0; i < 2000; i += 3) {
    root.AddValue(Name(i % 2 ? "a" : "z", i), std::u16string(u"again"));
    root.AddKey(Name(i % 2 ? "a" : "z", i));
  }

  EXPECT_EQ(root.FindValue(u"m"), value);
  EXPECT_EQ(value->StringData(), u"held value");
  EXPECT_EQ(root.FindKey(u"m"), key);
  EXPECT_EQ(key->FindValue(u"inner"), inner);
  EXPECT_EQ(inner->GetAsInteger(), 7);
  EXPECT_EQ(inner->GetPath(), u"\\m\\inner");
  EXPECT_EQ(&value->GetMetadata(), metadata);
  EXPECT_EQ(metadata->FindMetaAttribute(u"m"), unit);
  EXPECT_EQ(unit->GetText(), u"ms");
  EXPECT_EQ(root.GetValueCount(), 2001);
  EXPECT_EQ(root.GetKeyCount(), 2001);
  EXPECT_EQ(metadata->GetMetaAttributeCount(), 2001);
  ExpectConsistent(root);

  // A value changing type keeps its address, name and metadata.
  value->SetMultiString({u"a", u"b"}, u'\'', u';');
  value->SetInteger(3);
  EXPECT_EQ(root.FindValue(u"m"), value);
  EXPECT_EQ(value->GetAsInteger(), 3);
  EXPECT_TRUE(value->StringData().empty());
  EXPECT_EQ(&value->GetMetadata(), metadata);
}

TEST(XMLTreeLayout, AValueAllocatesNoMetadataUntilAskedToChangeIt) {
  TXMLKey root(u"$$$Root$$$");
  TXMLValue* value = root.AddValue(u"v", true);
  const TXMLValue& read_only = *value;
  EXPECT_EQ(read_only.GetMetadata().GetMetaAttributeCount(), 0);
  EXPECT_TRUE(read_only.GetMetadata().GetText().empty());
  EXPECT_FALSE(value->HasMetadata());
  value->GetMetadata().SetText(u"note");
  EXPECT_TRUE(value->HasMetadata());
  EXPECT_EQ(read_only.GetMetadata().GetText(), u"note");
}

TEST(XMLTreeLayout, WideKeyInNameOrderAndOutOfIt) {
  constexpr int kValues = 100'000;
  TXMLKey root(u"$$$Root$$$");
  // In name order: every value goes last.
  for (int i = 0; i < kValues; ++i) root.AddValue(Name("v", 100'000 + i), int32_t{i});
  TXMLValue* first = root.GetValue(0);
  TXMLValue* last = root.GetValue(kValues - 1);
  // A few out of order, among them replacements, at both ends and in the middle.
  for (int i = 1; i <= 300; ++i) root.AddValue(Name("v", 100'000 + (i * 7919) % (2 * kValues)), int64_t{-i});
  EXPECT_EQ(root.FindValue(u"v100000"), first);
  EXPECT_EQ(root.FindValue(u"v199999"), last);
  EXPECT_EQ(last->GetAsInteger(), kValues - 1);
  EXPECT_EQ(root.GetValueCount(), kValues + 150);  // the other 150 replaced a value
  ExpectConsistent(root);

  // From a file in reverse name order, with names given twice: the later one wins.
  std::string file = "<Application><Program><Configuration>";
  for (int i = kValues - 1; i >= 0; --i) {
    file += "<Value Name=\"w" + std::to_string(i) + "\" Type=\"Integer\">" + std::to_string(i) + "</Value>";
  }
  file += "<Value Name=\"w5\" Type=\"String\">later</Value><Key Name=\"k\"/><Key Name=\"k\"><Value Name=\"x\"/></Key>";
  file += "</Configuration></Program></Application>";
  std::optional<ParsedSettingsFile> parsed = ParseSettingsXml(file);
  ASSERT_TRUE(parsed.has_value());
  const TXMLKey& loaded = *parsed->configuration;
  EXPECT_EQ(loaded.GetValueCount(), kValues);
  EXPECT_EQ(loaded.FindValue(u"w5")->GetAsString(), u"later");
  EXPECT_EQ(loaded.FindValue(u"w99999")->GetAsInteger(), 99999);
  EXPECT_EQ(loaded.GetValue(0)->GetName(), u"w0");
  EXPECT_EQ(loaded.GetKeyCount(), 1);
  EXPECT_EQ(loaded.FindKey(u"k")->GetValueCount(), 1);
  ExpectConsistent(loaded);
}

TEST(XMLTreeLayout, DeepKeys) {
  TXMLKey root(u"$$$Root$$$");
  TXMLKey* key = &root;
  std::u16string path;
  for (int level = 0; level < 1000; ++level) {
    key = key->AddKey(u"k");
    path += u"\\k";
  }
  EXPECT_EQ(key->AddValue(u"v", int32_t{1})->GetPath(), path + u"\\v");

  // The reader's deepest file: 256 levels open around the last element.
  std::string file = "<Application><Program><Configuration>";
  for (int level = 0; level < 252; ++level) file += "<Key Name=\"k\">";
  file += "<Value Name=\"v\">1</Value>";
  for (int level = 0; level < 252; ++level) file += "</Key>";
  file += "</Configuration></Program></Application>";
  std::optional<ParsedSettingsFile> parsed = ParseSettingsXml(file);
  ASSERT_TRUE(parsed.has_value());
  const TXMLKey* deepest = parsed->configuration.get();
  for (int level = 0; level < 252; ++level) deepest = deepest->FindKey(u"k");
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(deepest->FindValue(u"v")->GetAsInteger(), 1);
}

// A store merges a parsed file into its tree with MoveEntriesFrom: what the file names replaces
// the store's entries of that name, everything else stays where it is.
TEST(XMLTreeLayout, ParsedTreeMovedIntoAnotherByMerge) {
  TXMLKey store(u"$$$Root$$$");
  TXMLValue* kept = store.AddValue(u"b", std::u16string(u"kept"));
  TXMLKey* kept_key = store.AddKey(u"k1");
  TXMLValue* kept_inner = kept_key->AddValue(u"x", int32_t{1});
  store.AddValue(u"d", int32_t{0});
  store.AddKey(u"k3")->AddValue(u"old", int32_t{0});
  for (int i = 0; i < 500; ++i) store.AddValue(Name("s", i), int32_t{i});

  std::optional<ParsedSettingsFile> parsed = ParseSettingsXml(
      "<Application><Program><Configuration>"
      "<Value Name=\"a\">1</Value><Value Name=\"d\" Type=\"String\">new</Value><Value Name=\"z\">2</Value>"
      "<Key Name=\"k3\"><Value Name=\"new\">5</Value><Key Name=\"deep\"><Value Name=\"y\">6</Value></Key></Key>"
      "<Key Name=\"k0\"/></Configuration></Program></Application>");
  ASSERT_TRUE(parsed.has_value());
  TXMLKey& file_root = *parsed->configuration;
  TXMLValue* moved = file_root.FindValue(u"d");
  TXMLKey* moved_key = file_root.FindKey(u"k3");
  const TXMLValue* moved_deep = moved_key->FindKey(u"deep")->FindValue(u"y");

  store.MoveEntriesFrom(file_root);

  EXPECT_EQ(file_root.GetValueCount(), 0);
  EXPECT_EQ(file_root.GetKeyCount(), 0);
  EXPECT_EQ(store.FindValue(u"b"), kept);
  EXPECT_EQ(kept->StringData(), u"kept");
  EXPECT_EQ(store.FindKey(u"k1"), kept_key);
  EXPECT_EQ(kept_key->FindValue(u"x"), kept_inner);
  EXPECT_EQ(store.FindValue(u"d"), moved);
  EXPECT_EQ(moved->GetParent(), &store);
  EXPECT_EQ(moved->StringData(), u"new");
  EXPECT_EQ(store.FindKey(u"k3"), moved_key);
  EXPECT_EQ(moved_key->GetParent(), &store);
  EXPECT_EQ(moved_key->FindValue(u"old"), nullptr);  // the key was replaced whole
  EXPECT_EQ(moved_deep->GetPath(), u"\\k3\\deep\\y");
  EXPECT_EQ(store.GetValueCount(), 504);
  EXPECT_EQ(store.GetKeyCount(), 3);
  ExpectConsistent(store);
}

}  // namespace
}  // namespace xmlsettings
