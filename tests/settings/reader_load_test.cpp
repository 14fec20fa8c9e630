// Loading settings files into a store: where the file is looked for, how it merges into the
// tree, what a failed load leaves behind and what it reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "settings/text_helpers.h"
#include "settings/xml_reader.h"
#include "settings/xml_settings.h"
#include "store_fixture.h"
#include "support/file_util.h"

namespace {

using namespace xmlsettings;
using storetest::SettingsFile;
using storetest::StoreTest;
using testsupport::WriteFileBytes;

// Writes settings files into the user's and the all-users folders, loads them through TXMLSettings
// and checks the resulting tree, the path and Common flag of the store, and what was reported. A
// load goes through three stages that the tests tell apart: the path and the flag are set first,
// then the file is read and parsed, and the tree is touched after the whole text has been
// accepted. That is why a failed load moves FilePath but leaves values, names and Modified flags
// as they were. The fixture's messages_ and records_ collect the reports, so a quiet outcome is
// checked by their being empty.
class ReaderLoadTest : public StoreTest {};

TEST_F(ReaderLoadTest, LoadMergesTheFileIntoTheTree) {
  // The file meets the tree in three ways: K exists on both sides with different values, Z exists
  // on both sides with different types, and A, set below, is missing from the file.
  WriteFileBytes(UserFile("Merge"), SettingsFile(R"(<Key Name="K"><Value Name="C" Type="String">c</Value></Key>)"
                                                  R"(<Value Name="Z" Type="Integer">26</Value>)"));
  TXMLSettings store(false);
  ASSERT_TRUE(store.SetString(u"A", u"a"));
  ASSERT_TRUE(store.SetString(u"\\K\\B", u"b"));
  ASSERT_TRUE(store.SetString(u"Z", u"z"));

  ASSERT_TRUE(store.Load(false, u"Merge"));

  EXPECT_EQ(store.GetString(u"A", u"-"), u"a");         // not in the file: stays
  EXPECT_EQ(store.GetString(u"\\K\\C", u"-"), u"c");    // the file's key replaces the tree's...
  EXPECT_EQ(store.FindValueByPath(u"\\K\\B"), nullptr);  // ...with everything it held
  EXPECT_EQ(store.FindValueByPath(u"Z")->GetType(), TXMLValueType::Integer);
  EXPECT_EQ(store.FindKeyByPath(u"\\K")->GetParent(), store.GetRoot());  // merged, not copied
  EXPECT_EQ(store.FindValueByPath(u"\\K\\C")->GetPath(), u"\\K\\C");
  EXPECT_EQ(store.FindValueByPath(u"Z")->GetParent(), store.GetRoot());
  // A was set through SetString, which leaves a value modified, and the file does not mention it.
  // Its flag is clear here because the load clears flags over the whole merged tree, not just on
  // what it brought in.
  EXPECT_FALSE(store.FindValueByPath(u"A")->Modified());  // every value, old ones included
  EXPECT_FALSE(store.FindValueByPath(u"\\K\\C")->Modified());
  EXPECT_EQ(store.ApplicationName(), u"app");
  EXPECT_EQ(store.ProgramName(), u"prog");
  EXPECT_EQ(store.FilePath(), Utf8ToWide(UserFile("Merge")));
  EXPECT_FALSE(store.Common());
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(records_.empty());
}

// Nothing walks a tree that was empty before the read to clear its flags: every value the
// reader makes, of each type, with metadata, nested or replaced by a later one, starts clear.
TEST_F(ReaderLoadTest, LoadIntoAnEmptyStoreLeavesEveryValueUnmodified) {
  WriteFileBytes(UserFile("Fresh"),
                 SettingsFile(R"(<Value Name="N" Type="None"/><Value Name="B" Type="Boolean">yes</Value>)"
                              R"(<Value Name="I">42</Value><Value Name="F" Type="Float">1.5</Value>)"
                              R"(<Value Name="D" Type="DateTime">2016-01-02 03:04:05</Value>)"
                              R"(<Key Name="K"><Value Name="S" Type="String">a</Value>)"
                              R"(<Value Name="S" Type="String">b</Value>)"
                              R"(<Key Name="L"><Value Name="M" Type="MultiString">"x","y"</Value>)"
                              R"(<Value Name="H" Type="Binary">a1<Metadata>note<Unit scale="2">ms</Unit></Metadata></Value>)"
                              R"(</Key></Key>)"));
  TXMLSettings store(false);
  ASSERT_TRUE(store.Load(false, u"Fresh"));

  int values = 0;
  // Walks the keys with an explicit stack, so nesting depth does not matter; the order of the
  // visit has no effect on the checks. The pointers stay valid because nothing changes the store
  // during the walk.
  std::vector<const TXMLKey*> pending{store.GetRoot()};
  while (!pending.empty()) {
    const TXMLKey* key = pending.back();
    pending.pop_back();
    for (int i = 0; i < key->GetValueCount(); ++i) {
      ++values;
      EXPECT_FALSE(key->GetValue(i)->Modified()) << WideToUtf8(key->GetValue(i)->GetPath());
    }
    for (int i = 0; i < key->GetKeyCount(); ++i) pending.push_back(key->GetKey(i));
  }
  // Five values in the root, one S since the second S replaces the first, and M and H in L: 5 + 1
  // + 2 = 8. The count also proves that the walk reached them, since the flag checks above would
  // pass on an empty tree too.
  EXPECT_EQ(values, 8);
  EXPECT_EQ(store.GetString(u"\\K\\S", u"-"), u"b");
}

TEST_F(ReaderLoadTest, MissingOrUnreadableFileFailsSilentlyAndChangesNothing) {
  std::filesystem::create_directories(UserFile("Folder"));  // a folder where the file should be
  TXMLSettings store(false);
  ASSERT_TRUE(store.SetString(u"A", u"a"));

  EXPECT_FALSE(store.Load(false, u"Missing"));
  EXPECT_EQ(store.FilePath(), Utf8ToWide(UserFile("Missing")));
  // The directory was made at the user's path, so in the all-users folder this name is simply
  // missing. The load fails, yet the path and the Common flag have already moved: FilePath tells
  // where the store looked last, not where its values came from.
  EXPECT_FALSE(store.Load(true, u"Folder"));
  EXPECT_EQ(store.FilePath(), Utf8ToWide(CommonFile("Folder")));
  EXPECT_TRUE(store.Common());
  // This load meets the directory itself. It counts as a file that cannot be read, not as a
  // malformed one, so no message or event record may follow.
  EXPECT_FALSE(store.Load(false, u"Folder"));

  EXPECT_EQ(store.GetString(u"A", u"-"), u"a");
  // The value has not been read from or saved to any file, so a failed load must leave it marked
  // as modified.
  EXPECT_TRUE(store.FindValueByPath(u"A")->Modified());
  EXPECT_EQ(store.ApplicationName(), u"");
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(records_.empty());

  // The file a failed Load looked for is the one a later SaveAll creates.
  EXPECT_FALSE(store.Load(false, u"Missing"));
  // The second store loads by the user's path of the same name, so finding A there proves which
  // file SaveAll wrote.
  store.SaveAll(u"Missing");
  TXMLSettings reloaded(false);
  ASSERT_TRUE(reloaded.Load(false, u"Missing"));
  EXPECT_EQ(reloaded.GetString(u"A", u"-"), u"a");
}

TEST_F(ReaderLoadTest, MalformedFileIsReportedOnceAndChangesNothing) {
  WriteFileBytes(UserFile("Good"), SettingsFile(R"(<Value Name="A" Type="String">a</Value>)"));
  // The element that changes A is complete and comes before the error. A load that merged while
  // parsing would leave "changed" in the tree; the last checks of this test rule that out.
  WriteFileBytes(UserFile("Bad"), SettingsFile(R"(<Value Name="A" Type="String">changed</Value>)"
                                                R"(<Value Name="B">b</Valeu>)"));
  TXMLSettings store(false);
  ASSERT_TRUE(store.Load(false, u"Good"));

  EXPECT_FALSE(store.Load(false, u"Bad"));

  const std::string text = "The XML configuration file " + UserFile("Bad") + " has improper format";
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, text);
  EXPECT_EQ(messages_[0].caption, "Error");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].type, platform::EventType::kError);
  // The record may carry more strings than the two checked. This has to be an ASSERT, because the
  // lines below index the vector and would run past its end if the test went on.
  ASSERT_GE(records_[0].strings.size(), 2u);
  EXPECT_EQ(records_[0].strings[0], text);
  EXPECT_EQ(records_[0].strings[1], platform::ExecutablePath());

  EXPECT_EQ(store.GetString(u"A", u"-"), u"a");
  EXPECT_EQ(store.FindValueByPath(u"B"), nullptr);
  EXPECT_EQ(store.ApplicationName(), u"app");
  EXPECT_EQ(store.FilePath(), Utf8ToWide(UserFile("Bad")));
}

