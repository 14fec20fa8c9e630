// The xmlsettings command run as a separate process against per-user and all-users settings
// files that are missing, malformed or hold every value type: exact output, exit code, and the
// file's bytes after the run.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_util.h"
#include "support/run_process.h"
#include "support/temp_env.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// A file in the store's own layout, so that a saved file differs from it only where the command
// changed something.
const std::string kTyped = R"(<?xml version="1.0" encoding="UTF-8"?>
<Application Name="Demo">
  <Program Name="Tool">
    <Configuration>
      <Value Name="Blob" Type="Binary">
        <Contents>a3ff00</Contents>
      </Value>
      <Value Name="Flag" Type="Boolean">
        <Contents>true</Contents>
      </Value>
      <Value Name="Nothing" Type="None">
        <Contents>None</Contents>
      </Value>
      <Value Name="Stamp" Type="DateTime">
        <Contents> 5.03.2024 09:30</Contents>
      </Value>
      <Key Name="Paths">
        <Value Name="Movie" Type="String">
          <Contents>/videos/a b.kvr</Contents>
        </Value>
        <Value Name="Recent" Type="MultiString" Delimiter="," QuoteChar="&quot;">
          <Contents>&quot;a&quot;,&quot;b c&quot;</Contents>
        </Value>
      </Key>
      <Key Name="Window">
        <Value Name="Big" Type="Int64">
          <Contents>-9000000000</Contents>
        </Value>
        <Value Name="Scale" Type="Float">
          <Contents>1.5</Contents>
        </Value>
        <Value Name="Width" Type="Integer">
          <Contents>800</Contents>
        </Value>
      </Key>
    </Configuration>
  </Program>
</Application>)";

// Neither element is closed, so this is not well-formed XML whatever the store expects of its
// layout.
const std::string kMalformed = "<Application Name=\"Demo\"><Program>";

// kTyped with `from` replaced by `to` (which must occur once).
std::string TypedWith(const std::string& from, const std::string& to) {
  // Works on a copy, so that kTyped stays usable as the starting file and for the next variant.
  std::string text = kTyped;
  const auto at = text.find(from);
  // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void. When
  // `from` is absent the text comes back unchanged, so the failure is reported without an
  // exception from replace.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A fresh file of one Integer value \A\B = 5, as set writes it into a missing file.
const std::string kNewFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<Application Name="">
  <Program Name="">
    <Configuration>
      <Key Name="A">
        <Value Name="B" Type="Integer">
          <Contents>5</Contents>
        </Value>
      </Key>
    </Configuration>
  </Program>
</Application>)";

// What the test writes before the run. With kNoFile nothing is written, so the folder that would
// hold the settings file is missing too.
enum class Start { kNoFile, kMalformedFile, kTypedFile };

// One run of the command and all that it must leave behind. The rows of kCases fill the members by
// position, so a new member in the middle would shift the ones after it.
struct Case {
  // Also the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  Start start;
  // Says where the file lies, not what the command is told: the option --all-users has to stand in
  // args as well. get_per_user_when_only_all_users sets this without the option, to show that a
  // per-user get does not fall back to the all-users file.
  bool all_users;  // the file lies in the all-users folder (else per-user)
  // Without the program's own path, which the test puts in front.
  std::vector<std::string> args;
  // In this table 0 is success, 1 means that the value, key or file asked for is missing, 2 that
  // the arguments or the value are refused, and 3 that the settings file is malformed.
  int exit_code;
  std::string out;  // "{file}" stands for the settings file's path ("{json-file}" in JSON)
  // Takes the same marks as out. "{other}" stands for the file of the other scope: the per-user
  // path when all_users is set, else the all-users path.
  std::string err;
  // With kNoFile and nothing here, the file must still be missing after the run. An empty string
  // would be something else: a file of no bytes.
  std::optional<std::string> after;  // the file's bytes after the run; empty: as before
};

// Test names print instead of the case's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Expected from both dump and list --recursive. The values of a key come before its sub-keys, and
// a key's own line ends in a backslash. Stamp shows two spaces after "=" because the stored date
// begins with a space, its day being padded to two places.
const std::string kDumpPlain =
    "\\Blob (Binary) = a3ff00\n"
    "\\Flag (Boolean) = true\n"
    "\\Nothing (None) = None\n"
    "\\Stamp (DateTime) =  5.03.2024 09:30\n"
    "\\Paths\\\n"
    "\\Paths\\Movie (String) = /videos/a b.kvr\n"
    "\\Paths\\Recent (MultiString) = \"a\",\"b c\"\n"
    "\\Window\\\n"
    "\\Window\\Big (Int64) = -9000000000\n"
    "\\Window\\Scale (Float) = 1.5\n"
    "\\Window\\Width (Integer) = 800\n";

