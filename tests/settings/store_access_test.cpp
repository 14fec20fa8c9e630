// The store beyond its file operations' first forms: removing values and keys by path, typed
// reads with a default, and saves that return their outcome.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system_error.h"
#include "settings/text_helpers.h"
#include "settings/xml_settings.h"
#include "settings/xml_writer.h"
#include "store_fixture.h"
#include "support/file_util.h"

namespace xmlsettings {
namespace {

using storetest::StoreTest;

// \v, \A\w, \A\B\x, \A\B\y and the empty key \A\E.
void Fill(TXMLSettings& store) {
  store.SetString(u"v", u"1");
  store.SetString(u"A\\w", u"2");
  store.SetString(u"A\\B\\x", u"3");
  store.SetString(u"A\\B\\y", u"4");
  // SetString makes missing keys on its way to a value, but a key that is to stay empty has to be
  // created directly.
  store.CreateKeyByPath(u"A\\E");
}

// Turns the whole tree into one text, so that two states of a store can be compared with a single
// string comparison.
std::string TreeText(TXMLSettings& store) { return WriteSettingsXml(*store.GetRoot(), u"", u""); }

TEST_F(StoreTest, RemovesExactlyTheValueOrKeyAPathNames) {
  const struct {
    const char16_t* path;
    bool key;
    bool removed;
    std::vector<const char16_t*> gone;  // values no longer found afterwards
  } cases[] = {
      {u"A\\B\\x", false, true, {u"\\A\\B\\x"}},
      {u"\\v", false, true, {u"v"}},
      {u"A\\B", true, true, {u"A\\B\\x", u"A\\B\\y"}},
      {u"\\A\\B\\", true, true, {u"A\\B\\x", u"A\\B\\y"}},
      {u"A\\E", true, true, {}},
      // Missing, misnamed or not removable: false, and the tree as it was.
      {u"A\\B\\z", false, false, {}},
      {u"Nope\\x", false, false, {}},
      {u"A\\B", false, false, {}},       // a key, not a value
      {u"A\\w", true, false, {}},        // a value, not a key
      {u"A\\\\B\\x", false, false, {}},  // an empty name never ends the walk early
      {u"A\\\\B", true, false, {}},
      {u"", true, false, {}},            // the root
      {u"\\", true, false, {}},
  };
  for (const auto& c : cases) {
    // Each case gets a newly filled store, since a removal in one would change what the next one
    // finds.
    TXMLSettings store(false);
    Fill(store);
    const std::string before = TreeText(store);
    const std::u16string path = c.path;
    // FindKeyByPath answers \A\\B with the key A, because an empty name ends its search there. A
    // removal that relied on that answer would delete A with all its content; it has to return
    // false instead.
    EXPECT_EQ(c.key ? store.RemoveKey(path) : store.RemoveValue(path), c.removed) << WideToAnsi(path);
    if (c.removed) {
      // \A\w lies beside every path removed here, so its survival shows that the removal did not
      // take the parent key along.
      EXPECT_NE(store.FindValueByPath(u"A\\w"), nullptr) << WideToAnsi(path);
    } else {
      // Comparing the texts also catches side effects of a miss, such as a key Nope created while
      // looking for Nope\x.
      EXPECT_EQ(TreeText(store), before) << WideToAnsi(path);
    }
    for (const char16_t* gone : c.gone) EXPECT_EQ(store.FindValueByPath(gone), nullptr) << WideToAnsi(path);
  }
}

TEST_F(StoreTest, RemovalReachesTheFileWithTheNextSaveAndAMissOnlyReturnsFalse) {
  {
    TXMLSettings store(false);
    Fill(store);
    ASSERT_TRUE(store.Save(u"App").ok());
  }
  // These bytes are the reference for the check that the two misses below leave the file alone.
  const std::string saved = testsupport::ReadFileBytes(UserFile("App"));
  // The removal is tried on a tree read from the file, not on the one that Fill built in memory.
  TXMLSettings store(false);
  ASSERT_TRUE(store.Load(false, u"App"));
  EXPECT_FALSE(store.RemoveValue("A\\missing"));
  EXPECT_FALSE(store.RemoveKey("Missing"));
  EXPECT_EQ(testsupport::ReadFileBytes(UserFile("App")), saved);
  EXPECT_TRUE(store.RemoveKey("A\\B"));
  ASSERT_TRUE(store.Save(u"App").ok());
  // A third store reads the file again, which proves that the key is missing from what was saved
  // and not just from the tree in memory.
  TXMLSettings reread(false);
  ASSERT_TRUE(reread.Load(false, u"App"));
  EXPECT_EQ(reread.FindKeyByPath(u"\\A\\B"), nullptr);
  EXPECT_EQ(reread.GetString(u"A\\w", u""), u"2");
}

TEST_F(StoreTest, TypedReadsGiveTheContentOrTheDefault) {
  TXMLSettings store(false);
  store.CreateValueByPath(u"int", TXMLValueType::Integer)->SetInteger(5);
  // 1 << 40 is 1099511627776, more than a 32-bit integer holds. GetInt64 returns it, while
  // GetInteger has to fall back to the default instead of cutting it off.
  store.CreateValueByPath(u"big", TXMLValueType::Int64)->SetInt64(int64_t{1} << 40);
  store.CreateValueByPath(u"flag", TXMLValueType::Boolean)->SetBool(true);
  store.CreateValueByPath(u"half", TXMLValueType::Float)->SetFloat(0.5);
  store.SetString(u"text42", u"42");
  store.SetString(u"word", u"abc");
  store.SetString(u"yes", u"Yes");
  TXMLDateTime date;
  date.Day = 2;
  date.Month = 3;
  date.Year = 2024;
  date.Hour = 10;
  store.CreateValueByPath(u"when", TXMLValueType::DateTime)->SetDateTime(date);
  store.CreateValueByPath(u"bytes", TXMLValueType::Binary)->SetBinary(std::vector<uint8_t>{1, 0xff});
  store.SetMultiString(u"list", {u"a", u"b"});

  // Of its own type, from another type's text, and every miss.
  EXPECT_EQ(store.GetInteger(u"int", -1), 5);
  EXPECT_EQ(store.GetInteger(u"text42", -1), 42);
  EXPECT_EQ(store.GetInteger(u"big", -1), -1);  // out of range
  // A fraction is not rounded or cut to 0; it counts as unreadable for an integer.
  EXPECT_EQ(store.GetInteger(u"half", -1), -1);
  EXPECT_EQ(store.GetInteger(u"word", -1), -1);
  EXPECT_EQ(store.GetInteger("missing", -1), -1);
  EXPECT_EQ(store.GetInt64(u"big", -1), int64_t{1} << 40);
  EXPECT_EQ(store.GetInt64(u"int", -1), 5);
  EXPECT_EQ(store.GetFloat(u"half", -1), 0.5);
  // The other direction works, as an integer has an exact floating-point form.
  EXPECT_EQ(store.GetFloat(u"int", -1), 5.0);
  EXPECT_EQ(store.GetFloat(u"word", -1), -1.0);
  EXPECT_TRUE(store.GetBool(u"flag", false));
  EXPECT_TRUE(store.GetBool(u"yes", false));
  EXPECT_TRUE(store.GetBool(u"int", true));  // "5" is no Boolean word
  EXPECT_FALSE(store.GetBool("missing", false));
  TXMLDateTime def;
  def.Year = 1999;
  TXMLDateTime got = store.GetDateTime(u"when", def);
  EXPECT_EQ(got.Year, 2024);
  EXPECT_EQ(got.Hour, 10);
  // Text that is no date gives the caller's default back, recognisable by its year.
  EXPECT_EQ(store.GetDateTime(u"word", def).Year, 1999);
  EXPECT_EQ(store.GetBinary(u"bytes", {}), (std::vector<uint8_t>{1, 0xff}));
  EXPECT_EQ(store.GetBinary(u"word", {7}), std::vector<uint8_t>{7});  // text is not read as hex
  EXPECT_EQ(store.GetMultiString(u"list", {u"d"}), (std::vector<std::u16string>{u"a", u"b"}));
  // The form with a default accepts no plain text as a list. The form without one reads the same
  // kind of value as a list of one item, so the two are not interchangeable.
  EXPECT_EQ(store.GetMultiString(u"word", {u"d"}), std::vector<std::u16string>{u"d"});
  EXPECT_EQ(store.GetMultiString("missing", {u"d"}), std::vector<std::u16string>{u"d"});
}

TEST_F(StoreTest, SaveReturnsTheReasonInsteadOfReporting) {
  TXMLSettings store(false);
  store.SetString(u"v", u"1");
  const std::string path = PathIn("by_path.xml");
  // SaveToPath and LoadFromPath take the file's full path, so neither the maker's name nor the
  // application's name plays a part.
  const SaveResult saved = store.SaveToPath(Utf8ToWide(path));
  EXPECT_TRUE(saved.ok());
  EXPECT_TRUE(saved.reason().empty());
  TXMLSettings reread(false);
  ASSERT_TRUE(reread.LoadFromPath(Utf8ToWide(path)));
  EXPECT_EQ(reread.GetString(u"v", u""), u"1");

  // A folder in the file's place: nothing written, the reason returned, nothing reported.
  const std::string folder = PathIn("folder.xml");
  // A directory under the file's name makes creating the file fail in a predictable way, with
  // EISDIR.
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const SaveResult failed = store.SaveToPath(Utf8ToWide(folder));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), std::errc::is_a_directory);
  // The reason names the path first and then gives the system's text, so a caller can show it
  // without adding anything.
  EXPECT_EQ(WideToUtf8(failed.reason()),
            folder + " cannot be created: " + platform::SystemErrorText(EISDIR));
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(records_.empty());
}

}  // namespace
}  // namespace xmlsettings