TEST_F(ReaderLoadTest, AllUsersFileAndApplicationNames) {
  // Both files have the same name and differ in the text of Where, so the text that comes back
  // tells which folder was read.
  WriteFileBytes(CommonFile("KVCmd Config"), SettingsFile(R"(<Value Name="Where" Type="String">common</Value>)"));
  WriteFileBytes(UserFile("KVCmd Config"), SettingsFile(R"(<Value Name="Where" Type="String">user</Value>)"));

  TXMLSettings common(false);
  ASSERT_TRUE(common.Load(true, std::string("KVCmd Config")));
  EXPECT_EQ(common.GetString("Where", "-"), "common");
  EXPECT_TRUE(common.Common());

  // A folder part of the application name is dropped.
  TXMLSettings user(false);
  ASSERT_TRUE(user.Load(false, std::string("../elsewhere/KVCmd Config")));
  EXPECT_EQ(user.GetString("Where", "-"), "user");
}

TEST_F(ReaderLoadTest, LoadFromPathKeepsFilePathAndCommon) {
  const std::string path = PathIn("elsewhere/settings.xml");
  WriteFileBytes(path, SettingsFile(R"(<Value Name="V" Type="String">v</Value>)"));
  TXMLSettings store(false);
  // Fails on purpose: it gives the store an all-users path and a Common flag, so that it shows
  // below if LoadFromPath replaces either with those of the file it reads.
  EXPECT_FALSE(store.Load(true, u"Missing"));

  ASSERT_TRUE(store.LoadFromPath(Utf8ToWide(path)));
  EXPECT_EQ(store.GetString(u"V", u"-"), u"v");
  EXPECT_EQ(store.FilePath(), Utf8ToWide(CommonFile("Missing")));
  EXPECT_TRUE(store.Common());
}

