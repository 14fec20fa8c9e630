// The store's value paths, its string access and where its files lie.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "settings/settings_folders.h"
#include "settings/text_helpers.h"
#include "settings/xml_settings.h"
#include "store_fixture.h"
#include "support/file_util.h"

namespace {

using namespace xmlsettings;
using storetest::StoreTest;
using testsupport::NativePath;
using Items = std::vector<std::u16string>;

class StorePathsTest : public StoreTest {};

TEST_F(StorePathsTest, MakeAbsolutePath) {
  TXMLSettings store(false);
  // A separator is put in front only where none stands yet. The empty path thus becomes the root's
  // path, and \A stays as it is.
  EXPECT_EQ(store.MakeAbsolutePath(u""), u"\\");
  EXPECT_EQ(store.MakeAbsolutePath(u"A"), u"\\A");
  EXPECT_EQ(store.MakeAbsolutePath(u"A\\B"), u"\\A\\B");
  EXPECT_EQ(store.MakeAbsolutePath(u"\\A"), u"\\A");
  EXPECT_EQ(store.MakeAbsolutePath(u"\\"), u"\\");
}

TEST_F(StorePathsTest, FindAndCreateKeys) {
  TXMLSettings store(false);
  TXMLKey* root = store.GetRoot();
  EXPECT_EQ(root->GetName(), u"$$$Root$$$");
  // The empty path and a lone separator both find the root, which exists in a new store without
  // being created.
  EXPECT_EQ(store.FindKeyByPath(u""), root);
  EXPECT_EQ(store.FindKeyByPath(u"\\"), root);
  EXPECT_EQ(store.CreateKeyByPath(u""), root);
  EXPECT_EQ(store.FindKeyByPath(u"\\A"), nullptr);

  TXMLKey* b = store.CreateKeyByPath(u"A\\B");
  ASSERT_NE(b, nullptr);
  TXMLKey* a = root->FindKey(u"A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b->GetParent(), a);
  EXPECT_EQ(store.CreateKeyByPath(u"\\A\\B\\"), b);  // found, not replaced
  EXPECT_EQ(store.FindKeyByPath(u"\\A\\B"), b);
  EXPECT_EQ(store.FindKeyByPath(u"A\\B"), b);
  EXPECT_EQ(store.FindKeyByPath(u"\\A\\"), a);
  EXPECT_EQ(store.FindKeyByPath(u"\\a"), nullptr);  // names are case-sensitive
  // Two separators in a row end a search at the key reached, and stop a creation.
  EXPECT_EQ(store.FindKeyByPath(u"\\A\\\\B"), a);
  EXPECT_EQ(store.FindKeyByPath(u"\\\\A"), root);
  EXPECT_EQ(store.CreateKeyByPath(u"\\A\\\\B"), nullptr);
  // Creation is stricter than searching. The empty path gives the root, but after a lone separator
  // an empty name remains, and a key cannot be created under that.
  EXPECT_EQ(store.CreateKeyByPath(u"\\"), nullptr);
  // Keys made before the empty name stay.
  EXPECT_EQ(store.CreateKeyByPath(u"\\New\\\\B"), nullptr);
  // A failed creation is not undone, so a caller that gets null may still have added keys to the
  // tree.
  EXPECT_NE(store.FindKeyByPath(u"\\New"), nullptr);
  // B is still the only key in A: neither the repeated creation nor the one that failed on \A\\B
  // added another.
  EXPECT_EQ(a->GetKeyCount(), 1);
}

TEST_F(StorePathsTest, CreateValueByPathGivesEachTypeItsInitialContent) {
  TXMLSettings store(false);
  struct Case {
    uint32_t code;
    std::u16string text;
  };
  // The codes 1 to 9 are the value types in numeric form. The initial date pads its day with a
  // space to two places, hence the blank before 1.01.1900.
  const Case cases[] = {{1, u"None"}, {2, u"false"}, {3, u"0"}, {4, u"0"}, {5, u"0"},
                        {6, u" 1.01.1900"}, {7, u""}, {8, u""}, {9, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The code becomes a single digit of the name, V1 to V9, so a code above 9 would need another
    // way to form it.
    TXMLValue* value = store.CreateValueByPath(u"\\T\\V" + std::u16string(1, char16_t(u'0' + c.code)), c.code);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(value->GetType()), c.code);
    EXPECT_EQ(value->GetAsString(), c.text);
    // A value fresh from creation counts as unmodified; the flag is set by writing content, as
    // SetString does.
    EXPECT_FALSE(value->Modified());
  }
  // V8 is the multi-string made in the loop, and it starts with the default quote and delimiter.
  TXMLValue* list = store.FindValueByPath(u"\\T\\V8");
  EXPECT_EQ(list->QuoteChar(), u'"');
  EXPECT_EQ(list->Delimiter(), u',');

  // An unknown type creates the keys and no value.
  EXPECT_EQ(store.CreateValueByPath(u"\\X\\Y\\V", 0u), nullptr);
  ASSERT_NE(store.FindKeyByPath(u"\\X\\Y"), nullptr);
  EXPECT_EQ(store.FindKeyByPath(u"\\X\\Y")->GetValueCount(), 0);
  // Here the key path is \X\\Y, with an empty name in its middle, so the keys cannot be created
  // and no value results.
  EXPECT_EQ(store.CreateValueByPath(u"\\X\\\\Y\\V", TXMLValueType::String), nullptr);
  // A trailing separator of the key path is no empty name.
  TXMLValue* trailing = store.CreateValueByPath(u"\\X\\\\V", TXMLValueType::String);
  ASSERT_NE(trailing, nullptr);
  EXPECT_EQ(store.FindValueByPath(u"\\X\\V"), trailing);

  // A new value replaces one of the same name.
  store.SetString(u"R", u"old");
  // Creating discards the old content and type. To keep the value and change only its content,
  // SetString is the one to use.
  TXMLValue* replaced = store.CreateValueByPath(u"R", TXMLValueType::Integer);
  EXPECT_EQ(store.FindValueByPath(u"\\R"), replaced);
  EXPECT_EQ(replaced->GetType(), TXMLValueType::Integer);
}

TEST_F(StorePathsTest, GetStringFindsByExactPath) {
  TXMLSettings store(false);
  ASSERT_TRUE(store.SetString(std::string("DefaultSavePath"), std::string("/home/u/Movies")));
  EXPECT_EQ(store.GetString(std::string("DefaultSavePath"), std::string("-")), "/home/u/Movies");
  EXPECT_EQ(store.GetString(std::string("\\DefaultSavePath"), std::string("-")), "/home/u/Movies");
  EXPECT_EQ(store.GetString(std::string("defaultsavepath"), std::string("-")), "-");
  EXPECT_EQ(store.GetString(std::string("\\No\\Such"), std::string("caf\xC3\xA9")), "caf\xC3\xA9");

  // 8-bit texts are in the system's ANSI code page both ways (UTF-8 on Linux).
  const std::string name = WideToAnsi(u"K\\Caf\u00E9");
  const std::string text = WideToAnsi(u"\u20AC 5");
  ASSERT_TRUE(store.SetString(name, text));
  // Reading through the wide overload shows that the 8-bit name and text were decoded on storing,
  // not just handed back unchanged.
  EXPECT_EQ(store.GetString(u"\\K\\Caf\u00E9", u"-"), u"\u20AC 5");
  EXPECT_EQ(store.GetString(name, std::string()), text);

  // The text of other types.
  store.CreateValueByPath(u"N", TXMLValueType::Integer)->SetInteger(-3);
  EXPECT_EQ(store.GetString(u"N", u"-"), u"-3");
}

TEST_F(StorePathsTest, SetStringCreatesOnceAndTurnsAnyValueIntoAString) {
  TXMLSettings store(false);
  ASSERT_TRUE(store.SetString(u"\\A\\B\\V", u"one"));
  // The pointer is kept to show below that later writes reuse this very value.
  TXMLValue* value = store.FindValueByPath(u"\\A\\B\\V");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->GetType(), TXMLValueType::String);
  EXPECT_TRUE(value->Modified());

  // The path without a leading separator names the same value. The counts of 1 below prove that no
  // second key or value was made beside it.
  ASSERT_TRUE(store.SetString(u"A\\B\\V", u"two"));
  EXPECT_EQ(store.FindValueByPath(u"\\A\\B\\V"), value);
  EXPECT_EQ(value->GetAsText(), u"two");
  EXPECT_EQ(store.GetRoot()->GetKeyCount(), 1);
  EXPECT_EQ(store.FindKeyByPath(u"\\A")->GetKeyCount(), 1);
  EXPECT_EQ(store.FindKeyByPath(u"\\A\\B")->GetValueCount(), 1);

  // Writing a string to an Integer changes the type inside the existing value, so pointers to it
  // stay valid, unlike with CreateValueByPath, which replaces it.
  TXMLValue* number = store.CreateValueByPath(u"\\N", TXMLValueType::Integer);
  ASSERT_TRUE(store.SetString(u"N", u"12"));
  EXPECT_EQ(store.FindValueByPath(u"N"), number);
  EXPECT_EQ(number->GetType(), TXMLValueType::String);

  // The empty name stops the creation of keys, and both setters report that by returning false.
  EXPECT_FALSE(store.SetString(u"\\A\\\\B\\V", u"x"));
  EXPECT_FALSE(store.SetMultiString(u"\\A\\\\B\\V", Items{u"x"}));
}

TEST_F(StorePathsTest, MultiStrings) {
  TXMLSettings store(false);
  // Without a default, a missing value and a stored empty list look the same to the caller;
  // FindValueByPath tells them apart.
  EXPECT_TRUE(store.GetMultiString(u"\\Missing").empty());

  // This value starts with unusual separators, which shows that SetMultiString resets them to the
  // defaults while keeping the value itself.
  TXMLValue* quoted = store.GetRoot()->AddValue(u"Q", Items{u"a"}, u'\'', u';');
  ASSERT_TRUE(store.SetMultiString(std::string("Q"), Items{u"x", u"y"}));
  EXPECT_EQ(store.FindValueByPath(u"Q"), quoted);
  EXPECT_EQ(quoted->QuoteChar(), u'"');
  EXPECT_EQ(quoted->Delimiter(), u',');
  EXPECT_EQ(store.GetMultiString(std::string("\\Q")), (Items{u"x", u"y"}));
  // As a string, the list comes back quoted and delimited with the new characters.
  EXPECT_EQ(store.GetString(u"Q", u""), u"\"x\",\"y\"");

  // An empty list still creates its key and a MultiString value.
  ASSERT_TRUE(store.SetMultiString(u"K\\New", Items{}));
  EXPECT_EQ(store.FindValueByPath(u"\\K\\New")->GetType(), TXMLValueType::MultiString);
  EXPECT_TRUE(store.GetMultiString(u"\\K\\New").empty());

  store.SetString(u"S", u"one item");
  EXPECT_EQ(store.GetMultiString(u"S"), (Items{u"one item"}));
}

TEST_F(StorePathsTest, ClearModifiedReachesEveryValue) {
  TXMLSettings store(false);
  // The three values lie directly in the root, one key deep and three keys deep, so a walk that
  // stopped early would leave one of them modified.
  store.SetString(u"A", u"a");
  store.SetString(u"\\K\\B", u"b");
  store.SetString(u"\\K\\L\\M\\C", u"c");
  store.ClearModified();
  EXPECT_FALSE(store.FindValueByPath(u"A")->Modified());
  EXPECT_FALSE(store.FindValueByPath(u"\\K\\B")->Modified());
  EXPECT_FALSE(store.FindValueByPath(u"\\K\\L\\M\\C")->Modified());
}

TEST_F(StorePathsTest, SettingsFilePathsInTheXdgFolders) {
  TXMLSettings store(false);
  EXPECT_EQ(store.MakerName(), u"Nortwick");
  EXPECT_EQ(store.GetSettingsFilePath(false, store.MakerName(), u"KVCmd Config"),
            Utf8ToWide(NativePath(ConfigHome() + "/Nortwick/KVCmd Config.xml")));
  EXPECT_EQ(store.GetSettingsFilePath(true, store.MakerName(), u"KVCmd Config"),
            Utf8ToWide(NativePath(ConfigDirs() + "/Nortwick/KVCmd Config.xml")));
  // Only the last part of a name with folders counts.
  EXPECT_EQ(store.GetSettingsFilePath(false, u"M", u"..\\up/../C:name"),
            Utf8ToWide(NativePath(ConfigHome() + "/M/name.xml")));

  // The folders are determined once per process.
  setenv("XDG_CONFIG_HOME", PathIn("other").c_str(), 1);
  TXMLSettings later(false);
  EXPECT_EQ(later.GetSettingsFilePath(false, u"M", u"a"), Utf8ToWide(NativePath(ConfigHome() + "/M/a.xml")));
}

TEST_F(StorePathsTest, SettingsFilePathsWithoutXdgVariables) {
  // The variables have to go before anything asks for the folders. SetUp has reset them, so they
  // are determined from this environment.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_CONFIG_DIRS");
  TXMLSettings store(false);
  EXPECT_EQ(store.GetSettingsFilePath(false, u"Nortwick", u"a"), Utf8ToWide(Home() + "/.config/Nortwick/a.xml"));
  EXPECT_EQ(store.GetSettingsFilePath(true, u"Nortwick", u"a"), u"/etc/xdg/Nortwick/a.xml");
}

TEST_F(StorePathsTest, SettingsFilePathWhenNoUserFolderCanBeDetermined) {
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  // Relative entries do not count, and as no absolute one is left, the common folder falls back to
  // /etc/xdg.
  setenv("XDG_CONFIG_DIRS", "relative:also/relative", 1);
  const SettingsFolders& folders = ProcessSettingsFolders();
  // An undeterminable user folder is left empty and raises no error. The path is still composed,
  // with nothing in front of the maker's folder.
  EXPECT_EQ(folders.user_data, u"");
  EXPECT_EQ(folders.common_data, u"/etc/xdg");
  TXMLSettings store(false);
  EXPECT_EQ(store.GetSettingsFilePath(false, u"Nortwick", u"a"), u"/Nortwick/a.xml");
}

TEST_F(StorePathsTest, ANewStore) {
  // Monitoring is only a wish at this point: with no file loaded or saved yet, there is no path to
  // watch.
  TXMLSettings store(true);
  EXPECT_TRUE(store.Monitor());
  EXPECT_FALSE(store.Common());
  EXPECT_EQ(store.FilePath(), u"");
  EXPECT_EQ(store.ApplicationName(), u"");
  EXPECT_EQ(store.ProgramName(), u"");
  EXPECT_EQ(store.WatchedPath(), u"");
  // Neither count can be negative, so a sum of 0 means that there are no keys and no values.
  EXPECT_EQ(store.GetRoot()->GetKeyCount() + store.GetRoot()->GetValueCount(), 0);
}

}  // namespace