// The same tree as kDumpPlain, but here "keys" comes before "values" in each object. Numbers and
// booleans are bare, None is null, a MultiString is an array, and Binary and DateTime stay
// strings. Backslashes in the raw literals are the doubled ones of JSON; the final line break
// needs an ordinary literal.
const std::string kDumpJson =
    R"({"file":"{json-file}","application":"Demo","program":"Tool","root":{"path":"\\","keys":[)"
    R"({"path":"\\Paths\\","keys":[],"values":[)"
    R"({"path":"\\Paths\\Movie","type":"String","value":"/videos/a b.kvr"},)"
    R"({"path":"\\Paths\\Recent","type":"MultiString","value":["a","b c"]}]},)"
    R"({"path":"\\Window\\","keys":[],"values":[)"
    R"({"path":"\\Window\\Big","type":"Int64","value":-9000000000},)"
    R"({"path":"\\Window\\Scale","type":"Float","value":1.5},)"
    R"({"path":"\\Window\\Width","type":"Integer","value":800}]}],"values":[)"
    R"({"path":"\\Blob","type":"Binary","value":"a3ff00"},)"
    R"({"path":"\\Flag","type":"Boolean","value":true},)"
    R"({"path":"\\Nothing","type":"None","value":null},)"
    R"({"path":"\\Stamp","type":"DateTime","value":" 5.03.2024 09:30"}]}})" "\n";

// The tail of several error messages, with the line break that ends them, so nothing may follow it
// in a row.
const std::string kWhiteSpaceRule =
    "settings files store each run of spaces, tabs and line breaks as one space and drop spaces "
    "at both ends\n";

