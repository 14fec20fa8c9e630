// AddRecordToVantrelServerXml run as a separate process, with XDG_CONFIG_DIRS pointed at a
// temporary folder: exit codes, exact output, and the configuration file's bytes.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/file_util.h"
#include "support/other_account.h"
#include "support/run_process.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

// Expected on standard output, not standard error, when the tool gets fewer than two arguments.
const std::string kUsage =
    "Usage:\n"
    "\tAddRecordToVantrelServerXml APP_NAME APP_PATH\n"
    "Example:\n"
    "\tAddRecordToVantrelServerXml \"Halvane Screen Recorder\" "
    "\"C:\\Program Files(x86)\\Halvane\\Halvane Screen Recorder\"\n";

// What a first run with "Halvane Screen Recorder" and "/opt/halvane" writes.
const std::string kFirstRunFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<Application Name="Vantrel Server">
  <Program>
    <Configuration>
      <Value Name="Disable Vantrel" Type="Boolean">
        <Contents>false</Contents>
      </Value>
      <Key Name="Clients">
        <Key Name="Halvane Screen Recorder">
          <Value Name="Application Path" Type="String">
            <Contents>/opt/halvane</Contents>
          </Value>
          <Value Name="Autostart Vantrel Server" Type="Boolean">
            <Contents>true</Contents>
          </Value>
          <Value Name="Enable EMail Report" Type="Boolean">
            <Contents>false</Contents>
          </Value>
          <Value Name="Enable Logging" Type="Boolean">
            <Contents>true</Contents>
          </Value>
          <Value Name="Send Report Per Module" Type="Boolean">
            <Contents>false</Contents>
          </Value>
          <Value Name="Session Per Module" Type="Boolean">
            <Contents>false</Contents>
          </Value>
          <Value Name="Session Per Thread" Type="Boolean">
            <Contents>true</Contents>
          </Value>
        </Key>
      </Key>
    </Configuration>
  </Program>
</Application>
)";

// The value names of a newly made record, in the same order as in kFirstRunFile. A record updated
// in place keeps its own list instead, so comparing with this tells a fresh record from an old
// one.
const std::vector<std::string> kFreshRecordValues = {
    "Application Path",   "Autostart Vantrel Server", "Enable EMail Report", "Enable Logging",
    "Send Report Per Module", "Session Per Module",   "Session Per Thread"};

// A server file around the given children of the "Clients" key.
std::string ServerFile(const std::string& clients) {
  // The declaration with its line break is 39 bytes long. The encoding test cuts it off by that
  // number, so a change to this first line needs a change there too.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Application Name=\"Vantrel Server\"><Program>"
         "<Configuration><Key Name=\"Clients\">" +
         clients + "</Key></Configuration></Program></Application>\n";
}

// Name and path go into the XML unescaped, so callers pass text that is already valid there, such
// as "&amp;" for an ampersand. The record holds nothing but the path, which sets it apart from the
// seven values of a fresh one.
std::string Record(const std::string& name, const std::string& path) {
  return "<Key Name=\"" + name + "\"><Value Name=\"Application Path\" Type=\"String\"><Contents>" +
         path + "</Contents></Value></Key>";
}

// A saved record flattened to strings. Absent parts become markers in angle brackets rather than
// empty strings, so that something missing cannot pass for something empty.
struct ClientRecord {
  std::string name;                                         // "<absent>" without a Name
  std::vector<std::pair<std::string, std::string>> values;  // Name and Contents, in order
  // The first match wins, so a second value of the same name would go unnoticed here; ValueNames
  // shows it.
  std::string Value(const std::string& value_name) const {
    for (const auto& [n, contents] : values)
      if (n == value_name) return contents;
    return "<missing>";
  }
  std::vector<std::string> ValueNames() const {
    std::vector<std::string> names;
    for (const auto& value : values) names.push_back(value.first);
    return names;
  }
};

// Takes over a string that libxml2 allocated, as xmlGetProp and xmlNodeGetContent return it, and
// frees it after copying. xmlGetProp gives null for an attribute that is not there.
std::string Text(xmlChar* owned) {
  std::string text = owned == nullptr ? "<absent>" : reinterpret_cast<const char*>(owned);
  xmlFree(owned);
  return text;
}

