// The settings tree: name order, replacement, index access, setters, paths and metadata.
#include "settings/xml_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace xmlsettings {
namespace {

// Reads by index, so a comparison with the result checks the order GetKey gives; the Keys() view
// needs its own walk.
std::vector<std::u16string> KeyNames(const TXMLKey& key) {
  std::vector<std::u16string> names;
  for (int i = 0; i < key.GetKeyCount(); ++i) names.push_back(key.GetKey(i)->GetName());
  return names;
}

TEST(XMLTreeOrder, NamesSortByUnsignedCodeUnitsAndLookupIsCaseSensitive) {
  TXMLKey root(u"$$$Root$$$");
  // Inserted out of order: upper case, lower case, a prefix, Latin-1, a surrogate pair and
  // the highest BMP code unit. The pair (D834 DD1E) sorts below U+FFFF by code units.
  for (const char16_t* name : {u"b", u"\uFFFF", u"a", u"\U0001D11E", u"B", u"ab", u"\u00E4", u"", u"A"}) {
    // Keys and values are named apart: each name is given to one of both, and neither replaces the
    // other.
    root.AddKey(name);
    root.AddValue(name, int32_t{1});
  }
  // The empty name comes first, "B" (0x42) sorts before "a" (0x61), and "a" before the longer
  // "ab". By code points the pair would come last; by code units its first half, 0xD834, puts it
  // before 0xFFFF.
  const std::vector<std::u16string> expected = {u"",  u"A",      u"B",          u"a",     u"ab",
                                                u"b", u"\u00E4", u"\U0001D11E", u"\uFFFF"};
  EXPECT_EQ(KeyNames(root), expected);
  std::vector<std::u16string> walked;
  for (const auto& [name, key] : root.Keys()) walked.push_back(key->GetName());
  EXPECT_EQ(walked, expected);
  for (int i = 0; i < root.GetValueCount(); ++i) EXPECT_EQ(root.GetValue(i)->GetName(), expected[i]);

  EXPECT_NE(root.FindKey(u"a"), root.FindKey(u"A"));
  EXPECT_EQ(root.FindKey(u"a")->GetName(), u"a");
  // "ab" and "AB" differ only in case, so a lookup that ignored case would find a key here.
  EXPECT_EQ(root.FindKey(u"AB"), nullptr);
  EXPECT_EQ(root.FindValue(u"Ab"), nullptr);
}

TEST(XMLTreeIndex, OutOfRangeGivesNoneOrEmptyText) {
  TXMLKey key(u"k");
  key.AddKey(u"x");
  key.AddValue(u"v");
  TXMLValue* value = key.FindValue(u"v");
  TXMLMetadata& meta = value->GetMetadata();
  // One key, one value, one metadata entry and one attribute: index 0 is the only valid index for
  // every accessor below.
  TXMLMetaAttribute* attribute = meta.AddMetaAttributeValue(u"m", u"a", u"1");

  // Just below the range, one past its end, further out, and an index so large that doubling it no
  // longer fits a 32-bit int. Accessors that return pointers answer null, those that return text
  // answer an empty string.
  for (int index : {-1, 1, 2, 1 << 30}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(key.GetKey(index), nullptr);
    EXPECT_EQ(key.GetValue(index), nullptr);
    EXPECT_EQ(meta.GetMetaAttribute(index), nullptr);
    EXPECT_EQ(meta.GetMetaAttributeName(index), u"");
    EXPECT_EQ(meta.GetMetaAttributeText(index), u"");
    EXPECT_EQ(attribute->GetAttributeName(index), u"");
    EXPECT_EQ(attribute->GetAttributeValue(index), u"");
  }
  EXPECT_NE(key.GetKey(0), nullptr);
  EXPECT_EQ(meta.GetMetaAttributeName(0), u"m");
  EXPECT_EQ(attribute->GetAttributeValue(0), u"1");
}

TEST(XMLTreeAdd, SecondKeyOfANameReplacesTheFirstWithEverythingBelowIt) {
  TXMLKey root(u"$$$Root$$$");
  TXMLKey* first = root.AddKey(u"K");
  first->AddKey(u"Child")->AddValue(u"V", std::u16string(u"deep"));
  first->AddValue(u"W", true);
  root.AddKey(u"L");

  // The replacement ends the key that first points to, so first must not be used from here on. The
  // count stays 2, for "K" and "L".
  TXMLKey* second = root.AddKey(u"K");
  EXPECT_EQ(root.GetKeyCount(), 2);
  EXPECT_EQ(root.FindKey(u"K"), second);
  EXPECT_EQ(second->GetKeyCount(), 0);
  EXPECT_EQ(second->GetValueCount(), 0);
  EXPECT_EQ(second->GetParent(), &root);
  EXPECT_EQ(root.GetParent(), nullptr);
}

TEST(XMLTreeAdd, SecondValueOfANameReplacesTheFirst) {
  TXMLKey key(u"k");
  // The metadata is set only so that the check below can tell a fresh value from the old one given
  // new content.
  key.AddValue(u"V", int32_t{5})->GetMetadata().SetText(u"old");
  // Without an overload of its own the literal would become a Boolean: a pointer's built-in
  // conversion to bool ranks above a conversion to std::u16string.
  TXMLValue* second = key.AddValue(u"V", u"text");  // a char16_t literal makes a String

  EXPECT_EQ(key.GetValueCount(), 1);
  EXPECT_EQ(key.FindValue(u"V"), second);
  EXPECT_EQ(second->GetType(), TXMLValueType::String);
  EXPECT_EQ(second->GetParent(), &key);
  EXPECT_EQ(second->GetMetadata().GetText(), u"");
  // Adding a value, even over an old one, does not count as modifying it.
  EXPECT_FALSE(second->Modified());
}

TEST(XMLTreeAdd, EveryOverloadMakesItsTypeUnmodifiedWithDefaultCharacters) {
  TXMLKey key(u"k");
  const uint8_t bytes[] = {1, 2, 3};
  struct Row {
    TXMLValue* value;
    TXMLValueType type;
  };
  // Every row needs its own name, since a repeated one would replace the earlier value and leave a
  // dangling pointer in the table. The explicit int32_t and int64_t pick the overload under test.
  const Row rows[] = {
      {key.AddValue(u"n"), TXMLValueType::None},
      {key.AddValue(u"b", false), TXMLValueType::Boolean},
      {key.AddValue(u"i", int32_t{-1}), TXMLValueType::Integer},
      {key.AddValue(u"l", int64_t{1} << 40), TXMLValueType::Int64},
      {key.AddValue(u"f", 0.5), TXMLValueType::Float},
      {key.AddValue(u"d", TXMLDateTime{0, 0, 0, 1, 2, 2016}), TXMLValueType::DateTime},
      {key.AddValue(u"s", std::u16string(u"x")), TXMLValueType::String},
      {key.AddValue(u"m", std::vector<std::u16string>{u"a"}, u'\'', u';'), TXMLValueType::MultiString},
      {key.AddValue(u"x", bytes, sizeof bytes), TXMLValueType::Binary},
      {key.AddValue(u"y", std::vector<uint8_t>{9}), TXMLValueType::Binary},
  };
  for (const Row& row : rows) {
    // Copying code units into chars is enough for the trace because the names in the table are
    // ASCII.
    SCOPED_TRACE(std::string(row.value->Name().begin(), row.value->Name().end()));
    EXPECT_EQ(row.value->GetType(), row.type);
    EXPECT_EQ(row.value->GetParent(), &key);
    EXPECT_FALSE(row.value->Modified());
    // The MultiString row passes its own characters, which are checked after the loop; the other
    // types must report the defaults.
    if (row.type != TXMLValueType::MultiString) {
      EXPECT_EQ(row.value->GetQuoteChar(), u"\"");
      EXPECT_EQ(row.value->GetDelimiter(), u",");
    }
  }
  EXPECT_EQ(key.FindValue(u"m")->GetQuoteChar(), u"'");
  EXPECT_EQ(key.FindValue(u"m")->GetDelimiter(), u";");
  EXPECT_EQ(key.FindValue(u"x")->GetRawBytes(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(TXMLValue(u"free").GetParent(), nullptr);
}

TEST(XMLTreeValue, StringConstructorKeepsTheWholeTextAndSetStringCutsAtNul) {
  // The length is given because a constructor taking only the pointer would stop at the NUL and
  // keep 2 of the 5 code units.
  const std::u16string with_nul(u"ab\0cd", 5);
  TXMLValue value(u"v", with_nul);
  EXPECT_EQ(value.StringData(), with_nul);
  value.SetString(with_nul);
  EXPECT_EQ(value.StringData(), u"ab");
  // Setting a value from its own storage must not read released memory.
  value.SetString(value.StringData());
  EXPECT_EQ(value.StringData(), u"ab");
}

// A MultiString's items lie in one block, in a tree's arena or on the heap: empty items, items
// holding code unit 0 and no items at all must come back as they were given.
TEST(XMLTreeValue, ItemsComeBackWholeFromTheHeapAndFromATree) {
  // Empty items stand at both ends, where a wrong item boundary would show, and the explicit 3
  // keeps the code unit 0 and the "b" after it.
  const std::vector<std::u16string> items = {u"", std::u16string(u"a\0b", 3), u"third", u""};
  TXMLKey key(kRootKeyName);
  const TXMLValue alone(u"m", items);
  // The cast gives both list elements the type const TXMLValue*; with two different pointer types
  // the loop's list would not compile.
  for (const TXMLValue* value : {&alone, static_cast<const TXMLValue*>(key.AddValue(u"m", items, u'\'', u';'))}) {
    const XMLItemList view = value->Items();
    ASSERT_EQ(view.size(), 4u);
    EXPECT_EQ(view, items);
    EXPECT_EQ(view[1].size(), 3u);
    EXPECT_EQ(view.ToVector(), value->GetAsMultiString());
    EXPECT_EQ(std::vector<std::u16string>(view.begin(), view.end()), items);
  }
  EXPECT_TRUE(key.AddValue(u"none", std::vector<std::u16string>{}, u'"', u',')->Items().empty());
  EXPECT_EQ(key.FindValue(u"none")->GetAsString(), u"");
  EXPECT_TRUE(key.AddValue(u"s", std::u16string())->StringData().empty());
}

// Every setter, applied to a Binary value and to a MultiString value.
struct SetterRow {
  const char* name;
  // The type the value must have after apply, whatever it was before.
  TXMLValueType type;
  std::function<void(TXMLValue&)> apply;
};

// Built on the first call and shared afterwards. A new setter needs a row here to be covered by
// the test below.
const std::vector<SetterRow>& Setters() {
  static const std::vector<SetterRow> rows = {
      {"SetNone", TXMLValueType::None, [](TXMLValue& v) { v.SetNone(); }},
      {"SetBool", TXMLValueType::Boolean, [](TXMLValue& v) { v.SetBool(true); }},
      {"SetInteger", TXMLValueType::Integer, [](TXMLValue& v) { v.SetInteger(7); }},
      {"SetInt64", TXMLValueType::Int64, [](TXMLValue& v) { v.SetInt64(7); }},
      {"SetFloat", TXMLValueType::Float, [](TXMLValue& v) { v.SetFloat(7.5); }},
      {"SetDateTime", TXMLValueType::DateTime, [](TXMLValue& v) { v.SetDateTime({1, 2, 3, 4, 5, 6}); }},
      {"SetString", TXMLValueType::String, [](TXMLValue& v) { v.SetString(u"s"); }},
      {"SetMultiString", TXMLValueType::MultiString,
       [](TXMLValue& v) { v.SetMultiString({u"p", u"q"}, u'\'', u'|'); }},
      {"SetBinary", TXMLValueType::Binary,
       [](TXMLValue& v) {
         const uint8_t two[] = {0xAA, 0xBB};
         v.SetBinary(two, 2);
       }},
  };
  return rows;
}

// Each setter gets a newly made value of either kind, so no row depends on what an earlier one
// left behind.
TEST(XMLTreeSetters, DropBinaryDataAndItemsSetTypeAndModified) {
  for (const SetterRow& row : Setters()) {
    SCOPED_TRACE(row.name);
    const uint8_t bytes[] = {1, 2, 3, 4};
    TXMLValue binary(u"b", bytes, sizeof bytes);
    row.apply(binary);
    EXPECT_EQ(binary.GetType(), row.type);
    EXPECT_TRUE(binary.Modified());
    // The value starts with 4 bytes and the SetBinary row gives 2, so a length of 2 shows new data
    // rather than leftovers; every other setter must leave 0.
    EXPECT_EQ(binary.BinaryLength(), row.type == TXMLValueType::Binary ? 2u : 0u);

    TXMLValue multi(u"m", std::vector<std::u16string>{u"a", u"b", u"c"});
    row.apply(multi);
    EXPECT_EQ(multi.GetType(), row.type);
    // Likewise three items become the two given, with the new quote and delimiter characters; a
    // setter of another type leaves no items.
    if (row.type == TXMLValueType::MultiString) {
      EXPECT_EQ(multi.Items(), (std::vector<std::u16string>{u"p", u"q"}));
      EXPECT_EQ(multi.GetQuoteChar(), u"'");
      EXPECT_EQ(multi.GetDelimiter(), u"|");
    } else {
      EXPECT_TRUE(multi.Items().empty());
    }
  }
}

TEST(XMLTreeSetters, SetMultiStringOnABooleanTakesExactlyTheGivenCharacters) {
  TXMLValue value(u"v", true);
  value.SetMultiString({std::u16string(u"a\0b", 3)}, u'\0', u'\0');
  // Code unit 0 is a character like any other here, giving a string of length 1. The expected
  // string is built by count because a u"\0" literal would compare as empty text.
  EXPECT_EQ(value.GetQuoteChar(), std::u16string(1, u'\0'));
  EXPECT_EQ(value.GetDelimiter(), std::u16string(1, u'\0'));
  EXPECT_EQ(value.Items()[0].size(), 3u);  // items are kept whole
}

TEST(XMLTreeSetters, SetBinaryFromItsOwnBufferAndModifiedFlag) {
  const uint8_t bytes[] = {5, 6, 7};
  TXMLValue value(u"v", bytes, sizeof bytes);
  EXPECT_FALSE(value.Modified());
  // The source is the value's own storage, so the setter must not release it before taking the
  // bytes: 5, 6, 7 cut to 2 gives 5, 6.
  value.SetBinary(value.BinaryData().data(), 2);
  EXPECT_EQ(value.GetRawBytes(), (std::vector<uint8_t>{5, 6}));
  EXPECT_TRUE(value.Modified());
  value.SetModified(false);
  EXPECT_FALSE(value.Modified());
  value.SetBinary(nullptr, 10);  // no bytes to copy: no data rather than a wild read
  EXPECT_EQ(value.BinaryLength(), 0u);
}

// The root adds no name, only the leading backslash, so "A", "B" and "N" give \A\B\N. A value
// without a parent gives just its name. Neither root nor loose has a parent, so it is the top
// key's name that makes a path absolute or relative.
TEST(XMLTreePath, JoinsKeyNamesFromTheRootDown) {
  TXMLKey root(u"$$$Root$$$");
  TXMLKey* b = root.AddKey(u"A")->AddKey(u"B");
  EXPECT_EQ(b->AddValue(u"N")->GetPath(), u"\\A\\B\\N");
  EXPECT_EQ(root.AddValue(u"Size")->GetPath(), u"\\Size");
  EXPECT_EQ(TXMLValue(u"Bare").GetPath(), u"Bare");
  TXMLKey loose(u"Loose");  // a tree whose top key is not a root gives a relative path
  EXPECT_EQ(loose.AddKey(u"C")->AddValue(u"V")->GetPath(), u"Loose\\C\\V");
}

// The result is not an index to read the attribute back with: adding "a" returns 1, yet sorting
// puts it at index 0 and moves "x" to 1. A name already present returns -1 and keeps its first
// value.
TEST(XMLTreeMetadata, AddAttributeReturnsACountAndNeverReplaces) {
  TXMLMetaAttribute attribute;
  EXPECT_EQ(attribute.AddAttribute(u"x", u"1"), 0);
  EXPECT_EQ(attribute.AddAttribute(u"a", u"2"), 1);  // the count minus one, though "a" sorts first
  EXPECT_EQ(attribute.AddAttribute(u"x", u"2"), -1);
  EXPECT_EQ(attribute.GetAttributeCount(), 2);
  EXPECT_EQ(attribute.GetAttributeName(0), u"a");
  EXPECT_EQ(attribute.GetAttributeName(1), u"x");
  EXPECT_EQ(attribute.GetAttributeValue(1), u"1");
}

// Both operations look the entry up by name and create it only if it is absent, so the same
// pointer must come back each time. Setting a text leaves the attributes alone, and adding an
// attribute leaves the text.
TEST(XMLTreeMetadata, FindOrCreateKeepsWhatTheOtherOperationSet) {
  TXMLMetadata meta;
  TXMLMetaAttribute* unit = meta.SetMetaAttributeText(u"Unit", u"ms");
  EXPECT_EQ(meta.AddMetaAttributeValue(u"Unit", u"scale", u"2"), unit);
  EXPECT_EQ(unit->GetText(), u"ms");
  EXPECT_EQ(meta.SetMetaAttributeText(u"Unit", u"s"), unit);
  EXPECT_EQ(unit->GetAttributeCount(), 1);
  // The entry is returned even though its "scale" already exists and stays "2", so the pointer
  // does not tell whether the attribute was added.
  EXPECT_EQ(meta.AddMetaAttributeValue(u"Unit", u"scale", u"3"), unit);
  EXPECT_EQ(unit->GetAttributeValue(0), u"2");

  // "Range" sorts before "Unit" and takes index 0, which moves "Unit" to 1. It was created through
  // an attribute, so its text is empty.
  meta.AddMetaAttributeValue(u"Range", u"min", u"0");
  EXPECT_EQ(meta.GetMetaAttributeCount(), 2);
  EXPECT_EQ(meta.GetMetaAttributeName(0), u"Range");
  EXPECT_EQ(meta.GetMetaAttributeText(0), u"");
  EXPECT_EQ(meta.GetMetaAttributeText(1), u"s");
  EXPECT_EQ(meta.FindMetaAttribute(u"unit"), nullptr);
  // The block's own text is separate from the texts of its entries: "Unit" already holds "s" while
  // this is still empty.
  EXPECT_EQ(meta.GetText(), u"");
  meta.SetText(u"note");
  EXPECT_EQ(meta.GetText(), u"note");
}

}  // namespace
}  // namespace xmlsettings