TEST_F(ReaderLoadTest, WatchingStoreWatchesOnlyAFileItRead) {
  WriteFileBytes(UserFile("Watched"), SettingsFile(""));
  TXMLSettings store(true);
  EXPECT_EQ(store.WatchedPath(), u"");
  ASSERT_TRUE(store.Load(false, u"Watched"));
  EXPECT_EQ(store.WatchedPath(), Utf8ToWide(UserFile("Watched")));
  // A failed load also ends the watch on the file read before it: the watched path becomes empty
  // and does not stay at "Watched".
  EXPECT_FALSE(store.Load(false, u"Missing"));
  EXPECT_EQ(store.WatchedPath(), u"");

  TXMLSettings quiet(false);
  ASSERT_TRUE(quiet.Load(false, u"Watched"));
  EXPECT_EQ(quiet.WatchedPath(), u"");
}

TEST_F(ReaderLoadTest, SavedTreeLoadsBack) {
  TXMLDateTime date;
  date.Day = 1;
  date.Month = 2;
  date.Year = 2016;
  date.Hour = 14;
  date.Minute = 5;
  // A byte is written with its low four bits first, so 0x1A becomes "a1" and the three bytes read
  // "00a1ff" in the table below. 0x00 and 0xFF look the same in either order; the middle byte is
  // the one that shows it.
  const uint8_t bytes[] = {0x00, 0x1A, 0xFF};
  {
    TXMLSettings store(false);
    TXMLKey* root = store.GetRoot();
    root->AddValue(u"None");
    root->AddValue(u"Bool", true);
    root->AddValue(u"Int", int32_t{-7});
    // The shift has to be done in 64 bits, since shifting a 32-bit int by 40 is undefined. The
    // result is 1099511627776, too large for an Integer.
    root->AddValue(u"Int64", int64_t{1} << 40);
    root->AddValue(u"Float", 0.25);
    root->AddValue(u"Date", date);
    root->AddValue(u"Text", std::u16string(u"A & <B> \"caf\u00E9\""));
    // The quote and the delimiter differ from the defaults and must travel through the file with
    // the items: the reloaded value writes itself as 'x';'';'y z'. The empty item in the middle
    // has to survive as well.
    root->AddValue(u"List", std::vector<std::u16string>{u"x", u"", u"y z"}, u'\'', u';');
    root->AddValue(u"Bytes", bytes, sizeof bytes);
    TXMLValue* noted = store.CreateKeyByPath(u"\\K\\Sub")->AddValue(u"Noted", int32_t{5});
    noted->GetMetadata().SetText(u"note");
    noted->GetMetadata().SetMetaAttributeText(u"Unit", u"ms");
    noted->GetMetadata().AddMetaAttributeValue(u"Unit", u"scale", u"2");
    store.CreateKeyByPath(u"\\Empty");
    store.SaveAll(u"Round");
  }
  ASSERT_TRUE(messages_.empty());

  TXMLSettings loaded(false);
  ASSERT_TRUE(loaded.Load(false, u"Round"));
  struct Expected {
    const char16_t* path;
    TXMLValueType type;
    std::u16string text;
  };
  // The texts are those GetAsString gives after reloading, in its own notation: the day is padded
  // with a space, the month with a zero, and no seconds are written for this date, hence "
  // 1.02.2016 14:05".
  const Expected expected[] = {
      {u"None", TXMLValueType::None, u"None"},
      {u"Bool", TXMLValueType::Boolean, u"true"},
      {u"Int", TXMLValueType::Integer, u"-7"},
      {u"Int64", TXMLValueType::Int64, u"1099511627776"},
      {u"Float", TXMLValueType::Float, u"0.25"},
      {u"Date", TXMLValueType::DateTime, u" 1.02.2016 14:05"},
      {u"Text", TXMLValueType::String, u"A & <B> \"caf\u00E9\""},
      {u"List", TXMLValueType::MultiString, u"'x';'';'y z'"},
      {u"Bytes", TXMLValueType::Binary, u"00a1ff"},
      {u"\\K\\Sub\\Noted", TXMLValueType::Integer, u"5"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(WideToAnsi(e.path));
    const TXMLValue* value = loaded.FindValueByPath(e.path);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetType(), e.type);
    EXPECT_EQ(value->GetAsString(), e.text);
  }
  const TXMLMetadata& block = loaded.FindValueByPath(u"\\K\\Sub\\Noted")->GetMetadata();
  EXPECT_EQ(block.GetText(), u"note");
  ASSERT_NE(block.FindMetaAttribute(u"Unit"), nullptr);
  EXPECT_EQ(block.FindMetaAttribute(u"Unit")->GetText(), u"ms");
  EXPECT_EQ(block.FindMetaAttribute(u"Unit")->Attributes().at(u"scale"), u"2");
  EXPECT_NE(loaded.FindKeyByPath(u"\\Empty"), nullptr);
  // Ten rows were checked, but Noted lies in \K\Sub, which leaves nine values directly in the
  // root. Keys are not counted here.
  EXPECT_EQ(loaded.GetRoot()->GetValueCount(), 9);
}