// Finds the first direct child element with this tag and, if a name is given, this Name attribute.
// Indentation between elements is made of text nodes, which are skipped. A null parent gives null,
// so calls can be nested and a missing level anywhere in the chain comes out as null instead of a
// crash.
xmlNode* ChildElement(xmlNode* parent, const char* tag, const char* name = nullptr) {
  for (xmlNode* n = parent == nullptr ? nullptr : parent->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || !xmlStrEqual(n->name, BAD_CAST tag)) continue;
    if (name == nullptr || Text(xmlGetProp(n, BAD_CAST "Name")) == name) return n;
  }
  return nullptr;
}

// The records under "Clients" of a saved file, read independently of the tool's code.
std::vector<ClientRecord> ClientRecords(const std::string& file) {
  std::vector<ClientRecord> records;
  // Without the recover option libxml2 returns null for a document that is not well-formed. Its
  // messages are silenced because the check below prints the file's text itself.
  xmlDoc* doc = xmlReadMemory(file.data(), static_cast<int>(file.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // ASSERT_NE works only in functions that return void, so the failure is recorded with EXPECT_NE
  // and the return is written out.
  EXPECT_NE(doc, nullptr) << file;
  if (doc == nullptr) return records;
  xmlNode* clients = ChildElement(
      ChildElement(ChildElement(xmlDocGetRootElement(doc), "Program"), "Configuration"), "Key",
      "Clients");
  EXPECT_NE(clients, nullptr) << file;
  for (xmlNode* key = clients == nullptr ? nullptr : clients->children; key; key = key->next) {
    if (key->type != XML_ELEMENT_NODE) continue;
    // Every element under Clients counts as a record, whatever its tag, so a stray element from
    // the tool would show up in the names.
    ClientRecord record{Text(xmlGetProp(key, BAD_CAST "Name")), {}};
    for (xmlNode* value = key->children; value != nullptr; value = value->next) {
      if (value->type != XML_ELEMENT_NODE) continue;
      xmlNode* contents = ChildElement(value, "Contents");
      record.values.emplace_back(Text(xmlGetProp(value, BAD_CAST "Name")),
                                 contents ? Text(xmlNodeGetContent(contents)) : "<none>");
    }
    records.push_back(std::move(record));
  }
  xmlFreeDoc(doc);
  return records;
}

std::vector<std::string> Names(const std::vector<ClientRecord>& records) {
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.name);
  return names;
}

// Runs the tool as a child process and examines what it leaves below ConfigDirs(). The usual path
// through a test is to plant a file with WriteFileBytes, call Run or RunSaved, then compare the
// exit code, the output and either the raw bytes or the parsed records.
class RegtoolProcessTest : public testsupport::TempEnvTest {
 protected:
  // The one folder level that the tool makes itself. Its parent has to exist already, as the
  // ENOENT case further down shows.
  std::string ServerFolder() const { return ConfigDirs() + "/Vantrel"; }
  std::string ConfigPath() const { return ServerFolder() + "/Vantrel Server.xml"; }

  // The path is passed twice, as the program to start and as argv[0], so callers list just the
  // arguments proper. args is a copy, which leaves the caller's vector unchanged by the insertion.
  ProcessResult Run(std::vector<std::string> args, testsupport::RunOptions options = {}) {
    args.insert(args.begin(), REGTOOL_PATH);
    return testsupport::RunProcess(REGTOOL_PATH, args, options);
  }

  // Runs the tool and expects it to save without printing anything.
  void RunSaved(const std::string& name, const std::string& path) {
    ProcessResult result = Run({name, path});
    // The output is added to the failure message because the tool prints its error lines on
    // standard output.
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }

  std::vector<ClientRecord> SavedRecords() { return ClientRecords(ReadFileBytes(ConfigPath())); }
};

TEST_F(RegtoolProcessTest, FirstRunCreatesTheFolderAndTheDefaultFileWithOneRecord) {
  // If the folder were already there, the run would not show that the tool can create it.
  ASSERT_FALSE(fs::exists(ServerFolder()));
  RunSaved("Halvane Screen Recorder", "/opt/halvane");
  EXPECT_EQ(ReadFileBytes(ConfigPath()), kFirstRunFile);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(ServerFolder()), fs::directory_iterator()), 1);
}