// The strings used here must be defined above, since they are initialised in order of definition.
// Some rows show normalising: "2.25e3" is stored as 2250, "0A" as 0a, and "1.1.2030 23:59:58" with
// a padded day and month. 3000000000 is refused because a 32-bit Integer ends at 2147483647.
// 1.7976931348623157e308 cut to ten digits rounds up to 1.797693135e308, beyond the largest
// double. "a\x01" and "b" are separate literals because a hex escape would take the b as another
// digit.
const Case kCases[] = {
    // A missing file reads as an empty tree; set creates it.
    {"missing_get", Start::kNoFile, false, {"App", "get", "A\\B"}, 1, "",
     "xmlsettings: no value \\A\\B in {file}\n", {}},
    {"missing_list", Start::kNoFile, false, {"App", "list"}, 0, "", "", {}},
    {"missing_delete", Start::kNoFile, false, {"App", "delete", "X"}, 1, "",
     "xmlsettings: no value or key \\X in {file}\n", {}},
    {"missing_set", Start::kNoFile, false, {"App", "set", "\\A\\B", "5", "--type", "integer"}, 0,
     "", "", kNewFile},
    {"missing_all_users_set", Start::kNoFile, true,
     {"--all-users", "App", "set", "A\\B", "5", "--type", "Integer"}, 0, "", "", kNewFile},
    {"missing_watch", Start::kNoFile, false, {"App", "watch"}, 1, "",
     "xmlsettings: no settings file {file}\n", {}},
    // A malformed file is reported by the store and never written.
    {"malformed_get", Start::kMalformedFile, false, {"App", "get", "X"}, 3, "",
     "Error: The XML configuration file {file} has improper format\n", {}},
    {"malformed_set", Start::kMalformedFile, false, {"App", "set", "X", "1"}, 3, "",
     "Error: The XML configuration file {file} has improper format\n", {}},
    {"malformed_all_users_delete", Start::kMalformedFile, true, {"--all-users", "App", "delete", "X"},
     3, "", "Error: The XML configuration file {file} has improper format\n", {}},
    // Every type read back.
    {"get_binary", Start::kTypedFile, false, {"App", "get", "Blob"}, 0, "a3ff00\n", "", {}},
    {"get_boolean", Start::kTypedFile, false, {"App", "get", "\\Flag"}, 0, "true\n", "", {}},
    {"get_none", Start::kTypedFile, false, {"App", "get", "Nothing"}, 0, "None\n", "", {}},
    {"get_datetime", Start::kTypedFile, false, {"App", "get", "Stamp"}, 0, " 5.03.2024 09:30\n", "", {}},
    {"get_string", Start::kTypedFile, false, {"App", "get", "Paths\\Movie"}, 0, "/videos/a b.kvr\n",
     "", {}},
    {"get_multistring_json", Start::kTypedFile, false, {"--json", "App", "get", "Paths\\Recent"}, 0,
     R"({"path":"\\Paths\\Recent","type":"MultiString","value":["a","b c"]})" "\n", "", {}},
    {"get_int64_json", Start::kTypedFile, false, {"App", "get", "Window\\Big", "--json"}, 0,
     R"({"path":"\\Window\\Big","type":"Int64","value":-9000000000})" "\n", "", {}},
    {"get_missing_value", Start::kTypedFile, false, {"App", "get", "Window\\Height"}, 1, "",
     "xmlsettings: no value \\Window\\Height in {file}\n", {}},
    {"get_all_users", Start::kTypedFile, true, {"--all-users", "App", "get", "Window\\Scale"}, 0,
     "1.5\n", "", {}},
    {"get_per_user_when_only_all_users", Start::kTypedFile, true, {"App", "get", "Window\\Scale"}, 1,
     "", "xmlsettings: no value \\Window\\Scale in {other}\n", {}},
    {"list_root", Start::kTypedFile, false, {"App", "list"}, 0,
     "\\Blob (Binary) = a3ff00\n\\Flag (Boolean) = true\n\\Nothing (None) = None\n"
     "\\Stamp (DateTime) =  5.03.2024 09:30\n\\Paths\\\n\\Window\\\n", "", {}},
    {"list_key_json", Start::kTypedFile, false, {"--json", "App", "list", "Paths\\"}, 0,
     R"({"path":"\\Paths\\","keys":[],"values":[)"
     R"({"path":"\\Paths\\Movie","type":"String","value":"/videos/a b.kvr"},)"
     R"({"path":"\\Paths\\Recent","type":"MultiString","value":["a","b c"]}]})" "\n", "", {}},
    {"list_recursive", Start::kTypedFile, false, {"App", "list", "--recursive"}, 0, kDumpPlain, "", {}},
    {"list_missing_key", Start::kTypedFile, false, {"App", "list", "Nope"}, 1, "",
     "xmlsettings: no key \\Nope\\ in {file}\n", {}},
    {"dump", Start::kTypedFile, false, {"App", "dump"}, 0, kDumpPlain, "", {}},
    {"dump_json_all_users", Start::kTypedFile, true, {"--all-users", "--json", "App", "dump"}, 0,
     kDumpJson, "", {}},
    // Changes: the rest of the file, the names included, stays as it was.
    {"set_keeps_type", Start::kTypedFile, false, {"App", "set", "Window\\Width", "1024"}, 0, "", "",
     TypedWith("<Contents>800<", "<Contents>1024<")},
    {"set_float", Start::kTypedFile, false, {"App", "set", "Window\\Scale", "2.25e3"}, 0, "", "",
     TypedWith("<Contents>1.5<", "<Contents>2250<")},
    {"set_boolean_word", Start::kTypedFile, false, {"App", "set", "Flag", "NO"}, 0, "", "",
     TypedWith("<Contents>true<", "<Contents>false<")},
    {"set_datetime", Start::kTypedFile, false, {"App", "set", "Stamp", "1.1.2030 23:59:58"}, 0, "", "",
     TypedWith("> 5.03.2024 09:30<", "> 1.01.2030 23:59:58<")},
    {"set_multistring", Start::kTypedFile, false, {"App", "set", "Paths\\Recent", "x,\"y\""}, 0, "",
     "", TypedWith("&quot;a&quot;,&quot;b c&quot;", "&quot;x&quot;,&quot;y&quot;")},
    {"set_binary", Start::kTypedFile, false, {"App", "set", "Blob", "0A"}, 0, "", "",
     TypedWith(">a3ff00<", ">0a<")},
    {"set_changes_type", Start::kTypedFile, false,
     {"App", "set", "Window\\Width", "-3", "--type", "Int64"}, 0, "", "",
     TypedWith("\"Width\" Type=\"Integer\">\n          <Contents>800<",
               "\"Width\" Type=\"Int64\">\n          <Contents>-3<")},
    {"set_string_after_double_dash", Start::kTypedFile, false,
     {"App", "set", "--", "Paths\\Movie", "--json"}, 0, "", "",
     TypedWith("/videos/a b.kvr", "--json")},
    {"set_all_users", Start::kTypedFile, true, {"--all-users", "App", "set", "Window\\Width", "9"}, 0,
     "", "", TypedWith("<Contents>800<", "<Contents>9<")},
    {"delete_value", Start::kTypedFile, false, {"App", "delete", "Flag"}, 0, "", "",
     TypedWith("      <Value Name=\"Flag\" Type=\"Boolean\">\n        <Contents>true</Contents>\n"
               "      </Value>\n", "")},
    {"delete_key", Start::kTypedFile, false, {"App", "delete", "\\Paths"}, 0, "", "",
     TypedWith(R"(      <Key Name="Paths">
        <Value Name="Movie" Type="String">
          <Contents>/videos/a b.kvr</Contents>
        </Value>
        <Value Name="Recent" Type="MultiString" Delimiter="," QuoteChar="&quot;">
          <Contents>&quot;a&quot;,&quot;b c&quot;</Contents>
        </Value>
      </Key>
)", "")},
    {"delete_missing", Start::kTypedFile, false, {"App", "delete", "Window\\Height"}, 1, "",
     "xmlsettings: no value or key \\Window\\Height in {file}\n", {}},
    // Bad input: one line, exit 2, the file untouched.
    {"set_unknown_type", Start::kTypedFile, false, {"App", "set", "Flag", "1", "--type", "Bool"}, 2,
     "", "xmlsettings: unknown type Bool\n", {}},
    {"set_empty_name", Start::kTypedFile, false, {"App", "set", "Window\\\\Width", "1"}, 2, "",
     "xmlsettings: the path \"Window\\\\Width\" has an empty name\n", {}},
    {"set_trailing_separator", Start::kTypedFile, false, {"App", "set", "Window\\", "1"}, 2, "",
     "xmlsettings: the path \"Window\\\" has an empty name\n", {}},
    {"get_root_as_value", Start::kTypedFile, false, {"App", "get", "\\"}, 2, "",
     "xmlsettings: the path \"\\\" has an empty name\n", {}},
    {"set_integer_not_a_number", Start::kTypedFile, false, {"App", "set", "Window\\Width", "12a"}, 2,
     "", "xmlsettings: \"12a\" is not a valid Integer value\n", {}},
    {"set_integer_out_of_range", Start::kTypedFile, false,
     {"App", "set", "Window\\Width", "3000000000"}, 2, "",
     "xmlsettings: \"3000000000\" is not a valid Integer value\n", {}},
    {"set_boolean_not_a_word", Start::kTypedFile, false, {"App", "set", "Flag", "1"}, 2, "",
     "xmlsettings: \"1\" is not a valid Boolean value\n", {}},
    {"set_binary_not_hex", Start::kTypedFile, false, {"App", "set", "Blob", "xyz"}, 2, "",
     "xmlsettings: \"xyz\" is not a valid Binary value\n", {}},
    {"set_datetime_not_a_date", Start::kTypedFile, false, {"App", "set", "Stamp", "tomorrow"}, 2, "",
     "xmlsettings: \"tomorrow\" is not a valid DateTime value\n", {}},
    {"set_none_with_text", Start::kTypedFile, false, {"App", "set", "Nothing", "x"}, 2, "",
     "xmlsettings: \"x\" is not a valid None value\n", {}},
    // Values the file would not give back as given: refused, nothing written.
    {"set_two_spaces", Start::kTypedFile, false, {"App", "set", "Paths\\Movie", "a  b"}, 2, "",
     "xmlsettings: cannot store \"a  b\" at \\Paths\\Movie unchanged: " + kWhiteSpaceRule, {}},
    {"set_tab", Start::kTypedFile, false, {"App", "set", "Paths\\Movie", "a\tb"}, 2, "",
     "xmlsettings: cannot store \"a\\tb\" at \\Paths\\Movie unchanged: " + kWhiteSpaceRule, {}},
    {"set_line_break_new_value", Start::kNoFile, false, {"App", "set", "Note", "one\ntwo"}, 2, "",
     "xmlsettings: cannot store \"one\\ntwo\" at \\Note unchanged: " + kWhiteSpaceRule, {}},
    {"set_space_at_end", Start::kTypedFile, false, {"App", "set", "Paths\\Movie", "a "}, 2, "",
     "xmlsettings: cannot store \"a \" at \\Paths\\Movie unchanged: " + kWhiteSpaceRule, {}},
    {"set_multistring_item_spaces", Start::kTypedFile, false, {"App", "set", "Paths\\Recent", "x,y  z"},
     2, "", "xmlsettings: cannot store \"x,y  z\" at \\Paths\\Recent unchanged: " + kWhiteSpaceRule, {}},
    {"set_name_two_spaces", Start::kTypedFile, false, {"App", "set", "Paths\\New  Name", "x"}, 2, "",
     "xmlsettings: cannot store \"x\" at \\Paths\\New  Name unchanged: " + kWhiteSpaceRule, {}},
    {"set_control_character", Start::kTypedFile, false, {"App", "set", "Paths\\Movie", "a\x01" "b"}, 2, "",
     "xmlsettings: cannot store \"a\\u0001b\" at \\Paths\\Movie unchanged: settings files cannot "
     "hold control characters, unpaired surrogates, U+FFFE or U+FFFF\n", {}},
    {"set_float_beyond_ten_digits_of_max", Start::kTypedFile, false,
     {"App", "set", "Window\\Scale", "1.7976931348623157e308"}, 2, "",
     "xmlsettings: cannot store \"1.7976931348623157e308\" at \\Window\\Scale unchanged: settings "
     "files keep ten digits of a Float, and this one reads back as another number\n", {}},
    {"set_single_spaces_kept", Start::kTypedFile, false, {"App", "set", "Paths\\Movie", "a b c"}, 0,
     "", "", TypedWith("/videos/a b.kvr", "a b c")},
    {"unknown_command", Start::kTypedFile, false, {"App", "rename", "A"}, 2, "",
     "xmlsettings: unknown command rename\n", {}},
    {"unknown_option", Start::kTypedFile, false, {"App", "get", "Flag", "--verbose"}, 2, "",
     "xmlsettings: unknown option --verbose\n", {}},
    {"type_without_set", Start::kTypedFile, false, {"App", "get", "Flag", "--type", "String"}, 2, "",
     "xmlsettings: --type belongs to set\n", {}},
    {"missing_value_argument", Start::kTypedFile, false, {"App", "set", "Flag"}, 2, "",
     "xmlsettings: wrong number of arguments for set\n", {}},
    {"no_arguments", Start::kTypedFile, false, {}, 2, "",
     "xmlsettings: no application given (see --help)\n", {}},
};

using XmlSettingsCommandTest = testsupport::TempEnvTest;

// Joins the temporary folders of TempEnvTest with one Case per test. Each row gets its own SetUp
// and TearDown, so no row sees a file that another one left.
class XmlSettingsProcessTest : public testsupport::TempEnvTest,
                               public ::testing::WithParamInterface<Case> {
 protected:
  // Both paths must be the ones the command derives from the application name App, so rows that
  // touch a settings file have to pass App.
  std::string UserFile() const { return ConfigHome() + "/Nortwick/App.xml"; }
  std::string AllUsersFile() const { return ConfigDirs() + "/Nortwick/App.xml"; }
};

// The text with the marks replaced by the paths as the command prints them: with the system's
// separators, escaped inside JSON.
std::string Expand(std::string text, const std::string& file, const std::string& other) {
  // Only backslashes are doubled, which matters for Windows paths: C:\t\App.xml becomes
  // C:\\t\\App.xml. A path with forward slashes passes through unchanged.
  std::string json_file;
  for (char c : testsupport::NativePath(file)) {
    if (c == '\\') json_file += '\\';
    json_file += c;
  }
  // Naming the pair type on the first element is enough for the compiler to deduce the list; the
  // other two are plain braces. The order of the marks does not matter for "{json-file}", because
  // "{file}" with its opening brace does not occur in it.
  for (const auto& [mark, by] :
       {std::pair<std::string, std::string>{"{file}", testsupport::NativePath(file)},
        {"{json-file}", json_file},
        {"{other}", testsupport::NativePath(other)}}) {
    // The search goes on behind the inserted path, not at its start, so a path that itself held a
    // mark could not make the loop run forever.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size())) {
      text.replace(at, mark.size(), by);
    }
  }
  return text;
}