// The file streams into the parser in the parts it is read in (64 KiB): a character cut by a
// part's end, an invalid sequence there, and bytes ahead of the declaration that span parts
// read as they do when the whole text is parsed at once.
TEST_F(ReaderLoadTest, FileReadInPartsReadsAsTheWholeText) {
  constexpr std::size_t kPart = 65536;
  struct Case {
    const char* what;
    std::string sequence;  // put so that its first byte ends the first part, unless...
    std::size_t bytes_in_first_part;
    std::string ahead;  // ...bytes ahead of the declaration push it on
  };
  // With two bytes in the first part, F0 9F ends it and 98 80 opens the next. E2 82 begins a
  // three-byte character that the A breaks off, so the next part has to be seen before the
  // sequence can be judged. Its literal is split before the A because A would otherwise be read as
  // one more hex digit of the escape.
  const Case cases[] = {
      {"two-byte character", "\xC3\xA9", 1, ""},
      {"four-byte character", "\xF0\x9F\x98\x80", 2, ""},
      {"invalid sequence", "\xE2\x82" "A", 2, ""},
      {"mark and junk ahead of the declaration", "\xC3\xA9", 1, "\xEF\xBB\xBF" + std::string(70000, 'j')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string head = c.ahead + SettingsFile("<Value Name=\"V\" Type=\"String\">");
    // The mark and the junk take 3 + 70000 bytes, more than a part, so the declaration itself
    // starts in the second part and the cut moves to the end of that one, at 131072.
    const std::size_t at = c.ahead.empty() ? kPart : 2 * kPart;  // where the sequence is cut
    // Keeps the unsigned subtraction that sizes the filler below from wrapping round to a huge
    // count if the head ever grows past the cut.
    ASSERT_LT(head.size(), at - c.bytes_in_first_part);
    // Takes the closing tags off again so that text can be added inside the open Value. Just the
    // length of this literal is used, so it must match the end of what SettingsFile writes byte
    // for byte.
    std::string file = head.substr(0, head.size() - std::string("</Configuration>\n  </Program>\n</Application>").size());
    // The filler brings the file to exactly the cut less the bytes wanted before it. For the
    // two-byte character that is 65535 bytes, so C3 is the last byte of the first part and A9 the
    // first of the second.
    file += std::string(at - c.bytes_in_first_part - file.size(), 'x') + c.sequence + "y</Value>";
    file += "</Configuration>\n  </Program>\n</Application>";
    WriteFileBytes(UserFile("Parts"), file);

    TXMLSettings store(false);
    ASSERT_TRUE(store.Load(false, u"Parts"));
    std::optional<ParsedSettingsFile> whole = ParseSettingsXml(file);
    ASSERT_TRUE(whole.has_value());
    const std::u16string expected(whole->configuration->FindValue(u"V")->StringData());
    EXPECT_EQ(store.FindValueByPath(u"V")->StringData(), expected);
    // Comparing the two ways of reading is not enough, since both could lose the character alike.
    // This ties the end of the text to the sequence itself.
    EXPECT_TRUE(expected.ends_with(Utf8ToWide(c.sequence + "y")));
  }
  EXPECT_TRUE(messages_.empty());
}

}  // namespace