TEST_F(RegtoolProcessTest, ArgumentsAfterTheSecondAreIgnored) {
  ProcessResult result = Run({"Halvane Screen Recorder", "/opt/halvane", "extra", "more"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(ConfigPath()), kFirstRunFile);
}

TEST_F(RegtoolProcessTest, FewerThanTwoArgumentsPrintTheUsageAndTouchNothing) {
  // No argument at all, then a name without a path. The count is checked before any work on disk,
  // so not even the folder appears.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"Only Name"}}) {
    SCOPED_TRACE(args.size());
    ProcessResult result = Run(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(ServerFolder()));
  }
}

// A known record is updated in place: just the text in the Contents of its Application Path
// changes. The setting edited by hand has to survive, and comparing whole files also shows that
// loading and saving again does not shift the indentation or put default values back.
TEST_F(RegtoolProcessTest, SecondRunChangesOnlyThePathAndKeepsHandMadeChanges) {
  RunSaved("Halvane Screen Recorder", "/opt/halvane");
  std::string edited = ReadFileBytes(ConfigPath());
  // "true" occurs in several values, so the search text starts at the Value tag to hit Enable
  // Logging alone. It includes the line break and twelve spaces of indentation, and the assertion
  // below stops the test if that layout ever changes.
  const std::string logging_on =
      "<Value Name=\"Enable Logging\" Type=\"Boolean\">\n            <Contents>true</Contents>";
  const size_t at = edited.find(logging_on);
  ASSERT_NE(at, std::string::npos);
  edited.replace(at, logging_on.size(),
                 "<Value Name=\"Enable Logging\" Type=\"Boolean\">\n            <Contents>false</Contents>");
  WriteFileBytes(ConfigPath(), edited);

  RunSaved("Halvane Screen Recorder", "/usr/local/halvane 2");

  std::string expected = edited;
  const std::string old_path = "<Contents>/opt/halvane</Contents>";
  expected.replace(expected.find(old_path), old_path.size(), "<Contents>/usr/local/halvane 2</Contents>");
  EXPECT_EQ(ReadFileBytes(ConfigPath()), expected);
}