// Prepares the one file the row asks for, runs the command once, then compares exit code, both
// streams and the files on disk. Output is compared whole, so an extra line or a message on the
// wrong stream fails the row.
TEST_P(XmlSettingsProcessTest, OutputExitCodeAndFile) {
  const Case& c = GetParam();
  const std::string file = c.all_users ? AllUsersFile() : UserFile();
  // Never written by the test, so the check at the end can demand that it is missing.
  const std::string other = c.all_users ? UserFile() : AllUsersFile();
  // Stays empty for kNoFile, which later turns the comparison of bytes into a check that no file
  // was made.
  std::optional<std::string> before;
  if (c.start == Start::kMalformedFile) before = kMalformed;
  if (c.start == Start::kTypedFile) before = kTyped;
  if (before) WriteFileBytes(file, *before);

  // The program's path comes first because the list is the child's whole argument vector, argv[0]
  // included: the row missing_list runs as {path, "App", "list"}.
  std::vector<std::string> args{XMLSETTINGS_PATH};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto result = testsupport::RunProcess(XMLSETTINGS_PATH, args);

  EXPECT_EQ(result.exit_code, c.exit_code);
  // Both paths go in, since a message may name the file that was looked for in the other scope.
  EXPECT_EQ(result.out, Expand(c.out, file, other));
  EXPECT_EQ(result.err, Expand(c.err, file, other));
  // A row's own result wins; without one the file must be what it was before. For missing_get both
  // are empty, so the file must not exist, while malformed_set has to find kMalformed again byte
  // for byte.
  const std::optional<std::string> expected = c.after ? c.after : before;
  if (expected) {
    EXPECT_EQ(ReadFileBytes(file), *expected);
  } else {
    // Reading a missing file would prove nothing here: a command that failed but still created an
    // empty file has to be caught.
    EXPECT_FALSE(testsupport::PathExists(file));
  }
  // Catches a command that writes to the wrong scope, or to both, even when the intended file came
  // out right.
  EXPECT_FALSE(testsupport::PathExists(other));
}

