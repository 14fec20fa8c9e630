// The merge rules on trees built in memory: when a reloaded value counts as changed, what a
// copy gives the owner's value, and what the merge of a whole tree adds and leaves alone.
#include "settings/merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace xmlsettings;

using Make = std::function<std::unique_ptr<TXMLValue>()>;

// Gives a factory for a value named "v", not the value itself, so a table row holds only a recipe
// and each call builds a fresh object. The arguments are captured by copy and handed on as
// constants, so calling the factory twice gives equal, independent values. With no arguments,
// Value() makes a value of type None.
template <class... Args>
Make Value(Args... args) {
  return [=] { return std::make_unique<TXMLValue>(u"v", args...); };
}

// Only day and second vary; hour and minute keep their defaults, which the copy test below relies
// on: Date(1, 5) has to read " 1.02.2016 00:00:05".
TXMLDateTime Date(int32_t day, int32_t second) {
  TXMLDateTime date;
  date.Day = day;
  date.Month = 2;
  date.Year = 2016;
  date.Second = second;
  return date;
}

TEST(MonitorMergeTest, ReloadedValueDiffersByTypeAndContent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Items = std::vector<std::u16string>;
  struct Case {
    const char* what;
    Make owner;
    Make reloaded;
    // The expected answer while the owner is unmodified; once it is marked modified the answer is
    // false for every row.
    bool differs;
  };
  // Floats compare as numbers, so 0.0 equals -0.0, while NaN equals nothing and an unmodified NaN
  // counts as changed on each reload. A MultiString compares by its items alone: other delimiters
  // make no difference, but zero items and one empty item do. Binary {1, 2} and {1, 2, 0} share
  // their first two bytes, so the length has to count too.
  const Case cases[] = {
      {"another type, same text", Value(int32_t{1}), Value(std::u16string(u"1")), true},
      {"None and None", Value(), Value(), false},
      {"Boolean equal", Value(true), Value(true), false},
      {"Boolean not equal", Value(true), Value(false), true},
      {"Integer equal", Value(int32_t{-7}), Value(int32_t{-7}), false},
      {"Integer not equal", Value(int32_t{7}), Value(int32_t{8}), true},
      {"Int64 beyond 32 bits", Value(int64_t{1} << 40), Value((int64_t{1} << 40) + 1), true},
      {"Float equal", Value(1.5), Value(1.5), false},
      {"Float zero and minus zero", Value(0.0), Value(-0.0), false},
      {"Float NaN and NaN", Value(nan), Value(nan), true},
      {"DateTime equal", Value(Date(1, 5)), Value(Date(1, 5)), false},
      {"DateTime seconds differ", Value(Date(1, 5)), Value(Date(1, 6)), true},
      {"String equal", Value(std::u16string(u"a b")), Value(std::u16string(u"a b")), false},
      {"String letter case", Value(std::u16string(u"ab")), Value(std::u16string(u"aB")), true},
      {"String longer", Value(std::u16string(u"ab")), Value(std::u16string(u"ab ")), true},
      {"MultiString other delimiter and quote",
       [] { return std::make_unique<TXMLValue>(u"v", Items{u"x", u"y"}, u'"', u','); },
       [] { return std::make_unique<TXMLValue>(u"v", Items{u"x", u"y"}, u'\'', u';'); }, false},
      {"MultiString no item and one empty item",
       [] { return std::make_unique<TXMLValue>(u"v", Items{}); },
       [] { return std::make_unique<TXMLValue>(u"v", Items{u""}); }, true},
      {"MultiString item differs",
       [] { return std::make_unique<TXMLValue>(u"v", Items{u"x", u"y"}); },
       [] { return std::make_unique<TXMLValue>(u"v", Items{u"x", u"z"}); }, true},
      {"Binary equal", Value(std::vector<uint8_t>{1, 2}), Value(std::vector<uint8_t>{1, 2}), false},
      {"Binary longer", Value(std::vector<uint8_t>{1, 2}), Value(std::vector<uint8_t>{1, 2, 0}),
       true},
      {"Binary both empty", Value(std::vector<uint8_t>{}), Value(std::vector<uint8_t>{}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto owner = c.owner();
    auto reloaded = c.reloaded();
    EXPECT_EQ(ReloadedValueDiffers(owner.get(), *reloaded), c.differs);
    // A value changed in memory is never overwritten, whatever the file holds.
    owner->SetModified(true);
    EXPECT_FALSE(ReloadedValueDiffers(owner.get(), *reloaded));
  }
  // A null owner stands for a value the tree doesn't have yet, which must count as a difference
  // even when the reloaded value is None. The first pair of parentheses makes the factory, the
  // second calls it.
  EXPECT_TRUE(ReloadedValueDiffers(nullptr, *Value()()));
}

TEST(MonitorMergeTest, CopyGivesTheReloadedContentWithDefaultCharactersAndNotModified) {
  struct Case {
    const char* what;
    Make reloaded;
    // Binary text puts the low half of a byte first, so 0x3A reads "a3".
    std::u16string text;  // the owner's GetAsText afterwards
  };
  const Case cases[] = {
      {"None", Value(), u"None"},
      {"Boolean", Value(true), u"true"},
      {"Integer", Value(int32_t{-3}), u"-3"},
      {"Int64", Value(int64_t{5'000'000'000}), u"5000000000"},
      {"Float", Value(2.5), u"2.5"},
      {"DateTime", Value(Date(1, 5)), u" 1.02.2016 00:00:05"},
      {"String", Value(std::u16string(u"x")), u"x"},
      {"MultiString",
       [] {
         // Built with characters other than the defaults, so the expected text with double quotes
         // and a comma shows that the items are copied and the file's characters are not.
         return std::make_unique<TXMLValue>(u"v", std::vector<std::u16string>{u"a", u"b"}, u'\'',
                                            u';');
       },
       u"\"a\",\"b\""},
      {"Binary", Value(std::vector<uint8_t>{0x3A}), u"a3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reloaded = c.reloaded();
    TXMLValue owner(u"v", std::vector<uint8_t>{9, 9});  // Binary, so every setter drops it
    CopyReloadedValue(owner, *reloaded);
    EXPECT_EQ(owner.GetType(), reloaded->GetType());
    EXPECT_EQ(owner.GetAsText(), c.text);
    EXPECT_FALSE(owner.Modified());
    EXPECT_EQ(owner.QuoteChar(), u'"');
    EXPECT_EQ(owner.Delimiter(), u',');
  }
}

// Three rules meet here: the value's own metadata text stays the owner's, the text of a meta
// attribute present on both sides is taken from the file, and the attributes inside it are only
// added to.
TEST(MonitorMergeTest, CopyAddsTheReloadedMetadataAndKeepsTheOwnersOwn) {
  TXMLValue owner(u"v", int32_t{1});
  owner.GetMetadata().SetText(u"mine");
  owner.GetMetadata().SetMetaAttributeText(u"Unit", u"s");
  owner.GetMetadata().AddMetaAttributeValue(u"Unit", u"scale", u"1");
  owner.GetMetadata().SetMetaAttributeText(u"Only", u"owner");
  TXMLValue reloaded(u"v", int32_t{2});
  reloaded.GetMetadata().SetText(u"theirs");
  reloaded.GetMetadata().SetMetaAttributeText(u"Unit", u"ms");
  reloaded.GetMetadata().AddMetaAttributeValue(u"Unit", u"scale", u"2");
  reloaded.GetMetadata().AddMetaAttributeValue(u"Unit", u"new", u"3");
  reloaded.GetMetadata().SetMetaAttributeText(u"Extra", u"e");

  CopyReloadedValue(owner, reloaded);
  const TXMLMetadata& meta = owner.GetMetadata();
  EXPECT_EQ(meta.GetText(), u"mine");
  // Unit is shared, Only comes from the owner and Extra from the file, which makes three.
  ASSERT_EQ(meta.GetMetaAttributeCount(), 3);
  EXPECT_EQ(meta.FindMetaAttribute(u"Only")->GetText(), u"owner");
  EXPECT_EQ(meta.FindMetaAttribute(u"Extra")->GetText(), u"e");
  const TXMLMetaAttribute* unit = meta.FindMetaAttribute(u"Unit");
  EXPECT_EQ(unit->GetText(), u"ms");
  ASSERT_EQ(unit->GetAttributeCount(), 2);
  // Both sides have "scale", 1 in the owner and 2 in the file; the owner's 1 stays, and only "new"
  // is added.
  EXPECT_EQ(unit->Attributes().at(u"scale"), u"1");
  EXPECT_EQ(unit->Attributes().at(u"new"), u"3");
}

TEST(MonitorMergeTest, TreeMergeAddsAndUpdatesButNeverRemovesOrOverwritesChanges) {
  TXMLKey owner{std::u16string(kRootKeyName)};
  owner.AddValue(u"A", int32_t{1});
  // This pointer is used again after the merge, so the merge has to fill the existing key in place
  // and not replace it.
  TXMLKey* k = owner.AddKey(u"K");
  k->AddValue(u"B", std::u16string(u"file"))->SetString(u"mine");  // Modified
  k->AddValue(u"Same", std::u16string(u"s"));
  owner.AddKey(u"Gone")->AddValue(u"X", true);

  TXMLKey reloaded{std::u16string(kRootKeyName)};
  reloaded.AddValue(u"A", int32_t{2});
  TXMLKey* rk = reloaded.AddKey(u"K");
  rk->AddValue(u"B", std::u16string(u"theirs"));
  rk->AddValue(u"Same", std::u16string(u"s"));
  // Neither New nor Deep exists in the owner; the one value at the bottom makes the merge create
  // both keys.
  rk->AddKey(u"New")->AddKey(u"Deep")->AddValue(u"V", std::u16string(u"v"));
  // A branch without any value, which the merge must not create in the owner.
  reloaded.AddKey(u"NoValues")->AddKey(u"Inner");
  // One key whose name contains a backslash. Treating the name as a path would produce a key "a"
  // with a child "b".
  reloaded.AddKey(u"a\\b")->AddValue(u"P", int32_t{7});
  reloaded.AddKey(u"")->AddValue(u"", int32_t{8});

  // Counts values, not keys: A is updated, and V, P and the value with the empty name are added. B
  // is modified in memory and Same is equal, so neither counts.
  EXPECT_EQ(MergeReloadedTree(reloaded, owner), 4);

  EXPECT_EQ(owner.FindValue(u"A")->GetAsInteger(), 2);
  // A merged value has to stay unmodified, since a modified one is passed over by later reloads.
  EXPECT_FALSE(owner.FindValue(u"A")->Modified());
  EXPECT_EQ(k->FindValue(u"B")->GetAsText(), u"mine");
  EXPECT_TRUE(k->FindValue(u"B")->Modified());
  ASSERT_NE(owner.FindKey(u"Gone"), nullptr);
  EXPECT_NE(owner.FindKey(u"Gone")->FindValue(u"X"), nullptr);
  const TXMLValue* deep = k->FindKey(u"New")->FindKey(u"Deep")->FindValue(u"V");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->GetAsText(), u"v");
  EXPECT_FALSE(deep->Modified());
  EXPECT_EQ(deep->GetPath(), u"\\K\\New\\Deep\\V");
  EXPECT_EQ(owner.FindKey(u"NoValues"), nullptr);
  // Names holding "\" or empty names pair with their own counterparts.
  ASSERT_NE(owner.FindKey(u"a\\b"), nullptr);
  EXPECT_EQ(owner.FindKey(u"a\\b")->FindValue(u"P")->GetAsInteger(), 7);
  EXPECT_EQ(owner.FindKey(u"a"), nullptr);
  ASSERT_NE(owner.FindKey(u""), nullptr);
  EXPECT_EQ(owner.FindKey(u"")->FindValue(u"")->GetAsInteger(), 8);

  // Merging the same file again changes nothing.
  EXPECT_EQ(MergeReloadedTree(reloaded, owner), 0);
}

}  // namespace