// A record can be updated only if it has an Application Path with Contents. Otherwise it is
// dropped and a complete new one is appended, so App moves from before Other to after it. Its
// other settings are lost: in the first case Enable Logging goes from false back to the default
// true.
TEST_F(RegtoolProcessTest, RecordWithoutAPathToUpdateIsReplacedAtTheEnd) {
  struct Case {
    const char* label;
    std::string old_record;
  };
  const Case cases[] = {
      {"no Application Path value",
       "<Key Name=\"App\"><Value Name=\"Enable Logging\" Type=\"Boolean\"><Contents>false</Contents>"
       "</Value></Key>"},
      {"Application Path without Contents",
       "<Key Name=\"App\"><Value Name=\"Application Path\" Type=\"String\"/></Key>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(ConfigPath(), ServerFile(c.old_record + Record("Other", "/o")));
    RunSaved("App", "/opt/app");
    std::vector<ClientRecord> records = SavedRecords();
    ASSERT_EQ(Names(records), (std::vector<std::string>{"Other", "App"}));
    EXPECT_EQ(records[0].Value("Application Path"), "/o");
    EXPECT_EQ(records[1].ValueNames(), kFreshRecordValues);
    EXPECT_EQ(records[1].Value("Application Path"), "/opt/app");
    EXPECT_EQ(records[1].Value("Enable Logging"), "true");
  }
}

// Names are compared by exact case. "Halvane" does not match "halvane", so a new record is
// appended and the old path stays.
TEST_F(RegtoolProcessTest, NameDifferingInLetterCaseGetsItsOwnRecord) {
  WriteFileBytes(ConfigPath(), ServerFile(Record("halvane", "/old")));
  RunSaved("Halvane", "/new");
  std::vector<ClientRecord> records = SavedRecords();
  ASSERT_EQ(Names(records), (std::vector<std::string>{"halvane", "Halvane"}));
  EXPECT_EQ(records[0].Value("Application Path"), "/old");
  EXPECT_EQ(records[1].Value("Application Path"), "/new");
}

TEST_F(RegtoolProcessTest, SpecialCharactersAreStoredAndFoundAgainUnchanged) {
  // The rows cover XML markup, both kinds of quotes, signs with a meaning in replacement patterns
  // such as $& and \1, white space, UTF-8 sequences of two to four bytes, and text that looks like
  // a template placeholder. White space is the subtle one: a parser turns a plain \r\n into \n and
  // a plain tab in an attribute into a space, so these come back unchanged only if they are saved
  // as character references.
  const std::pair<std::string, std::string> cases[] = {
      {"Tom & Jerry", "/opt/a&b"},
      {"<Recorder>", "/opt/<dir>/x>y"},
      {"say \"cheese\"", "/opt/\"quoted\""},
      {"it's", "/opt/it's"},
      {"$HOME $1 $& ${x}", "$PATH/$$/\\1"},
      {"tab\there", "line\nbreak\r\nend"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "/opt/\xC3\xA9t\xC3\xA9"},
      {"__APPNAME__", "__APPNAME__"},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    // Each pair starts without a folder; a record left by the pair before would be a second name
    // in the list.
    fs::remove_all(ServerFolder());
    RunSaved(name, path);
    std::vector<ClientRecord> records = SavedRecords();
    ASSERT_EQ(Names(records), std::vector<std::string>{name});
    EXPECT_EQ(records[0].Value("Application Path"), path);
    // The stored name is found again: the second run updates the record in place.
    RunSaved(name, path + "2");
    // The path now ends in "2", which proves that the second run wrote something. With the same
    // path an untouched file would pass as well.
    records = SavedRecords();
    ASSERT_EQ(Names(records), std::vector<std::string>{name});
    EXPECT_EQ(records[0].Value("Application Path"), path + "2");
  }
}

// \xE9 opens a three-byte sequence that is never completed, and \xFF cannot occur in UTF-8 at all.
// Each becomes one U+FFFD, the bytes EF BF BD, and the run still succeeds.
TEST_F(RegtoolProcessTest, InvalidUtf8InArgumentsBecomesReplacementCharacters) {
  RunSaved("caf\xE9", "/opt/\xFF");
  std::vector<ClientRecord> records = SavedRecords();
  ASSERT_EQ(Names(records), std::vector<std::string>{"caf\xEF\xBF\xBD"});
  EXPECT_EQ(records[0].Value("Application Path"), "/opt/\xEF\xBF\xBD");
}

// The result shows that the name is already in the record when the path placeholder is replaced. A
// name of "__APPNAME__" stays as it is, which the special-character cases check.
TEST_F(RegtoolProcessTest, NameThatHoldsThePathPlaceholderReceivesThePath) {
  RunSaved("My __APPPATH__ App", "/opt/x");
  EXPECT_EQ(Names(SavedRecords()), std::vector<std::string>{"My /opt/x App"});
}

// A nameless key costs a printed line but is no failure: the exit code stays 0, the search goes on
// to the next key, and the key itself is kept in the saved file. RunSaved cannot be used here
// since it expects no output.
TEST_F(RegtoolProcessTest, KeyWithoutNameIsReportedAndPassedOver) {
  WriteFileBytes(ConfigPath(), ServerFile("<Key><Value Name=\"x\"/></Key>" + Record("Other", "/o")));
  ProcessResult result = Run({"App", "/opt/app"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "getNamedItem error 1\n");
  EXPECT_EQ(Names(SavedRecords()), (std::vector<std::string>{"<absent>", "Other", "App"}));
}

// The file holds é as the single byte E9, while the argument brings it as C3 A9. The record is
// found only if both are compared after decoding, and the new path has to be written back as E9.
// The expected bytes also show that a file on one line is indented when saved, and that an updated
// record gains no default values.
TEST_F(RegtoolProcessTest, DeclaredEncodingIsKept) {
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<Application><Program><Configuration><Key Name=\"Clients\">"
      "<Key Name=\"\xE9t\xE9\"><Value Name=\"Application Path\"><Contents>/old</Contents></Value>"
      "</Key></Key></Configuration></Program></Application>";
  WriteFileBytes(ConfigPath(), latin1);
  RunSaved("\xC3\xA9t\xC3\xA9", "/n\xC3\xA9w");
  EXPECT_EQ(ReadFileBytes(ConfigPath()),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<Application>\n  <Program>\n    <Configuration>\n      <Key Name=\"Clients\">\n"
            "        <Key Name=\"\xE9t\xE9\">\n          <Value Name=\"Application Path\">\n"
            "            <Contents>/n\xE9w</Contents>\n          </Value>\n        </Key>\n"
            "      </Key>\n    </Configuration>\n  </Program>\n</Application>\n");
}

// What the tool writes is read back before it replaces the file: an encoding that cannot carry
// the document gives a UTF-8 file that says so, never an unreadable one.
TEST_F(RegtoolProcessTest, EncodingThatCannotCarryTheDocumentIsWrittenAsUtf8) {
  struct Case {
    const char* encoding;
    const char* declared_after;
  };
  const Case cases[] = {
      {"UTF-7", "UTF-8"},   // written, but read back as something else
      {"HZ", "UTF-8"},      // the writer fails halfway
      {"LATIN1", "LATIN1"}, // carries everything, with character references
      {"US-ASCII", "US-ASCII"},
  };
  // The euro sign and the emoji exist in neither Latin-1 nor ASCII, so those two files can carry
  // them only as character references, such as &#8364; for the euro sign.
  const std::string name = "caf\xC3\xA9 \xE2\x82\xAC";
  const std::string path = "/opt/\xF0\x9F\x98\x80";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    // substr(39) removes ServerFile's own declaration so that one with the case's encoding can
    // take its place. The rest of the file is plain ASCII.
    WriteFileBytes(ConfigPath(), "<?xml version=\"1.0\" encoding=\"" + std::string(c.encoding) +
                                     "\"?>\n" + ServerFile(Record("Other", "/o")).substr(39));
    ProcessResult result = Run({name, path});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    const std::string saved = ReadFileBytes(ConfigPath());
    // A search backwards from position 0 can match only at the very start, so a result of 0 means
    // that the file begins with this declaration.
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"" + std::string(c.declared_after) +
                              "\"?>\n",
                          0),
              0u)
        << saved.substr(0, 60);
    std::vector<ClientRecord> records = ClientRecords(saved);
    ASSERT_EQ(Names(records), (std::vector<std::string>{"Other", name}));
    EXPECT_EQ(records[1].Value("Application Path"), path);
  }
}

