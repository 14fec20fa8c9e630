// Files written by SaveAll, read back by the store's own reader (and by libxml2): what comes
// back, what changes on the way, and what is refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system_error.h"
#include "settings/text_helpers.h"
#include "support/file_util.h"
#include "writer_fixture.h"
#include "writer_xml_check.h"

namespace xmlsettings {
namespace {

using writertest::SaveAllTest;

// The last lines of a report of the error `code`: its number twice and the system's text.
std::string ErrorCodeLines(int code) {
  // Large enough for an int: the longest result, for INT_MIN, is 36 characters and the closing
  // zero.
  char numbers[64];
  // The cast is there because %X takes an unsigned argument; a negative code prints as its two's
  // complement bits. Code 2 gives "Error code 2 (0x00000002)" and a line end, and the system's
  // text follows.
  std::snprintf(numbers, sizeof numbers, "Error code %d (0x%08X)\n", code, static_cast<unsigned>(code));
  return numbers + platform::SystemErrorText(code);
}

// Walks both sets of meta-attributes side by side, so the same entries in another order count as a
// difference.
void ExpectSameMetadata(const TXMLMetadata& saved, const TXMLMetadata& loaded) {
  EXPECT_EQ(loaded.Text(), saved.Text());
  // The loop moves `it` without checking for the end, so unequal counts have to stop here. ASSERT
  // leaves just this helper; the calling test goes on.
  ASSERT_EQ(loaded.GetMetaAttributeCount(), saved.GetMetaAttributeCount());
  auto it = loaded.MetaAttributes().begin();
  for (const auto& [name, item] : saved.MetaAttributes()) {
    EXPECT_EQ(it->first, name);
    EXPECT_EQ(it->second->Text(), item->Text());
    EXPECT_EQ(it->second->Attributes(), item->Attributes());
    ++it;
  }
}

// Same keys and values, with the same types, texts, characters and metadata.
void ExpectSameTree(const TXMLKey& saved, const TXMLKey& loaded) {
  // The traces of the enclosing calls are still active during the recursion, so a failure deep in
  // the tree prints the names of all the keys above it.
  SCOPED_TRACE("key " + WideToAnsi(saved.Name()));
  // Guards the unchecked `value_it` below. A mismatch gives up on this key and its subkeys, while
  // the caller still compares the key's siblings.
  ASSERT_EQ(loaded.GetValueCount(), saved.GetValueCount());
  auto value_it = loaded.Values().begin();
  for (const auto& [name, value] : saved.Values()) {
    SCOPED_TRACE("value " + WideToAnsi(name));
    const TXMLValue& back = *value_it->second;
    EXPECT_EQ(value_it->first, name);
    EXPECT_EQ(back.GetType(), value->GetType());
    EXPECT_EQ(back.GetAsString(), value->GetAsString());
    if (value->GetType() == TXMLValueType::MultiString) {
      EXPECT_EQ(back.Items(), value->Items());
      EXPECT_EQ(back.QuoteChar(), value->QuoteChar());
      EXPECT_EQ(back.Delimiter(), value->Delimiter());
    }
    // Not compared with the saved side: a value set in memory stays modified even after SaveAll,
    // while one that was just loaded must be unmodified.
    EXPECT_FALSE(back.Modified());
    ExpectSameMetadata(value->GetMetadata(), back.GetMetadata());
    ++value_it;
  }
  ASSERT_EQ(loaded.GetKeyCount(), saved.GetKeyCount());
  auto key_it = loaded.Keys().begin();
  for (const auto& [name, key] : saved.Keys()) {
    EXPECT_EQ(key_it->first, name);
    ExpectSameTree(*key, *key_it->second);
    ++key_it;
  }
}

// Saving and loading go through separate stores, so what the tests compare can have come from the
// file alone and not from memory left in the first store.
class RoundTripTest : public SaveAllTest {
 protected:
  // Saves the store as `application`, checks the file with libxml2 and loads it into a new
  // store, which must read it without a report.
  std::unique_ptr<TXMLSettings> SaveAndLoad(TXMLSettings& store, const std::u16string& application) {
    // A failed save shows up in `messages_`, which is checked once after the load and so covers
    // both steps.
    store.SaveAll(application);
    EXPECT_EQ(writertest::LibxmlComplaints(testsupport::ReadFileBytes(UserFile(WideToAnsi(application)))),
              "");
    auto loaded = std::make_unique<TXMLSettings>(false);
    EXPECT_TRUE(loaded->Load(false, application));
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(messages_.empty()) << messages_.front().text;
    return loaded;
  }
};

TEST_F(RoundTripTest, EveryTypeNestedKeysAndMetadataComeBack) {
  TXMLSettings store(false);
  TXMLKey& root = *store.GetRoot();
  root.AddValue(u"None");
  root.AddValue(u"Bool", true);
  // The extremes of both integer types, to catch a sign or a digit lost on the way through text.
  root.AddValue(u"Int", int32_t{INT32_MIN});
  root.AddValue(u"Int64", int64_t{INT64_MAX});
  root.AddValue(u"Float", -1.25e-7);
  TXMLDateTime date;
  date.Day = 29;
  date.Month = 2;
  date.Year = 2016;
  date.Hour = 23;
  date.Minute = 59;
  date.Second = 58;
  root.AddValue(u"Date", date);
  root.AddValue(u"Bytes", std::vector<uint8_t>{0x00, 0x1A, 0xFF});
  root.AddValue(u"NoBytes", std::vector<uint8_t>{});
  // Holds the characters that need escapes in XML, then characters of two, three and four bytes in
  // UTF-8; the last is a surrogate pair in UTF-16.
  root.AddValue(u"Text", u"<a href='x'> & \"q\" \u00e9\u20ac\U0001F600");
  root.AddValue(u"Empty", u"");
  // The empty item in the middle has to survive as an item of its own, and the quote and delimiter
  // differ from those of the next list.
  root.AddValue(u"List", std::vector<std::u16string>{u"a", u"", u"b c"}, u'\'', u';');
  root.AddValue(u"NoItems", std::vector<std::u16string>{}, u'"', u',');
  TXMLKey* deep = root.AddKey(u"A")->AddKey(u"B")->AddKey(u"C");
  deep->AddKey(u"Empty");
  TXMLMetadata& meta = deep->AddValue(u"Size", int32_t{640})->GetMetadata();
  meta.SetText(u"note");
  // "Unit" has a text and an attribute, "Range" has attributes alone; either is enough for a
  // meta-attribute to be written.
  meta.SetMetaAttributeText(u"Unit", u"px");
  meta.AddMetaAttributeValue(u"Unit", u"scale", u"2");
  meta.AddMetaAttributeValue(u"Range", u"min", u"0");
  meta.AddMetaAttributeValue(u"Range", u"max", u"<&>");
  root.AddKey(u"a")->AddValue(u"lower", false);
  root.AddKey(u"Z");

  auto loaded = SaveAndLoad(store, u"Round");

  ExpectSameTree(*store.GetRoot(), *loaded->GetRoot());
}

TEST_F(RoundTripTest, NamesFromTheLoadedFileAreWrittenBack) {
  testsupport::WriteFileBytes(UserFile("Named"), storetest::SettingsFile("<Value Name=\"v\">1</Value>"));
  TXMLSettings store(false);
  ASSERT_TRUE(store.Load(false, u"Named"));

  store.SaveAll(u"Named");

  std::string file = testsupport::ReadFileBytes(UserFile("Named"));
  EXPECT_EQ(file, Expected(store));
  // Expected takes the names from the store, so the comparison above would also hold if loading
  // had lost them. This check pins the names themselves.
  EXPECT_NE(file.find("\n<Application Name=\"app\">\n  <Program Name=\"prog\">\n"), std::string::npos);
}

// Values whose text XML or the reader's rules change, one per case, and what comes back.
struct ChangedCase {
  const char* label;
  // Receives the root of an empty store and has to add a value named "v", the one the test looks
  // up after loading.
  std::function<void(TXMLKey&)> fill;
  std::function<void(const TXMLValue&)> check;
};

TEST_F(RoundTripTest, WhatChangesOnTheWay) {
  const std::u16string fffd(1, char16_t{0xFFFD});
  auto items = [](std::vector<std::u16string> expected) {
    // Captured by copy, because the parameter is gone by the time the returned function runs.
    return [expected](const TXMLValue& v) {
      EXPECT_EQ(v.GetType(), TXMLValueType::MultiString);
      EXPECT_EQ(v.Items(), expected);
    };
  };
  auto text = [](std::u16string expected) {
    return [expected](const TXMLValue& v) { EXPECT_EQ(v.StringData(), expected); };
  };
  const ChangedCase cases[] = {
      {"whitespace runs fold and the ends go",
       [](TXMLKey& k) { k.AddValue(u"v", u" x  y\r\nz\t"); }, text(u"x y z")},
      {"item holding the delimiter comes back split",
       [](TXMLKey& k) { k.AddValue(u"v", std::vector<std::u16string>{u"a,b"}, u'"', u','); },
       items({u"\"a", u"b\""})},
      {"space delimiter comes back as the comma",
       [](TXMLKey& k) { k.AddValue(u"v", std::vector<std::u16string>{u"a", u"b"}, u'"', u' '); },
       [](const TXMLValue& v) {
         // The list is written as "a" "b" with a space between. Read with a comma as delimiter it
         // has nothing to split, so one item remains, and just its outermost quotes are removed.
         EXPECT_EQ(v.Delimiter(), u',');
         EXPECT_EQ(v.Items(), (std::vector<std::u16string>{u"a\" \"b"}));
       }},
      {"code-0 delimiter comes back as U+FFFD, items intact",
       [](TXMLKey& k) { k.AddValue(u"v", std::vector<std::u16string>{u"a", u"b"}, u'"', u'\0'); },
       [](const TXMLValue& v) {
         // The substitute stands wherever the delimiter stood, so the text still splits at the
         // same places.
         EXPECT_EQ(v.Delimiter(), char16_t{0xFFFD});
         EXPECT_EQ(v.Items(), (std::vector<std::u16string>{u"a", u"b"}));
       }},
      {"code-0 quote character comes back as U+FFFD, items intact",
       [](TXMLKey& k) { k.AddValue(u"v", std::vector<std::u16string>{u"a", u"b"}, u'\0', u','); },
       [](const TXMLValue& v) {
         EXPECT_EQ(v.QuoteChar(), char16_t{0xFFFD});
         EXPECT_EQ(v.Items(), (std::vector<std::u16string>{u"a", u"b"}));
       }},
      {"characters XML cannot carry come back as U+FFFD",
       [](TXMLKey& k) {
         // Built from a list of code units because a plain literal would end at the first 0. The
         // five bad units, a lone surrogate among them, are replaced one for one: eight units go
         // in and eight come back.
         k.AddValue(u"v", std::u16string{u'a', 0, u'b', 0x01, 0x1F, 0xD800, 0xFFFE, u'c'});
       },
       text(u"a" + fffd + u"b" + fffd + fffd + fffd + fffd + u"c")},
      {"meta-attributes without text or attributes, or with names XML cannot carry, are gone",
       [](TXMLKey& k) {
         TXMLMetadata& m = k.AddValue(u"v", int32_t{1})->GetMetadata();
         m.SetMetaAttributeText(u"Empty", u"");
         m.SetMetaAttributeText(u"no good", u"x");
         m.SetMetaAttributeText(u"Kept", u"");
         // In XML, xmlns declares a namespace and is no ordinary attribute, so it is dropped while
         // "on" beside it stays.
         m.AddMetaAttributeValue(u"Kept", u"xmlns", u"urn:x");
         m.AddMetaAttributeValue(u"Kept", u"on", u"1");
       },
       [](const TXMLValue& v) {
         const TXMLMetadata& m = v.GetMetadata();
         ASSERT_EQ(m.GetMetaAttributeCount(), 1);
         EXPECT_EQ(m.GetMetaAttributeName(0), u"Kept");
         EXPECT_EQ(m.GetMetaAttribute(0)->Attributes(), (XMLAttributes{{u"on", u"1"}}));
       }},
  };
  int n = 0;
  for (const ChangedCase& c : cases) {
    SCOPED_TRACE(c.label);
    TXMLSettings store(false);
    c.fill(*store.GetRoot());
    // A file of its own for each case, Changed0, Changed1 and so on, so no case can read what an
    // earlier one saved.
    const std::u16string application = u"Changed" + Utf8ToWide(std::to_string(n++));
    auto loaded = SaveAndLoad(store, application);
    const TXMLValue* back = loaded->FindValueByPath(u"v");
    ASSERT_NE(back, nullptr);
    c.check(*back);
  }
}

// A file the reader would reject is not written: nesting and single texts beyond its parser's
// limits. Below them, even far above the usual sizes, the file is written and reads back.
TEST_F(RoundTripTest, FileTheReaderWouldRejectIsNotWritten) {
  struct LimitCase {
    const char* label;
    std::function<void(TXMLKey&)> fill;
    bool written;
  };
  auto nested = [](int depth) {
    // Makes a chain of `depth` keys, each inside the one before. The value and its metadata sit
    // below the last key, so the elements in the file nest deeper than `depth`.
    return [depth](TXMLKey& root) {
      TXMLKey* key = &root;
      for (int i = 0; i < depth; ++i) key = key->AddKey(u"k");
      key->AddValue(u"v", int32_t{1})->GetMetadata().SetMetaAttributeText(u"m", u"t");
    };
  };
  // The cases bracket the limits: 240 keys pass and 300 fail, 2 million characters pass and 11
  // million fail. The binary case shows that the written text counts, not the data in memory, as 6
  // million bytes become 12 million hex digits.
  const LimitCase cases[] = {
      {"keys 240 deep", nested(240), true},
      {"keys 300 deep", nested(300), false},
      {"text of 2 MB", [](TXMLKey& root) { root.AddValue(u"v", std::u16string(2'000'000, u'x')); }, true},
      {"text of 11 MB", [](TXMLKey& root) { root.AddValue(u"v", std::u16string(11'000'000, u'x')); }, false},
      {"binary of 6 MB (12 MB of hex)",
       [](TXMLKey& root) { root.AddValue(u"v", std::vector<uint8_t>(6'000'000, 0x5A)); }, false},
  };
  const std::string old_bytes = storetest::SettingsFile("<Value Name=\"old\">1</Value>");
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The fixture's list lasts for the whole test; without this, the report of a refused case
    // would fail the next one.
    messages_.clear();
    // Put back for each case, since a successful save replaces it. A refused save must leave
    // exactly these bytes.
    testsupport::WriteFileBytes(UserFile("Limits"), old_bytes);
    TXMLSettings store(false);
    c.fill(*store.GetRoot());

    store.SaveAll(u"Limits");

    if (c.written) {
      EXPECT_TRUE(messages_.empty());
      TXMLSettings loaded(false);
      EXPECT_TRUE(loaded.Load(false, u"Limits"));
      ExpectSameTree(*store.GetRoot(), *loaded.GetRoot());
    } else {
      EXPECT_EQ(testsupport::ReadFileBytes(UserFile("Limits")), old_bytes);
      // Exactly one report is expected, and the count must hold before element 0 is used.
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0].caption, "Error");
      // The refusal is reported like a failed write, with EOVERFLOW as its error code.
      EXPECT_EQ(messages_[0].text, "The XML configuration file " + UserFile("Limits") +
                                       " can not be written (SaveAll)\n\nCurrent directory is " +
                                       platform::CurrentDirectory() + "\n\n" +
                                       ErrorCodeLines(EOVERFLOW));
    }
  }
}

}  // namespace
}  // namespace xmlsettings