// The lambda names each test after its row instead of its index, so a failure reads as
// OutputExitCodeAndFile/set_float and one row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, XmlSettingsProcessTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A new per-user file is private to its owner, a new all-users file open to every account.
TEST_F(XmlSettingsCommandTest, NewFilesGetTheStoresPermissions) {
  // Both rounds share one temporary folder but write to different paths, so the file is new in the
  // second round too.
  for (const bool all_users : {false, true}) {
    std::vector<std::string> args{XMLSETTINGS_PATH, "App", "set", "X", "1"};
    // Inserted behind the program's path, giving {path, "--all-users", "App", "set", "X", "1"}.
    if (all_users) args.insert(args.begin() + 1, "--all-users");
    ASSERT_EQ(testsupport::RunProcess(XMLSETTINGS_PATH, args).exit_code, 0);
    // The word struct is needed because stat is also the name of the function called below.
    struct stat info {};
    const std::string path =
        (all_users ? ConfigDirs() : ConfigHome()) + "/Nortwick/App.xml";
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits. 0666 has to hold whatever the umask is: with a umask of
    // 022, a file merely created with mode 0666 would end up as 0644.
    EXPECT_EQ(info.st_mode & 0777, all_users ? 0666u : 0600u);
  }
}

// delete rebuilds the key that held the entry: the other values keep their metadata, their
// MultiString delimiter and quote character, and the sub-keys everything they hold.
TEST_F(XmlSettingsCommandTest, DeleteKeepsEveryOtherEntryWhole) {
  // Kept apart from the document so that the very same text can be put in below and cut out again
  // for the expected result. The indentation and the last line break belong to it, or a blank or
  // shifted line would remain.
  const std::string removed =
      "      <Value Name=\"B\" Type=\"Integer\">\n"
      "        <Contents>2</Contents>\n"
      "      </Value>\n";
  // B lies directly in the root key, so its deletion rebuilds the level that holds everything
  // else. A has metadata with text, child elements and attributes mixed; L uses ";" and an
  // apostrophe instead of the comma and double quote of kTyped; C has metadata one level further
  // down.
  const std::string before = R"(<?xml version="1.0" encoding="UTF-8"?>
<Application Name="Demo">
  <Program Name="Tool">
    <Configuration>
      <Value Name="A" Type="Integer">
        <Contents>5</Contents>
        <Metadata>about a
          <Range>0-9</Range>
          <Unit base="x" scale="2">ms</Unit>
        </Metadata>
      </Value>
)" + removed + R"(      <Value Name="L" Type="MultiString" Delimiter=";" QuoteChar="&apos;">
        <Contents>&apos;x&apos;;&apos;y&apos;</Contents>
      </Value>
      <Key Name="K">
        <Value Name="C" Type="String">
          <Contents>c</Contents>
          <Metadata>m</Metadata>
        </Value>
      </Key>
    </Configuration>
  </Program>
</Application>)";
  const std::string path = ConfigHome() + "/Nortwick/App.xml";
  WriteFileBytes(path, before);
  const auto result =
      testsupport::RunProcess(XMLSETTINGS_PATH, {XMLSETTINGS_PATH, "App", "delete", "B"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // Derived from the input rather than written out a second time, so the two cannot drift apart.
  // Every byte outside the removed entry must be the same, which also rules out reordering or new
  // indentation.
  std::string expected = before;
  expected.erase(expected.find(removed), removed.size());
  EXPECT_EQ(ReadFileBytes(path), expected);
}

// watch as a process: it prints the changes another writer saves, and an interrupt ends it with
// exit code 0. The writer saves again and again (a new value each time) until watch has printed
// something, since nothing tells when watch has started watching.
TEST_F(XmlSettingsCommandTest, WatchPrintsChangesUntilInterrupted) {
#if defined(_WIN32)
  // Skipping returns from the test, and the rest is not even compiled on Windows, which has no
  // fork or waitpid.
  GTEST_SKIP() << "a child interrupted with SIGINT: POSIX processes only";
#else
  const std::string path = ConfigHome() + "/Nortwick/App.xml";
  // Puts a whole new file in place of the old one: it is written under another name and then
  // renamed over the path, which POSIX does atomically. Watch can thus read the old or the new
  // content but no half-written file. A failed ASSERT in here leaves only the lambda, not the
  // test.
  auto save_width = [&](int width) {
    WriteFileBytes(path + ".new", TypedWith("<Contents>800<",
                                            "<Contents>" + std::to_string(width) + "<"));
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  };
  // The file has to exist before the child starts, because watch ends with exit code 1 when there
  // is none (the row missing_watch). Width starts at 0 and the loop below at 1, so each save
  // really changes the value.
  save_width(0);
  int out_pipe[2];
  ASSERT_EQ(::pipe(out_pipe), 0);
  // Started by hand because the test must go on saving while the child runs, and needs its process
  // id to interrupt it.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child sends its standard output into the pipe and becomes the command. If execl fails,
  // _exit leaves without running the exit handlers and flushing the buffers copied from the test
  // process, and 127 then fails the exit code check below.
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    ::execl(XMLSETTINGS_PATH, XMLSETTINGS_PATH, "App", "watch", "Window", nullptr);
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  // Collects the output across reads. A read may end in the middle of a line, which is why the
  // loop below waits for a line break and not just for some bytes.
  std::string out;
  auto read_available = [&] {
    char buffer[4096];
    // The pipe's reading end is non-blocking, so read gives -1 when nothing is waiting and 0 once
    // the writing end is closed. Both end the loop; a blocking read would stop the saves that
    // watch needs in order to print anything.
    for (ssize_t n; (n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<size_t>(n));
    }
  };
  // At most a minute of saves: a guard against a hang, not a speed goal.
  for (int width = 1; width <= 600 && out.find('\n') == std::string::npos; ++width) {
    save_width(width);
    // Gives watch time to notice the save before the pipe is read. 600 rounds of 100 ms make up
    // the minute.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    read_available();
  }
  // The signal an interrupt from the keyboard sends. It goes out even when nothing was printed, so
  // that the child does not outlive a failed wait.
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  // Waiting comes before the last read: once the child has ended, all that it printed is in the
  // pipe and read_available can fetch the rest.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  read_available();
  ::close(out_pipe[0]);
  // False if the signal itself killed the process, so this proves that watch handled the interrupt
  // and left by a normal exit. The exit status below has a meaning only then.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Without this, a watch that printed nothing would pass, since the loop below would have no line
  // to check.
  ASSERT_FALSE(out.empty());
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The whole line must match, for example "\Window\Width (Integer) = 3". Any number is accepted
    // because it is not known which save watch noticed first. Width is the only value that
    // changes, so a line about Big or Scale fails.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\\Window\\Width \(Integer\) = [0-9]+)")))
        << line;
  }
#endif
}