// A file libxml2 stops reading early (its 10,000,000-byte text limit) is not taken for the whole
// file: the tool refuses it, and libxml2's own message stays off standard error.
TEST_F(RegtoolProcessTest, TextPastTheParserLimitIsRefusedQuietly) {
  std::string huge;
  // Each round adds 1001 characters once decoded, 1000 letters and one ampersand, so 10001 rounds
  // give 10,011,001, just past the limit. The file stays far below the 64 MiB of the size test
  // further down, so it is parsing that fails, with 6, and not reading, with 5.
  for (int i = 0; i < 10001; ++i) huge += std::string(1000, 'a') + "&amp;";
  const std::string file = ServerFile(Record("Other", huge));
  WriteFileBytes(ConfigPath(), file);
  ProcessResult result = Run({"App", "/p"});
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_EQ(result.out, "loadXML error\n");
  EXPECT_EQ(result.err, "");
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of ten million bytes.
  EXPECT_TRUE(ReadFileBytes(ConfigPath()) == file);
}

// Every failure prints its line, exits with its code and leaves the file's bytes as they were.
TEST_F(RegtoolProcessTest, FailuresLeaveTheFileAsItWas) {
  struct Case {
    const char* label;
    std::string file;
    std::string name;
    std::string path;
    // The code names the step that failed: 1 usage, 2 making the folder, 4 opening, 5 reading, 6
    // parsing, 9 finding a node, 10 saving, 13 building the record.
    int exit_code;
    std::string out;
  };
  const std::string with_record = ServerFile(Record("App", "/old"));
  // Tags and names are matched by exact case, so <program>, <configuration> and the key "clients"
  // count as missing. The last two rows use control characters that XML 1.0 forbids even as
  // references. They print the same line as a broken file, so just the exit code, 13 against 6,
  // tells a bad argument from a bad file.
  const Case cases[] = {
      {"empty file", "", "App", "/p", 6, "loadXML error\n"},
      {"not well-formed", "<Application><Program>", "App", "/p", 6, "loadXML error\n"},
      {"no Program", "<Application><program><Configuration/></program></Application>", "App",
       "/p", 9, "Program node is null\n"},
      {"no Configuration", "<Application><Program><configuration/></Program></Application>",
       "App", "/p", 9, "Configuration node is null\n"},
      {"no Clients key",
       "<Application><Program><Configuration><Key Name=\"clients\"/><Key/></Configuration>"
       "</Program></Application>",
       "App", "/p", 9, "getNamedItem error 1\nKey Clients node is null\n"},
      {"a name XML cannot hold", with_record, "bell\a", "/p", 13, "loadXML error\n"},
      {"a path XML cannot hold, for a known record", with_record, "App", "/p\x01", 13,
       "loadXML error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(ConfigPath(), c.file);
    ProcessResult result = Run({c.name, c.path});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFileBytes(ConfigPath()), c.file);
  }
}

