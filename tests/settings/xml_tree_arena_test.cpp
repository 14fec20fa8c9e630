// The tree's memory: entries lie in the arena of the tree they were made in, and a merge that
// moves them into another tree must keep them alive and in place there. Run under ASan, these
// catch an entry read after its memory went and anything the arena fails to free.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/xml_arena.h"
#include "settings/xml_reader.h"
#include "settings/xml_tree.h"

namespace xmlsettings {
namespace {

std::u16string Name(const char* prefix, int n) {
  std::string text = prefix + std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

TEST(XMLArena, AlignedPiecesLargeOnesAndSharedChunksOutliveTheirArena) {
  auto first = std::make_unique<XMLArena>();
  std::vector<char*> pieces;
  for (std::size_t size : {1u, 7u, 64u, 3000u, 200000u, 5u}) {
    auto* piece = static_cast<char*>(first->Allocate(size, 16));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece) % 16, 0u);
    std::fill(piece, piece + size, 'x');  // ASan: every byte asked for is there
    pieces.push_back(piece);
  }
  const char16_t* text = first->CopyText(u"kept");
  EXPECT_EQ(first->CopyText(u""), nullptr);

  XMLArena second;
  second.Share(*first);
  second.Share(*first);  // once is enough
  EXPECT_EQ(second.ChunkCount(), first->ChunkCount());
  first.reset();
  EXPECT_EQ(std::u16string_view(text, 4), u"kept");
  EXPECT_EQ(pieces[4][199999], 'x');
}

// Load's merge: a parsed tree's entries move into a store, and the parsed tree goes at once.
TEST(XMLTreeArena, EntriesMovedOutOfAParsedTreeOutliveIt) {
  TXMLKey store(kRootKeyName);
  store.AddValue(u"d", int32_t{0});  // replaced by the file's
  TXMLValue* moved = nullptr;
  TXMLKey* moved_key = nullptr;
  TXMLValue* moved_deep = nullptr;
  {
    std::optional<ParsedSettingsFile> parsed = ParseSettingsXml(
        "<Application><Program><Configuration>"
        "<Value Name=\"d\" Type=\"String\">a text longer than a short string holds</Value>"
        "<Value Name=\"m\" Type=\"MultiString\">&quot;one&quot;,&quot;two&quot;"
        "<Metadata>note<Unit scale=\"2\">ms</Unit></Metadata></Value>"
        "<Key Name=\"k\"><Key Name=\"deep\"><Value Name=\"b\" Type=\"Binary\">a1b2</Value></Key></Key>"
        "</Configuration></Program></Application>");
    ASSERT_TRUE(parsed.has_value());
    moved = parsed->configuration->FindValue(u"d");
    moved_key = parsed->configuration->FindKey(u"k");
    moved_deep = moved_key->FindKey(u"deep")->FindValue(u"b");
    store.MoveEntriesFrom(*parsed->configuration);
  }  // the parsed tree is gone; its memory is the store's now

  EXPECT_EQ(store.FindValue(u"d"), moved);
  EXPECT_EQ(moved->StringData(), u"a text longer than a short string holds");
  EXPECT_EQ(moved->Name(), u"d");
  const TXMLValue* multi = store.FindValue(u"m");
  EXPECT_EQ(multi->Items(), (std::vector<std::u16string>{u"one", u"two"}));
  EXPECT_EQ(multi->GetMetadata().GetText(), u"note");
  EXPECT_EQ(multi->GetMetadata().FindMetaAttribute(u"Unit")->Attributes().at(u"scale"), u"2");
  EXPECT_EQ(moved_deep->GetRawBytes(), (std::vector<uint8_t>{0x1A, 0x2B}));
  EXPECT_EQ(moved_deep->BinaryLength(), 2u);
  EXPECT_EQ(moved_deep->GetPath(), u"\\k\\deep\\b");

  // Moved entries change and grow in their new tree.
  moved->SetString(u"changed");
  EXPECT_EQ(moved->StringData(), u"changed");
  TXMLValue* added = moved_key->AddValue(Name("added", 12345), std::u16string(u"new value in the moved key"));
  moved_deep->GetParent()->AddKey(u"below")->AddValue(u"x", 1.5);
  EXPECT_EQ(added->GetPath(), u"\\k\\added12345");
  EXPECT_EQ(store.FindKey(u"k")->FindKey(u"deep")->FindKey(u"below")->FindValue(u"x")->GetAsFloat(), 1.5);
}

// A date and a metadata block read from a file lie in the parsed tree's memory too: after the
// move they read the same, and the block's attributes and texts grow and change in the store.
TEST(XMLTreeArena, DatesAndMetadataMovedOutOfAParsedTreeKeepGrowing) {
  TXMLKey store(kRootKeyName);
  TXMLValue* when = nullptr;
  TXMLMetaAttribute* unit = nullptr;
  {
    std::optional<ParsedSettingsFile> parsed = ParseSettingsXml(
        "<Application><Program><Configuration>"
        "<Value Name=\"when\" Type=\"DateTime\"><Contents>2.03.2016 04:05:06</Contents>"
        "<Metadata>shown in the options<Unit scale=\"1000\" base=\"10\">ms</Unit><Range min=\"0\"/></Metadata>"
        "</Value></Configuration></Program></Application>");
    ASSERT_TRUE(parsed.has_value());
    when = parsed->configuration->FindValue(u"when");
    unit = when->GetMetadata().FindMetaAttribute(u"Unit");
    store.MoveEntriesFrom(*parsed->configuration);
  }

  TXMLDateTime date;
  when->GetAsDateTime(&date);
  EXPECT_EQ(date.Year * 10000 + date.Month * 100 + date.Day, 20160302);
  EXPECT_EQ(date.Hour * 10000 + date.Minute * 100 + date.Second, 40506);
  TXMLMetadata& block = when->GetMetadata();
  EXPECT_EQ(block.GetText(), u"shown in the options");
  EXPECT_EQ(block.FindMetaAttribute(u"Unit"), unit);
  EXPECT_EQ(unit->Attributes(), (XMLAttributes{{u"base", u"10"}, {u"scale", u"1000"}}));

  // New attributes go between the old ones; texts set now replace those read.
  EXPECT_EQ(unit->AddAttribute(u"offset", u"5"), 2);
  EXPECT_EQ(block.AddMetaAttributeValue(u"Unit", u"alpha", u"a"), unit);
  EXPECT_EQ(block.AddMetaAttributeValue(u"Unit", u"scale", u"2"), unit);  // kept
  unit->SetText(u"seconds");
  block.SetText(u"changed");
  block.AddMetaAttributeValue(u"Added", u"k", u"v");
  EXPECT_EQ(unit->Attributes(),
            (XMLAttributes{{u"alpha", u"a"}, {u"base", u"10"}, {u"offset", u"5"}, {u"scale", u"1000"}}));
  EXPECT_EQ(unit->GetText(), u"seconds");
  EXPECT_EQ(block.GetText(), u"changed");
  EXPECT_EQ(block.GetMetaAttributeCount(), 3);
  EXPECT_EQ(block.FindMetaAttribute(u"Range")->Attributes().at(u"min"), u"0");
  when->SetDateTime(TXMLDateTime{});
  EXPECT_EQ(when->GetType(), TXMLValueType::DateTime);
}

// A file repeats its metadata texts from value to value; the tree keeps each once, shared, and
// changing one value's block must leave the others as they were read.
TEST(XMLTreeArena, RepeatedMetadataTextsAreSharedYetChangeOnlyWhereSet) {
  TXMLKey store(kRootKeyName);
  {
    std::string file = "<Application><Program><Configuration>";
    for (const char* name : {"a", "b", "c"}) {
      file += std::string("<Value Name=\"") + name +
              "\" Type=\"Integer\">1<Metadata>note<Unit scale=\"2\">ms</Unit></Metadata></Value>";
    }
    std::optional<ParsedSettingsFile> parsed = ParseSettingsXml(file + "</Configuration></Program></Application>");
    ASSERT_TRUE(parsed.has_value());
    store.MoveEntriesFrom(*parsed->configuration);
  }  // the parsed tree is gone
  TXMLMetadata& a = store.FindValue(u"a")->GetMetadata();
  TXMLMetadata& b = store.FindValue(u"b")->GetMetadata();
  TXMLMetadata& c = store.FindValue(u"c")->GetMetadata();
  EXPECT_EQ(a.Text().data(), c.Text().data());  // one copy
  EXPECT_EQ(a.FindMetaAttribute(u"Unit")->Text().data(), b.FindMetaAttribute(u"Unit")->Text().data());

  a.SetText(u"changed");
  b.SetMetaAttributeText(u"Unit", u"s");
  c.AddMetaAttributeValue(u"Unit", u"base", u"10");
  c.AddMetaAttributeValue(u"Range", u"min", u"0");  // grows the block's array
  EXPECT_EQ(a.GetText(), u"changed");
  EXPECT_EQ(b.GetText(), u"note");
  EXPECT_EQ(c.GetText(), u"note");
  EXPECT_EQ(a.FindMetaAttribute(u"Unit")->GetText(), u"ms");
  EXPECT_EQ(b.FindMetaAttribute(u"Unit")->GetText(), u"s");
  EXPECT_EQ(a.FindMetaAttribute(u"Unit")->Attributes(), (XMLAttributes{{u"scale", u"2"}}));
  EXPECT_EQ(c.FindMetaAttribute(u"Unit")->Attributes(), (XMLAttributes{{u"base", u"10"}, {u"scale", u"2"}}));
  EXPECT_EQ(c.GetMetaAttributeName(0), u"Range");
  EXPECT_EQ(c.GetMetaAttributeCount(), 2);
  EXPECT_EQ(a.GetMetaAttributeCount(), 1);
}

// Entries moved back and forth between two trees (as the settings command removes an entry):
// each tree keeps what it holds alive, whichever goes first, and nothing is left behind.
TEST(XMLTreeArena, EntriesMovedBetweenTreesBothWaysInEitherOrderOfDestruction) {
  for (bool first_goes_first : {true, false}) {
    SCOPED_TRACE(first_goes_first ? "first tree destroyed first" : "second tree destroyed first");
    auto first = std::make_unique<TXMLKey>(kRootKeyName);
    auto second = std::make_unique<TXMLKey>(u"held");
    std::vector<TXMLValue*> values;
    for (int i = 0; i < 300; ++i) {
      TXMLKey* key = first->FindKey(Name("k", i % 7));
      if (key == nullptr) key = first->AddKey(Name("k", i % 7));
      values.push_back(key->AddValue(Name("value-with-a-long-name-", i), std::u16string(40, u'a')));
    }
    TXMLValue* keeps_metadata = first->AddValue(u"meta", int64_t{7});
    keeps_metadata->GetMetadata().AddMetaAttributeValue(u"Range", u"min", u"0");

    second->MoveEntriesFrom(*first);
    TXMLKey* back = first->AddKey(u"back");
    back->MoveEntriesFrom(*second->FindKey(u"k3"));
    first->MoveEntriesFrom(*second);  // everything but k3's values returns
    ASSERT_EQ(second->GetKeyCount(), 0);

    EXPECT_EQ(back->GetValueCount(), static_cast<int>((300 + 3) / 7));
    EXPECT_EQ(first->FindValue(u"meta"), keeps_metadata);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(values[i]->StringData().size(), 40u);

    // A tree that no longer holds entries of the other still may be destroyed first.
    if (first_goes_first) {
      first.reset();
      second.reset();
    } else {
      second.reset();
      EXPECT_EQ(back->FindValue(u"value-with-a-long-name-3")->StringData(), std::u16string(40, u'a'));
      EXPECT_EQ(keeps_metadata->GetMetadata().GetMetaAttribute(0)->GetAttributeValue(0), u"0");
      first.reset();
    }
  }
}

// Replaced entries and replaced content free what they held on the heap at once, though the
// entries' own bytes stay in the arena until the tree goes.
// A file's keys keep their arrays of entries in the arena, each first made as large as the key
// read before needed: a key that holds more grows there while it is read, and any key grows onto
// the heap once changed, entries inserted and removed anywhere.
TEST(XMLTreeArena, KeysReadFromAFileGrowAndShrinkLikeAnyOther) {
  std::string file = "<Application><Program><Configuration>";
  const auto key = [&file](const char* name, int values) {
    file += std::string("<Key Name=\"") + name + "\">";
    for (int i = 0; i < values; ++i) {
      file += "<Value Name=\"v" + std::to_string(2 * i) + "\" Type=\"Integer\">" + std::to_string(i) + "</Value>";
    }
    file += "</Key>";
  };
  key("a", 3);
  key("b", 3);   // made with room for three, which it fills
  key("c", 20);  // outgrows the room of three while read
  file += "</Configuration></Program></Application>";
  std::optional<ParsedSettingsFile> parsed = ParseSettingsXml(file);
  ASSERT_TRUE(parsed.has_value());
  TXMLKey& root = *parsed->configuration;
  ASSERT_EQ(root.FindKey(u"c")->GetValueCount(), 20);
  EXPECT_EQ(root.FindKey(u"c")->FindValue(u"v38")->GetAsInteger(), 19);

  TXMLKey* b = root.FindKey(u"b");
  TXMLValue* kept = b->FindValue(u"v4");
  b->AddValue(u"v1", int32_t{-1});  // between v0 and v2, beyond the room
  b->AddValue(u"v9", int32_t{-9});
  EXPECT_TRUE(b->RemoveValue(u"v2"));
  std::vector<std::u16string> names;
  for (const auto& [name, value] : b->Values()) names.emplace_back(name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"v0", u"v1", u"v4", u"v9"}));
  EXPECT_EQ(b->FindValue(u"v4"), kept);
  EXPECT_EQ(kept->GetAsInteger(), 2);

  TXMLKey store(kRootKeyName);
  store.AddKey(u"b");
  store.MoveEntriesFrom(root);  // the file's "b" replaces the store's
  EXPECT_EQ(store.FindKey(u"b")->GetValueCount(), 4);
  EXPECT_EQ(root.GetKeyCount(), 0);
  root.AddKey(u"again")->AddValue(u"x", true);
  EXPECT_EQ(root.GetKeyCount(), 1);
}