// The files are named relative to the test's folder, which SetUp made the current one, so the
// expected output holds the bare names. Good and bad verdicts alike are expected on standard
// output, and the exit code tells them apart.
TEST_F(XmlSettingsCommandTest, CheckGivesTheReadersVerdict) {
  WriteFileBytes(PathIn("good.xml"), kTyped);
  WriteFileBytes(PathIn("bad.xml"), kMalformed);
  // Nothing but a regular file is read: a folder, an endless device and a FIFO without a
  // writer are refused at once.
  ASSERT_TRUE(std::filesystem::create_directory(PathIn("folder")));
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // check that opened it in that way would hang.
  ASSERT_EQ(::mkfifo(PathIn("fifo").c_str(), 0600), 0);
  // The 9 values of good.xml are the four in the root, two under Paths and three under Window; the
  // keys themselves are not counted. The option --json is tried both before and after the command
  // word, with one result.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  } cases[] = {
      {{"check", "good.xml"}, 0, "ok: good.xml: application \"Demo\", program \"Tool\", 9 values\n"},
      {{"--json", "check", "good.xml"}, 0,
       R"({"file":"good.xml","ok":true,"application":"Demo","program":"Tool","values":9})" "\n"},
      {{"check", "bad.xml"}, 1, "The XML configuration file bad.xml has improper format\n"},
      {{"check", "bad.xml", "--json"}, 1,
       R"({"file":"bad.xml","ok":false,"report":"The XML configuration file bad.xml has improper format"})"
       "\n"},
      {{"check", "none.xml"}, 1, "cannot read none.xml: No such file or directory\n"},
      {{"check", "folder"}, 1, "cannot read folder: Is a directory\n"},
      {{"check", "/dev/zero"}, 1, "cannot read /dev/zero: not a regular file\n"},
      {{"check", "fifo"}, 1, "cannot read fifo: not a regular file\n"},
      {{"--json", "check", "fifo"}, 1,
       R"({"file":"fifo","ok":false,"report":"cannot read fifo: not a regular file"})" "\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{XMLSETTINGS_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = testsupport::RunProcess(XMLSETTINGS_PATH, args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args.back();
    EXPECT_EQ(result.out, c.out);
    // Holds for the refused files as well: their report is the command's result, not an error
    // message.
    EXPECT_EQ(result.err, "");
  }
  // A check must leave even a file it rejects exactly as it found it.
  EXPECT_EQ(ReadFileBytes(PathIn("bad.xml")), kMalformed);
}