// The exit code is 2 in both cases and errno appears in the printed line. It is decimal here,
// while the save errors print it in hexadecimal: ENOTDIR is 20 here and 14 there.
TEST_F(RegtoolProcessTest, ServerFolderThatCannotBeCreatedExitsWithErrno) {
  WriteFileBytes(PathIn("plain"), "a file where a folder should be");
  const std::pair<std::string, std::string> cases[] = {
      {PathIn("plain/xdg"), "CreateDirectory error 20\n"},  // ENOTDIR
      {PathIn("missing"), "CreateDirectory error 2\n"},     // ENOENT: only one level is made
  };
  for (const auto& [base, out] : cases) {
    SCOPED_TRACE(base);
    testsupport::RunOptions options;
    options.env["XDG_CONFIG_DIRS"] = base;
    ProcessResult result = Run({"App", "/p"}, options);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, out);
  }
  EXPECT_EQ(ReadFileBytes(PathIn("plain")), "a file where a folder should be");
  EXPECT_FALSE(fs::exists(PathIn("missing")));
}

TEST_F(RegtoolProcessTest, FolderInPlaceOfTheFileCannotBeOpened) {
  // This makes the server folder too, so the tool gets past that step and fails at opening.
  fs::create_directories(ConfigPath());
  ProcessResult result = Run({"App", "/p"});
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.out, "_wfopen_s error\n");
  EXPECT_TRUE(fs::is_empty(ConfigPath()));
}

TEST_F(RegtoolProcessTest, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const std::string old_file = ServerFile(Record("Other", "/o"));
  WriteFileBytes(ConfigPath(), old_file);
  // Writing past the old file's size fails with EFBIG halfway through the new file.
  std::vector<std::string> args = {FILE_SIZE_LIMIT_RUNNER_PATH, std::to_string(old_file.size()),
                                   REGTOOL_PATH, "App", "/opt/app"};
  // args[0] is the runner's own name. The runner drops it and the byte count and starts the tool
  // with the rest. Its own failures exit with 125 or 127, so they cannot be mistaken for the 10
  // expected here.
  ProcessResult result = testsupport::RunProcess(FILE_SIZE_LIMIT_RUNNER_PATH, args);
  EXPECT_EQ(result.exit_code, 10);
  // 1b is 27 in hexadecimal, which is EFBIG.
  EXPECT_EQ(result.out, "save error 1b\n");
  EXPECT_EQ(ReadFileBytes(ConfigPath()), old_file);
  // A default directory_iterator marks the end, so the distance is the number of entries. A
  // temporary file left behind would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(ServerFolder()), fs::directory_iterator()), 1);
}

// A plain file at the folder's name passes the folder step and the opening step without an error,
// unlike a missing parent, and is reported only when the tool saves.
TEST_F(RegtoolProcessTest, FileInPlaceOfTheServerFolderFailsTheSave) {
  WriteFileBytes(ServerFolder(), "not a folder");
  ProcessResult result = Run({"App", "/p"});
  EXPECT_EQ(result.exit_code, 10);
  EXPECT_EQ(result.out, "save error 14\n");  // ENOTDIR
  EXPECT_EQ(ReadFileBytes(ServerFolder()), "not a folder");
}

// lstat describes a link itself and not its target. The result includes the file type bits, so a
// link, a FIFO and a folder all differ; callers that want just permissions mask it with 07777. 0
// means that nothing could be examined.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Things another account can leave at the configuration file's name in a server folder that
// it may write (one made by an older version under umask 000, or made by that account).
class RegtoolPlacementTest : public RegtoolProcessTest {
 protected:
  void SetUp() override {
    RegtoolProcessTest::SetUp();
    // GTEST_SKIP returns from SetUp, so none of the folders below are prepared and the test body
    // does not run.
    if (std::string why = testsupport::WhyNoOtherAccount(); !why.empty()) GTEST_SKIP() << why;
    testsupport::OpenPathForOthers(ConfigDirs());
    // The folder is made ahead of the tool, which would give it mode 0755 and so keep the other
    // account out. With 01777 everyone may add entries, while the sticky bit stops accounts from
    // removing each other's.
    fs::create_directories(ServerFolder());
    ::chmod(ServerFolder().c_str(), 01777);
    // A file and a folder only root may reach.
    fs::create_directories(PathIn("root-only"));
    ::chmod(PathIn("root-only").c_str(), 0700);
    // The tests compare this text afterwards; any write through a planted link would change it.
    WriteFileBytes(Secret(), "secret\n");
  }