TEST(XMLTreeArena, ReplacedAndChangedEntriesFreeWhatTheyHeld) {
  TXMLKey root(kRootKeyName);
  TXMLValue* value = root.AddValue(u"v", std::u16string(100, u'x'));
  for (int i = 0; i < 1000; ++i) {
    value->SetString(std::u16string(100 + i % 3, u'y'));  // heap content replaced each time
    value->SetMultiString({std::u16string(50, u'z')}, u'"', u',');
    value->SetBinary(std::vector<uint8_t>(64, 1));
  }
  EXPECT_EQ(value->BinaryLength(), 64u);
  root.AddValue(u"v", std::vector<std::u16string>{std::u16string(30, u'q')}, u'"', u',');  // replaces it
  root.AddKey(u"k")->AddValue(u"w", std::u16string(60, u'w'))->GetMetadata().SetText(std::u16string(60, u't'));
  root.AddKey(u"k");  // replaces the key and what it held
  EXPECT_EQ(root.FindKey(u"k")->GetValueCount(), 0);

  // A value made on its own keeps everything on the heap.
  TXMLValue alone(std::u16string(30, u'n'), std::u16string(80, u's'));
  alone.GetMetadata().SetMetaAttributeText(u"Unit", u"ms");
  alone.SetInteger(3);
  EXPECT_EQ(alone.GetName(), std::u16string(30, u'n'));
}

}  // namespace
}  // namespace xmlsettings