// Neither option needs an application name, unlike the table's row without arguments, which is
// refused.
TEST_F(XmlSettingsCommandTest, HelpPrintsTheUsageAndVersionTheVersion) {
  for (const char* help : {"--help", "-h"}) {
    const auto result = testsupport::RunProcess(XMLSETTINGS_PATH, {XMLSETTINGS_PATH, help});
    EXPECT_EQ(result.exit_code, 0);
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the text. The wording after it may change freely, except for the line on exit codes
    // looked for next.
    EXPECT_EQ(result.out.rfind("Usage: xmlsettings [--all-users] [--json] APP COMMAND", 0), 0u);
    EXPECT_NE(result.out.find("Exit codes: 0 done"), std::string::npos);
    EXPECT_EQ(result.err, "");
  }
  const auto result = testsupport::RunProcess(XMLSETTINGS_PATH, {XMLSETTINGS_PATH, "--version"});
  EXPECT_EQ(result.exit_code, 0);
  // Three numbers with dots between them and one line break must be the whole output after the
  // name. The numbers themselves are left open, so a new version does not break the test.
  EXPECT_TRUE(std::regex_match(result.out, std::regex("xmlsettings \\(kvcmd-suite\\) [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << result.out;
}

// set --stdin and "-": values beyond what one argument may hold, exactly as given but for one
// final line end; invalid UTF-8 and values the file would fold are refused with the file as it
// was.
TEST_F(XmlSettingsCommandTest, SetTakesTheValueFromStandardInput) {
  const std::string file = ConfigHome() + "/Nortwick/App.xml";
  // Goes in through standard input, which has no such limit, and must come back from get in full
  // length.
  const std::string big(300'000, 'x');  // beyond the 128 KiB one argument may hold
  // Only the last line end is dropped, as "\n" or "\r\n": "two\nlines\n" keeps its inner break and
  // is refused for that. After "--" a "-" is an ordinary value and the input is not used. In
  // "caf\xc3\n" the byte C3 opens a two-byte character that the line break cannot complete.
  const struct {
    // Starts at the command word; App is added by the loop. In rows that succeed, the second entry
    // must be the value's path, because the loop reads it back from there.
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string err;
    std::optional<std::string> value;  // what get prints afterwards; none: the file untouched
  } cases[] = {
      {{"set", "Paths\\Movie", "--stdin"}, big + "\n", 0, "", big},
      {{"set", "Paths\\Movie", "-"}, "a b\r\n", 0, "", "a b"},
      {{"set", "Paths\\Movie", "--stdin"}, "", 0, "", ""},
      {{"set", "Paths\\Movie", "--", "-"}, "ignored", 0, "", "-"},
      {{"set", "Window\\Width", "-"}, "77", 0, "", "77"},
      {{"set", "Paths\\Movie", "--stdin"}, "caf\xc3\n", 2,
       "xmlsettings: the value on standard input is not valid UTF-8\n", std::nullopt},
#if !defined(_WIN32)  // a Windows command line is UTF-16: invalid UTF-8 never reaches the program
      {{"set", "Paths\\Movie", "\xff"}, "", 2, "xmlsettings: the value is not valid UTF-8\n", std::nullopt},
#endif
      {{"set", "Paths\\Movie", "--stdin"}, "two\nlines\n", 2,
       "xmlsettings: cannot store \"two\\nlines\" at \\Paths\\Movie unchanged: " + kWhiteSpaceRule,
       std::nullopt},
      {{"set", "Paths\\Movie", "x", "--stdin"}, "", 2,
       "xmlsettings: set takes a VALUE or --stdin, not both\n", std::nullopt},
      {{"get", "Paths\\Movie", "--stdin"}, "", 2, "xmlsettings: --stdin belongs to set\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // Written anew for each row, so that a value stored by one row cannot pass for the result of
    // the next, and refused rows can be compared with kTyped.
    WriteFileBytes(file, kTyped);
    std::vector<std::string> args{XMLSETTINGS_PATH, "App"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testsupport::RunOptions options;
    // Set for every row, also for those whose command should not read it: the row with "--" has to
    // store "-" although "ignored" is waiting.
    options.input = c.input;
    const auto result = testsupport::RunProcess(XMLSETTINGS_PATH, args, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args.back();
    EXPECT_EQ(result.err, c.err);
    // Tests whether a value is expected at all, not whether it is empty. The row with empty input
    // expects "", so it goes on to the get below, which must print just a line break.
    if (!c.value) {
      EXPECT_EQ(ReadFileBytes(file), kTyped);
      continue;
    }
    // A second process reads the value back, so it must have reached the file and survived the
    // store's own parsing. The argument list is the row's path behind get: for the "77" row,
    // Window\Width.
    const auto got = testsupport::RunProcess(XMLSETTINGS_PATH, {XMLSETTINGS_PATH, "App", "get", c.args[1]});
    EXPECT_EQ(got.out, *c.value + "\n") << c.args.back();
  }
}

// An application name is a file name of its own: anything that would make the store use a
// different file is refused before a file is touched.
TEST_F(XmlSettingsCommandTest, ApplicationNameMustBeAPlainName) {
  // The names cover both separators, the colon of a drive or stream, and the two folder names that
  // are no file. Each is turned into a std::string, so that it can be joined into the message
  // below.
  for (const std::string app : {"../App", "sub/App", "a\\App", "C:App", "..", "."}) {
    // Uses set because it would create a missing file: had a name been accepted, something would
    // be left on disk.
    const auto result = testsupport::RunProcess(XMLSETTINGS_PATH, {XMLSETTINGS_PATH, app, "set", "V", "1"});
    EXPECT_EQ(result.exit_code, 2) << app;
    EXPECT_EQ(result.err, "xmlsettings: the application name \"" + app +
                              "\" is not a plain name (no \"/\", \"\\\" or \":\", not \".\" or \"..\")\n");
  }
  // Has to come before the set below, which does create a folder. "../App" would have landed
  // directly in ConfigHome(), one level above the usual folder, so looking at ConfigHome() itself
  // catches that too.
  EXPECT_TRUE(std::filesystem::is_empty(ConfigHome()));  // no file, no folder made
  const auto result = testsupport::RunProcess(XMLSETTINGS_PATH, {XMLSETTINGS_PATH, "My App.v2", "set", "V", "1"});
  EXPECT_EQ(result.exit_code, 0);
  // The name is used as it is and ".xml" is added behind it: the space is kept, and ".v2" is not
  // taken for an extension to replace.
  EXPECT_TRUE(std::filesystem::exists(ConfigHome() + "/Nortwick/My App.v2.xml"));
}

}  // namespace