  std::string Secret() const { return PathIn("root-only/secret"); }

  // Runs the tool as the other account.
  ProcessResult RunAsOther(const std::string& name, const std::string& path) {
    // AsOtherAccount returns the whole command line, so the program to start is taken from its
    // first element and not assumed to be the tool.
    std::vector<std::string> argv =
        testsupport::AsOtherAccount({REGTOOL_PATH, name, path});
    return testsupport::RunProcess(argv[0], argv);
  }
};

// Each entry has to be refused at the opening step with exit code 4. That the run ends at all is
// part of the check: a plain open of a FIFO without a writer would block, and reading /dev/zero
// has no end.
TEST_F(RegtoolPlacementTest, WhatAnotherAccountPlantedIsNeitherWrittenNorWaitedFor) {
  struct Case {
    const char* label;
    std::function<void(const std::string&)> plant;  // at the file's name, as the other account
  };
  const std::string secret = Secret();
  const std::string missing = PathIn("root-only/new");
  // Returns a function that plants a link to the given target. The target is captured by value
  // because the argument may be a temporary that is gone when plant is called. lchown changes the
  // owner of the link; chown would follow it and hand the root-only file to the other account.
  auto other_link = [](const std::string& to) {
    return [to](const std::string& at) {
      fs::create_symlink(to, at);
      ASSERT_EQ(::lchown(at.c_str(), testsupport::kOtherUid, testsupport::kOtherGid), 0);
    };
  };
  const Case cases[] = {
      {"link to a root-only file", other_link(secret)},
      {"link to a missing file in a root-only folder", other_link(missing)},
      {"link to /dev/zero", other_link("/dev/zero")},
      {"FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
      {"root's own link to /dev/zero", [](const std::string& at) {
         // There is no lchown here, so refusing this link cannot rest on a foreign owner; what it
         // leads to has to be refused too.
         fs::create_symlink("/dev/zero", at);
       }},
      {"folder", [](const std::string& at) { fs::create_directories(at); }},
  };
  // Sticky, or as an older version left it under umask 000.
  for (const mode_t folder_mode : {mode_t{01777}, mode_t{0777}}) {
    // Six entries in two folder modes give twelve runs. Linux can itself refuse to follow another
    // account's link in a sticky folder that everyone may write, so the 0777 round shows that the
    // tool does not depend on that.
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (folder_mode == 01777 ? ", sticky" : ", 0777"));
      ::chmod(ServerFolder().c_str(), folder_mode);
      // remove_all deletes a link and not its target, and it also handles the folder that the last
      // case leaves.
      fs::remove_all(ConfigPath());
      c.plant(ConfigPath());
      const mode_t planted = ModeOf(ConfigPath());
      ProcessResult result = Run({"App", "/opt/app"});
      EXPECT_EQ(result.exit_code, 4);
      EXPECT_EQ(result.out, "_wfopen_s error\n");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(ModeOf(ConfigPath()), planted);  // still what was planted
      EXPECT_EQ(ReadFileBytes(secret), "secret\n");
      // symlink_status does not follow links, so even a dangling link at this name would count as
      // something created.
      EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
      EXPECT_EQ(std::distance(fs::directory_iterator(ServerFolder()), fs::directory_iterator()), 1);
    }
  }
}

TEST_F(RegtoolPlacementTest, AFolderLinkOfAnotherAccountIsNotFollowed) {
  // SetUp made a real folder here, which has to go before the link can take its name. The target
  // is an existing empty folder, so following the link would leave a visible file in it.
  fs::remove_all(ServerFolder());
  fs::create_directories(PathIn("root-only/etc"));
  fs::create_symlink(PathIn("root-only/etc"), ServerFolder());
  ASSERT_EQ(::lchown(ServerFolder().c_str(), testsupport::kOtherUid, testsupport::kOtherGid), 0);
  ProcessResult result = Run({"App", "/opt/app"});
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.out, "_wfopen_s error\n");
  EXPECT_TRUE(fs::is_empty(PathIn("root-only/etc")));
}

// Unlike a link, a regular file is accepted as input even when another account owns it: Other is
// kept and App is added after it.
TEST_F(RegtoolPlacementTest, AFileOfAnotherAccountIsReplacedNotWrittenThrough) {
  WriteFileBytes(ConfigPath(), ServerFile(Record("Other", "/o")));
  ASSERT_EQ(::chown(ConfigPath().c_str(), testsupport::kOtherUid, testsupport::kOtherGid), 0);
  RunSaved("App", "/opt/app");
  EXPECT_EQ(Names(SavedRecords()), (std::vector<std::string>{"Other", "App"}));
}

// The other account running the tool meets root's files: it reads them where it may and never
// changes them.
TEST_F(RegtoolPlacementTest, AsAnotherAccountRootsFilesStayUnchanged) {
  fs::create_symlink(Secret(), ConfigPath());
  ProcessResult result = RunAsOther("App", "/opt/app");
  EXPECT_EQ(result.exit_code, 4);  // root's link is followed, to a file it cannot open
  EXPECT_EQ(result.out, "_wfopen_s error\n");
  EXPECT_EQ(ReadFileBytes(Secret()), "secret\n");

  // This removes the link, not the secret file behind it.
  fs::remove(ConfigPath());
  const std::string roots = ServerFile(Record("Other", "/o"));
  WriteFileBytes(ConfigPath(), roots);
  ::chmod(ConfigPath().c_str(), 0644);
  // Mode 0644 lets the other account read the file, so this run gets through opening and parsing
  // and is stopped at the save, with 10 where the link gave 4.
  result = RunAsOther("App", "/opt/app");
  EXPECT_EQ(result.exit_code, 10);
  EXPECT_EQ(result.out, "save error d\n");  // EACCES
  EXPECT_EQ(ReadFileBytes(ConfigPath()), roots);

  // In a folder it may write, its new file is its own, readable by all.
  fs::remove(ConfigPath());
  result = RunAsOther("App", "/opt/app");
  EXPECT_EQ(result.exit_code, 0) << result.out;
  struct stat st {};
  ASSERT_EQ(::stat(ConfigPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testsupport::kOtherUid);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(RegtoolProcessTest, FolderAndFileGetTheirModesWhateverTheUmask) {
  // After -c and the script, the shell takes the next word as $0 and the rest as $@, so exec
  // starts the tool with App and /opt/app. The umask of 000 removes no permission bits, so the
  // modes 0755 and 0644 expected below have to come from the tool itself.
  std::vector<std::string> argv = {"/bin/sh", "-c", "umask 000; exec \"$0\" \"$@\"",
                                   REGTOOL_PATH, "App", "/opt/app"};
  ProcessResult result = testsupport::RunProcess(argv[0], argv);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(ModeOf(ServerFolder()) & 07777, 0755u);
  EXPECT_EQ(ModeOf(ConfigPath()) & 07777, 0644u);
}

TEST_F(RegtoolProcessTest, OversizedFileIsNotRead) {
  WriteFileBytes(ConfigPath(), "");
  // This is 67,108,865 bytes, one more than 64 MiB, and as a hole it takes hardly any disk space.
  // Exit code 5 shows that the size is refused at the reading step; zero bytes handed to the
  // parser would give 6.
  fs::resize_file(ConfigPath(), (uint64_t{64} << 20) + 1);  // sparse
  ProcessResult result = Run({"App", "/opt/app"});
  EXPECT_EQ(result.exit_code, 5);
  EXPECT_EQ(result.out, "fread error\n");
  EXPECT_EQ(fs::file_size(ConfigPath()), (uint64_t{64} << 20) + 1);
}

TEST_F(RegtoolProcessTest, StaleTemporaryFilesOfAKilledRunAreReclaimed) {
  WriteFileBytes(ConfigPath(), ServerFile(Record("Other", "/o")));
  // One entry at the end means that this leftover is gone and that the run's own temporary file
  // did not stay either.
  WriteFileBytes(ServerFolder() + "/.Vantrel Server.xml.tmp123456", "half a file");
  RunSaved("App", "/opt/app");
  EXPECT_EQ(std::distance(fs::directory_iterator(ServerFolder()), fs::directory_iterator()), 1);
}

}  // namespace
