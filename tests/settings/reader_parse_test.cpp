// Reading the text of settings files: how each "Value" becomes a typed value, the texts of
// elements and attributes, metadata, and which documents are rejected as a whole.
#include "settings/xml_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/text_helpers.h"
#include "settings/value_text.h"
#include "store_fixture.h"

namespace {

using namespace xmlsettings;
using storetest::SettingsFile;
using Items = std::vector<std::u16string>;

// The tree a settings text gives, or null when the text is rejected.
std::unique_ptr<TXMLKey> ReadTree(const std::string& bytes) {
  // Null stands for a rejected text and nothing else: an accepted document without a configuration
  // still gives a tree, an empty one. The application and program names are dropped, so tests that
  // need them call ParseSettingsXml themselves.
  std::optional<ParsedSettingsFile> parsed = ParseSettingsXml(bytes);
  if (!parsed) return nullptr;
  return std::move(parsed->configuration);
}

// Marks rows whose element must produce no value at all. It has to differ from the types in the
// table: if None were 0, the row that expects a None value would be checked for absence instead.
constexpr auto kNotCreated = static_cast<TXMLValueType>(0);

// Without a declared type, or with an empty one, the content decides. 42 is an Integer, but
// 5000000000 does not fit 32 bits and becomes a Float, not an Int64. "cafe" consists of hex digits
// and becomes Binary, while "hello" stays a String. Empty content gives a Binary of no bytes, so
// an untyped text that happens to be empty does not come back as a String.
TEST(ReaderParseTest, ValueTypeAndContent) {
  struct Case {
    const char* what;
    // The element name Value is matched in any case, Contents just as spelt. The first Contents
    // supplies the content, even after a Metadata element; without one the element's own text is
    // used. Text inside other child elements, comments and processing instructions is left out, so
    // a<b>x</b>c reads "ac". Runs of white space fold to one space and the ends are trimmed unless
    // that same element says xml:space="preserve"; a setting on Value does not reach its Contents.
    std::string value_element;  // a "Value" named v
    TXMLValueType type;         // kNotCreated: no value
    // This is the value written anew, not the content repeated. Binary "a1b" comes back as "a1b0",
    // because the odd digit fills half of a last byte. The MultiString x;y comes back with its
    // items quoted. In 'a','b the second item has no closing quote, so its opening one belongs to
    // the item and the result is 'a',''b'.
    std::u16string file_text;   // GetAsString of the value
  };
  // A declared type holds even when the content does not fit it, and the value then takes a
  // fallback: Integer "12x" and Float "1,5" give 0, a date with slashes gives 1.01.1900, and
  // Binary "a1g2" gives no bytes at all, not the digits before the g. For booleans "1" and "on"
  // read as false. Type names that are not known do not all behave alike: "strange" makes a
  // String, while "Unknown" and "int" make no value.
  const Case cases[] = {
      // Declared types and their readings.
      {"bool Yes", R"(<Value Name="v" Type="bool"><Contents>Yes</Contents></Value>)", TXMLValueType::Boolean, u"true"},
      {"bool 1", R"(<Value Name="v" Type="bool"><Contents>1</Contents></Value>)", TXMLValueType::Boolean, u"false"},
      {"bool on", R"(<Value Name="v" Type="Boolean"><Contents>on</Contents></Value>)", TXMLValueType::Boolean, u"false"},
      {"Integer 12x", R"(<Value Name="v" Type="Integer"><Contents>12x</Contents></Value>)", TXMLValueType::Integer, u"0"},
      {"Integer with spaces", R"(<Value Name="v" Type="Integer"><Contents> -42 </Contents></Value>)", TXMLValueType::Integer, u"-42"},
      {"Integral is Integer", R"(<Value Name="v" Type="Integral"><Contents>7</Contents></Value>)", TXMLValueType::Integer, u"7"},
      {"Int64", R"(<Value Name="v" Type="INT64"><Contents>9223372036854775807</Contents></Value>)", TXMLValueType::Int64, u"9223372036854775807"},
      {"Float not accepted", R"(<Value Name="v" Type="Float"><Contents>1,5</Contents></Value>)", TXMLValueType::Float, u"0"},
      {"DateTime", R"(<Value Name="v" Type="DateTime"><Contents>1.2.2016 14:05</Contents></Value>)", TXMLValueType::DateTime, u" 1.02.2016 14:05"},
      {"DateTime not accepted", R"(<Value Name="v" Type="DateTime"><Contents>1/2/2016</Contents></Value>)", TXMLValueType::DateTime, u" 1.01.1900"},
      // White space inside: folded for a date, rejected in a number, a word or hex digits.
      {"DateTime parted by a tab", "<Value Name=\"v\" Type=\"DateTime\"><Contents> 1.2.2016\t \n14:05 </Contents></Value>", TXMLValueType::DateTime, u" 1.02.2016 14:05"},
      {"Integer with a tab inside", "<Value Name=\"v\" Type=\"Integer\"><Contents>\t4\t2\n</Contents></Value>", TXMLValueType::Integer, u"0"},
      {"Float with spaces inside", R"(<Value Name="v" Type="Float"><Contents> 1  .5 </Contents></Value>)", TXMLValueType::Float, u"0"},
      {"bool with a space inside", R"(<Value Name="v" Type="Boolean"><Contents> t rue </Contents></Value>)", TXMLValueType::Boolean, u"false"},
      {"Binary with a line break inside", "<Value Name=\"v\" Type=\"Binary\"><Contents>\n  a1\n  b2\n</Contents></Value>", TXMLValueType::Binary, u""},
      {"strange is String", R"(<Value Name="v" Type="strange"><Contents>42</Contents></Value>)", TXMLValueType::String, u"42"},
      {"None whatever the content", R"(<Value Name="v" Type="None"><Contents>42</Contents></Value>)", TXMLValueType::None, u"None"},
      {"Unknown is skipped", R"(<Value Name="v" Type="Unknown"><Contents>42</Contents></Value>)", kNotCreated, u""},
      {"int alone is no type", R"(<Value Name="v" Type="int"><Contents>42</Contents></Value>)", kNotCreated, u""},
      {"Binary a1b", R"(<Value Name="v" Type="Binary"><Contents>a1b</Contents></Value>)", TXMLValueType::Binary, u"a1b0"},
      {"Binary upper case", R"(<Value Name="v" Type="Binary"><Contents>A1</Contents></Value>)", TXMLValueType::Binary, u"a1"},
      {"Binary a1g2", R"(<Value Name="v" Type="Binary"><Contents>a1g2</Contents></Value>)", TXMLValueType::Binary, u""},
      // MultiString.
      {"MultiString empty", R"(<Value Name="v" Type="MultiString"><Contents></Contents></Value>)", TXMLValueType::MultiString, u""},
      {"MultiString quoted items",
       R"(<Value Name="v" Type="MultiString"><Contents>&quot;a&quot;,&quot;&quot;,&quot;b&quot;</Contents></Value>)",
       TXMLValueType::MultiString, u"\"a\",\"\",\"b\""},
      {"MultiString delimiter", R"(<Value Name="v" Type="MultiString" Delimiter=";"><Contents>x;y</Contents></Value>)",
       TXMLValueType::MultiString, u"\"x\";\"y\""},
      {"MultiString quote character", R"(<Value Name="v" Type="MultiString" QuoteChar="'"><Contents>'a','b</Contents></Value>)",
       TXMLValueType::MultiString, u"'a',''b'"},
      {"MultiString space delimiter trimmed to the comma",
       R"(<Value Name="v" Type="MultiString" Delimiter=" "><Contents>x y,z</Contents></Value>)",
       TXMLValueType::MultiString, u"\"x y\",\"z\""},
      // No type: inferred from the content.
      {"untyped true", R"(<Value Name="v"><Contents>true</Contents></Value>)", TXMLValueType::Boolean, u"true"},
      {"untyped NO", R"(<Value Name="v" Type=""><Contents>NO</Contents></Value>)", TXMLValueType::Boolean, u"false"},
      {"untyped 42", R"(<Value Name="v"><Contents>42</Contents></Value>)", TXMLValueType::Integer, u"42"},
      {"untyped 1.5", R"(<Value Name="v"><Contents>1.5</Contents></Value>)", TXMLValueType::Float, u"1.5"},
      {"untyped 5000000000", R"(<Value Name="v"><Contents>5000000000</Contents></Value>)", TXMLValueType::Float, u"5000000000"},
      {"untyped date", R"(<Value Name="v"><Contents>1.2.2016</Contents></Value>)", TXMLValueType::DateTime, u" 1.02.2016"},
      {"untyped cafe", R"(<Value Name="v"><Contents>cafe</Contents></Value>)", TXMLValueType::Binary, u"cafe"},
      {"untyped hello", R"(<Value Name="v"><Contents>hello</Contents></Value>)", TXMLValueType::String, u"hello"},
      {"untyped empty", R"(<Value Name="v"><Contents/></Value>)", TXMLValueType::Binary, u""},
      {"untyped no contents at all", R"(<Value Name="v"/>)", TXMLValueType::Binary, u""},
      // Where the content comes from.
      {"VALUE element", R"(<VALUE Name="v" Type="String"><Contents>x</Contents></VALUE>)", TXMLValueType::String, u"x"},
      {"value element, own text", R"(<value Name="v" Type="String">own</value>)", TXMLValueType::String, u"own"},
      {"contents is not Contents", R"(<Value Name="v" Type="String">own<contents>c</contents></Value>)", TXMLValueType::String, u"own"},
      {"Contents wins over the own text", R"(<Value Name="v" Type="String">own<Contents>c</Contents>more</Value>)", TXMLValueType::String, u"c"},
      {"first Contents", R"(<Value Name="v" Type="String"><Contents>1</Contents><Contents>2</Contents></Value>)", TXMLValueType::String, u"1"},
      {"Contents after Metadata", R"(<Value Name="v" Type="String"><Metadata>m</Metadata><Contents>c</Contents></Value>)", TXMLValueType::String, u"c"},
      {"text of child elements left out", R"(<Value Name="v" Type="String"><Contents>a<b>x</b>c<!-- n --><?p i?></Contents></Value>)", TXMLValueType::String, u"ac"},
      {"prefixed Value is not a value", R"(<p:Value xmlns:p="urn:x" Name="v" Type="String">x</p:Value>)", kNotCreated, u""},
      {"prefixed Name is not the name", R"(<Value xmlns:p="urn:x" p:Name="w" Name="v" Type="String">x</Value>)", TXMLValueType::String, u"x"},
      // Texts.
      {"white space folded and trimmed", "<Value Name=\"v\" Type=\"String\"><Contents> \t a  \r\n b \n</Contents></Value>",
       TXMLValueType::String, u"a b"},
      {"xml:space preserve", "<Value Name=\"v\" Type=\"String\"><Contents xml:space=\"preserve\"> a  \n b </Contents></Value>",
       TXMLValueType::String, u" a  \n b "},
      {"xml:space acts on its own element only",
       "<Value Name=\"v\" Type=\"String\" xml:space=\"preserve\"><Contents> a  b </Contents></Value>",
       TXMLValueType::String, u"a b"},
      {"xml:space default", "<Value Name=\"v\" Type=\"String\"><Contents xml:space=\"default\"> a  b </Contents></Value>",
       TXMLValueType::String, u"a b"},
      {"CR LF read as LF", "<Value Name=\"v\" Type=\"String\"><Contents xml:space=\"preserve\">a\r\nb\rc</Contents></Value>",
       TXMLValueType::String, u"a\nb\nc"},
      {"references", R"(<Value Name="v" Type="String"><Contents>&lt;a&gt; &amp; &apos;&quot; &#65;&#x42;</Contents></Value>)",
       TXMLValueType::String, u"<a> & '\" AB"},
      {"CDATA counts as text", R"(<Value Name="v" Type="String"><Contents>a<![CDATA[<b> & ]]>c</Contents></Value>)",
       TXMLValueType::String, u"a<b> & c"},
      {"attribute texts trimmed", "<Value Name=\" \tv\n \" Type=\" String \"><Contents>x</Contents></Value>", TXMLValueType::String, u"x"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure. It matters because the ASSERT checks below return from the whole
    // test, so the rows after a failing one are not run.
    SCOPED_TRACE(c.what);
    std::unique_ptr<TXMLKey> root = ReadTree(SettingsFile(c.value_element));
    ASSERT_NE(root, nullptr);
    const TXMLValue* value = root->FindValue(u"v");
    // Counts the root's values instead of testing the lookup, so a value created under another
    // name would fail the row too. The continue skips the checks that need a value.
    if (c.type == kNotCreated) {
      EXPECT_EQ(root->GetValueCount(), 0);
      continue;
    }
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetType(), c.type);
    EXPECT_EQ(value->GetAsString(), c.file_text);
    // Reading a value is not a change to it, so it must not look as if it needed saving.
    EXPECT_FALSE(value->Modified());
  }
}

// Checks the stored data directly. GetAsString writes the digits in the same order as they are
// read, so a text comparison would pass with either order of the half bytes.
TEST(ReaderParseTest, ByteOrderOfBinaryAndItemsOfMultiString) {
  std::unique_ptr<TXMLKey> root = ReadTree(SettingsFile(
      R"(<Value Name="cafe"><Contents>cafe</Contents></Value>)"
      R"(<Value Name="a1b" Type="Binary"><Contents>a1b</Contents></Value>)"
      R"(<Value Name="m" Type="MultiString"><Contents>&quot;a&quot;,&quot;&quot;,&quot;b&quot;</Contents></Value>)"
      R"(<Value Name="unquoted" Type="MultiString"><Contents>"a,b"</Contents></Value>)"));
  ASSERT_NE(root, nullptr);
  // The first digit of a pair is the low half of the byte: "ca" gives 0xAC and "fe" gives 0xEF.
  EXPECT_EQ(root->FindValue(u"cafe")->GetRawBytes(), (std::vector<uint8_t>{0xAC, 0xEF}));
  // "a1" gives 0x1A. The single "b" left over becomes the low half of one more byte whose high
  // half is zero, 0x0B.
  EXPECT_EQ(root->FindValue(u"a1b")->GetRawBytes(), (std::vector<uint8_t>{0x1A, 0x0B}));
  EXPECT_EQ(root->FindValue(u"m")->GetAsMultiString(), (Items{u"a", u"", u"b"}));
  // The comma parts the items even between quotes. That leaves "a and b", each with a quote at one
  // end, and a quote without its partner stays part of the item.
  EXPECT_EQ(root->FindValue(u"unquoted")->GetAsMultiString(), (Items{u"\"a", u"b\""}));
}

TEST(ReaderParseTest, KeysNamesAndLaterElementsWin) {
  // Puts doubles at each level: two keys K and two values v, where the later one wins, and two
  // Configuration and two Program elements, where the first one wins. The spellings KEY and key
  // are there because key elements are matched in any case.
  std::optional<ParsedSettingsFile> parsed = ParseSettingsXml(
      "<Application Name=\" My App \"><Program Name=\"P\"><Configuration>"
      "<Key Name=\"K\"><Value Name=\"first\">1</Value><Key Name=\"Sub\"/></Key>"
      "<KEY Name=\"K\"><Value Name=\"second\">2</Value></KEY>"
      "<Value Name=\"v\">1</Value><Value Name=\"v\">two</Value>"
      "<Value Name=\"\">empty name</Value>"
      "<Other><Value Name=\"hidden\">1</Value></Other>"
      "<key Name=\"A\"><Key Name=\"B\"><Value Name=\"Size\" Type=\"Integer\">5</Value></Key></key>"
      "</Configuration><Configuration><Value Name=\"late\">1</Value></Configuration></Program>"
      "<Program Name=\"Second\"/></Application>");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->application_name, u"My App");
  EXPECT_EQ(parsed->program_name, u"P");
  const TXMLKey& root = *parsed->configuration;

  // K and A. The Other element is no key, and what lies inside it is skipped with it, so "hidden"
  // must not turn up in the root either.
  ASSERT_EQ(root.GetKeyCount(), 2);
  const TXMLKey* k = root.FindKey(u"K");
  ASSERT_NE(k, nullptr);
  // The second K replaces the first as a whole: they are not merged, so both the value and the
  // subkey of the first are gone.
  EXPECT_EQ(k->FindValue(u"first"), nullptr);
  EXPECT_EQ(k->FindKey(u"Sub"), nullptr);
  ASSERT_NE(k->FindValue(u"second"), nullptr);
  EXPECT_EQ(root.FindValue(u"v")->GetAsString(), u"two");
  // An empty name is a name like any other: the value is kept and can be looked up by it.
  EXPECT_EQ(root.FindValue(u"")->GetAsString(), u"empty name");
  EXPECT_EQ(root.FindValue(u"hidden"), nullptr);
  // The second Configuration is not read at all, unlike a second Key or Value of one name.
  EXPECT_EQ(root.FindValue(u"late"), nullptr);
  // A path starts with a backslash and leaves the root's own name out.
  EXPECT_EQ(root.FindKey(u"A")->FindKey(u"B")->FindValue(u"Size")->GetPath(), u"\\A\\B\\Size");
}

TEST(ReaderParseTest, NoProgramOrNoConfigurationReadsNothing) {
  // The lower-case "program" is not taken for the program element, although key and value elements
  // may be written in any case. The document is well formed, so it is accepted with what was
  // found: the application's name, an empty program name and an empty tree.
  std::optional<ParsedSettingsFile> no_program = ParseSettingsXml("<Application Name=\"a\"><program Name=\"p\"/></Application>");
  ASSERT_TRUE(no_program.has_value());
  EXPECT_EQ(no_program->application_name, u"a");
  EXPECT_EQ(no_program->program_name, u"");
  EXPECT_EQ(no_program->configuration->GetValueCount(), 0);

  // A Value directly under Program is outside a Configuration and is ignored. The program's name
  // is still read, and the missing name of the application comes back as empty text.
  std::optional<ParsedSettingsFile> no_configuration =
      ParseSettingsXml("<Application><Program Name=\"p\"><Value Name=\"v\">1</Value></Program></Application>");
  ASSERT_TRUE(no_configuration.has_value());
  EXPECT_EQ(no_configuration->application_name, u"");
  EXPECT_EQ(no_configuration->program_name, u"p");
  EXPECT_EQ(no_configuration->configuration->GetValueCount(), 0);
}

TEST(ReaderParseTest, Metadata) {
  std::unique_ptr<TXMLKey> root = ReadTree(SettingsFile(
      R"(<Value Name="v" Type="Integer"><Contents>5</Contents>)"
      R"(<Metadata>note<Unit scale="2">ms</Unit> more <Unit scale="3" base=" 10 ">s</Unit><Range/></Metadata>)"
      R"(<Metadata>ignored</Metadata></Value>)"
      R"(<Value Name="empty" Type="Integer"><Contents>5</Contents><Metadata/></Value>)"
      R"(<Value Name="skipped" Type="Unknown"><Metadata>lost</Metadata></Value>)"));
  ASSERT_NE(root, nullptr);

  const TXMLMetadata& block = root->FindValue(u"v")->GetMetadata();
  // The block's own text comes in pieces, "note" and " more ", with the Unit elements between them
  // left out. Joined, folded and trimmed they give "note more". The value's second Metadata
  // element adds nothing.
  EXPECT_EQ(block.GetText(), u"note more");
  // Unit and Range: the two Unit elements share one entry, which collects the attributes of both.
  ASSERT_EQ(block.GetMetaAttributeCount(), 2);
  const TXMLMetaAttribute* unit = block.FindMetaAttribute(u"Unit");
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->GetText(), u"s");  // a later element of one name replaces the text...
  ASSERT_EQ(unit->GetAttributeCount(), 2);
  EXPECT_EQ(unit->Attributes().at(u"scale"), u"2");  // ...and an attribute keeps its first text
  EXPECT_EQ(unit->Attributes().at(u"base"), u"10");
  const TXMLMetaAttribute* range = block.FindMetaAttribute(u"Range");
  // Range has neither text nor attributes and still makes an entry, so its presence can be told
  // from its absence.
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->GetText(), u"");

  const TXMLMetadata& empty = root->FindValue(u"empty")->GetMetadata();
  // An empty Metadata element is accepted and reads as a block with no text and no entries.
  EXPECT_EQ(empty.GetText(), u"");
  EXPECT_EQ(empty.GetMetaAttributeCount(), 0);
  // No value is made for this type, so the metadata inside has nothing to belong to and goes with
  // it; it must not end up on a neighbour.
  EXPECT_EQ(root->FindValue(u"skipped"), nullptr);
}

// A block read just like the one before it is made from that one's texts: each value still gets
// a block of its own, also when the block it repeats went with an entry replaced since, and a
// block that differs only in how its white space is read is not a repeat.
TEST(ReaderParseTest, ValuesWithTheSameMetadataGetBlocksOfTheirOwn) {
  const std::string block = R"(<Metadata>note <Unit scale="2"> ms </Unit></Metadata>)";
  // Builds one Integer value around the given metadata. The values differ in name alone, so their
  // blocks follow one another as repeats.
  const auto value = [](const char* name, const std::string& metadata) {
    return "<Value Name=\"" + std::string(name) + "\" Type=\"Integer\"><Contents>1</Contents>" + metadata + "</Value>";
  };
  // The order matters. "first" is read with the block, then the second key B replaces the one that
  // holds it, and x repeats the block right after that. Texts reused for x must therefore not
  // depend on the value they were first read into, which is gone by then. y repeats the block
  // while x still exists, and "kept" has the same characters but keeps its white space.
  std::unique_ptr<TXMLKey> root = ReadTree(SettingsFile(
      "<Key Name=\"A\"><Key Name=\"B\">" + value("first", block) + "</Key><Key Name=\"B\"/></Key>" +
      value("x", block) + value("y", block) +
      value("kept", R"(<Metadata xml:space="preserve">note <Unit scale="2"> ms </Unit></Metadata>)")));
  ASSERT_NE(root, nullptr);
  // Confirms that the replacement took place. If the first B were still there, x would repeat a
  // block that is alive and the harder case would go untested.
  EXPECT_EQ(root->FindKey(u"A")->FindKey(u"B")->GetValueCount(), 0);

  TXMLMetadata& x = root->FindValue(u"x")->GetMetadata();
  TXMLMetadata& y = root->FindValue(u"y")->GetMetadata();
  // Both blocks must read in full, attributes included, whichever of them was made from repeated
  // texts.
  for (const TXMLMetadata* read : {&x, &y}) {
    EXPECT_EQ(read->GetText(), u"note");
    ASSERT_EQ(read->GetMetaAttributeCount(), 1);
    EXPECT_EQ(read->GetMetaAttributeName(0), u"Unit");
    EXPECT_EQ(read->GetMetaAttributeText(0), u"ms");
    EXPECT_EQ(read->GetMetaAttribute(0)->Attributes(), (XMLAttributes{{u"scale", u"2"}}));
  }
  // The space at the end shows that this block was read by its own white space rule. Taken for a
  // repeat, it would read "note".
  EXPECT_EQ(root->FindValue(u"kept")->GetMetadata().GetText(), u"note ");

  // Changes x in each part a block has: the text of an entry, its attributes and the block's own
  // text. If the two values shared any of these, the change would show in y below.
  x.SetMetaAttributeText(u"Unit", u"s");
  x.AddMetaAttributeValue(u"Unit", u"base", u"10");
  x.SetText(u"changed");
  EXPECT_EQ(y.GetText(), u"note");
  EXPECT_EQ(y.GetMetaAttributeText(0), u"ms");
  EXPECT_EQ(y.GetMetaAttribute(0)->GetAttributeCount(), 1);
}

// The document starts at the first "<?" when nothing before it is markup, and what lies ahead is
// dropped: a byte-order mark, white space, stray bytes, even a "<" that opens no tag. Once an
// element or a comment comes first, a later "<?" is part of the document and must not cut off its
// beginning.
TEST(ReaderParseTest, DecodingAndFraming) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string text;  // the String value v
  };
  // Holds no declaration, so each row decides what stands before the root. The text of the row
  // goes between this and the closing tags in the next constant.
  const std::string value = R"(<Application><Program><Configuration><Value Name="v" Type="String">)";
  const std::string end = "</Value></Configuration></Program></Application>";
  // The bytes are read as UTF-8 whatever the declaration says: under ISO-8859-1 the pair C3 A9
  // would be two characters, but one is expected. An invalid byte becomes U+FFFD and the text goes
  // on. In the row with "b\xC3" the unfinished sequence stands right before a tag, and the "<"
  // after it must not be swallowed with it.
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + value + "x" + end, u"x"},
      {"ISO-8859-1 declared, UTF-8 read",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + value + "caf\xC3\xA9" + end, u"caf\u00E9"},
      {"UTF-16 declared, UTF-8 read", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + value + "\xE2\x82\xAC" + end, u"\u20AC"},
      {"no declaration", value + "x" + end, u"x"},
      {"byte-order mark, no declaration", "\xEF\xBB\xBF" + value + "x" + end, u"x"},
      {"anything before the first <?", "garbage\x01\xFF<?xml version=\"1.0\"?>" + value + "x" + end, u"x"},
      {"processing instruction first", "<?app data?>" + value + "x" + end, u"x"},
      {"invalid UTF-8 replaced", value + "a\xFF" "b\xC3" + end, u"a\uFFFDb\uFFFD"},
      {"comments and white space after the root",
       "<?xml version=\"1.0\"?>" + value + "x" + end + "\n<!-- c -->\n<?pi?>\n", u"x"},
      {"document type declaration ignored", "<?xml version=\"1.0\"?><!DOCTYPE Application>" + value + "x" + end, u"x"},
      {"white space before the declaration", " \r\n\t<?xml version=\"1.0\"?>" + value + "x" + end, u"x"},
      {"junk and a byte-order mark before the declaration",
       "junk > \xEF\xBB\xBF<?xml version=\"1.0\"?>" + value + "x" + end, u"x"},
      {"stray < in the junk before the declaration", "a < b <<?xml version=\"1.0\"?>" + value + "x" + end, u"x"},
      // A "<?" after markup is not a declaration: the document starts at its first byte.
      {"processing instruction inside, no declaration",
       R"(<Application><Program><?app data?><Configuration><Value Name="v" Type="String">)" "x" + end, u"x"},
      {"<? in a comment before the root", "<!-- see <?xml?> -->" + value + "x" + end, u"x"},
      {"<? in a comment, byte-order mark first", "\xEF\xBB\xBF<!-- <? -->" + value + "x" + end, u"x"},
      {"processing instruction in the value's text", value + "x<?pi y?>" + end, u"x"},
      {"supplementary character", value + "\xF0\x9F\x98\x80" + end, u"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TXMLKey> root = ReadTree(c.bytes);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->FindValue(u"v"), nullptr);
    EXPECT_EQ(root->FindValue(u"v")->GetAsString(), c.text);
  }
}

TEST(ReaderParseTest, MalformedDocumentsAreRejectedWhole) {
  // A good value placed before the fault in most rows. A reader that returned what it had read so
  // far would hand this one out, but the whole document has to be refused.
  const std::string ok_value = "<Value Name=\"ok\">1</Value>";
  struct Case {
    const char* what;
    // Rows with a zero byte build their strings with an explicit length, because a plain literal
    // would end at the first zero. The UTF-16 row passes 10 for the same reason: two bytes of mark
    // and four characters of two bytes each.
    std::string bytes;
  };
  std::string deep;
  // The 300 keys are opened and closed in balance, so depth is the one thing wrong with them. They
  // pass the limit of 256 without counting the elements around them.
  for (int i = 0; i < 300; ++i) deep += "<Key Name=\"k\">";
  for (int i = 0; i < 300; ++i) deep += "</Key>";
  // The substr(38) calls take off the declaration that SettingsFile puts first, which is 38 bytes
  // long, so that a row can put its own declaration or other markup there. If the fixture's
  // declaration changes length, the cut falls elsewhere and these rows fail to parse for a reason
  // other than the one they name.
  const Case cases[] = {
      {"empty file", ""},
      {"no root element", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n"},
      {"syntax error", SettingsFile(ok_value + "<Value Name=\"v\">1</Valeu>")},
      {"unclosed root", "<Application><Program><Configuration>" + ok_value},
      {"second root element", SettingsFile(ok_value) + "<Application/>"},
      {"text after the root", SettingsFile(ok_value) + "junk"},
      {"U+0001 in text", SettingsFile(ok_value + "<Value Name=\"v\">a\x01</Value>")},
      {"U+001F in text", SettingsFile(ok_value + "<Value Name=\"v\">a\x1F</Value>")},
      {"U+000B in an attribute", SettingsFile(ok_value + "<Value Name=\"v\x0B\">1</Value>")},
      {"U+000C as a character reference", SettingsFile(ok_value + "<Value Name=\"v\">&#12;</Value>")},
      {"U+0000 after the root", SettingsFile(ok_value) + std::string(1, '\0')},
      {"U+0000 in text", SettingsFile(ok_value + "<Value Name=\"v\">a" + std::string(1, '\0') + "</Value>")},
      {"U+FFFE", SettingsFile(ok_value + "<Value Name=\"v\">\xEF\xBF\xBE</Value>")},
      {"UTF-16 file", std::string("\xFF\xFE<\0A\0/\0>\0", 10)},
      {"duplicate attribute", SettingsFile(ok_value + "<Value Name=\"v\" Name=\"w\">1</Value>")},
      {"undeclared entity", SettingsFile(ok_value + "<Value Name=\"v\">&nbsp;</Value>")},
      {"entity declared in the document is not expanded",
       SettingsFile(ok_value + "<Value Name=\"v\">&e;</Value>", "<!DOCTYPE Application [<!ENTITY e \"expanded\">]>")},
      {"external entity is not read",
       SettingsFile(ok_value + "<Value Name=\"v\">&e;</Value>",
                    "<!DOCTYPE Application [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>")},
      {"entity in an attribute",
       SettingsFile(ok_value + "<Value Name=\"&e;\">1</Value>", "<!DOCTYPE Application [<!ENTITY e \"x\">]>")},
      {"unsupported version", "<?xml version=\"2.0\"?>" + SettingsFile(ok_value).substr(38)},
      // Markup before the first "<?": the document starts there, and a declaration later on
      // is an error (the first "<?" once decided where the text began).
      {"declaration after markup", "<Application/>\n<?xml version=\"1.0\"?>" + SettingsFile(ok_value).substr(38)},
      {"nesting deeper than 256", SettingsFile(ok_value + deep)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ParseSettingsXml(c.bytes).has_value());
  }
}

TEST(ReaderParseTest, EntityExpansionBombIsRejectedWithoutExpanding) {
  // a0 is ten characters long and each further entity refers ten times to the one before it.
  // Expanded, a1 would have 100 characters and a30 would have 10 to the power of 31, so a reader
  // that expanded them could not finish. The test ending at all is part of what it shows.
  std::string doctype = "<!DOCTYPE Application [<!ENTITY a0 \"0123456789\">";
  for (int i = 1; i <= 30; ++i) {
    doctype += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doctype += "&a" + std::to_string(i - 1) + ";";
    doctype += "\">";
  }
  doctype += "]>";
  // The reference is tried in an element's text and then in an attribute, since a parser handles
  // entities in these two places separately.
  EXPECT_FALSE(ParseSettingsXml(SettingsFile("<Value Name=\"v\">&a30;</Value>", doctype)).has_value());
  EXPECT_FALSE(ParseSettingsXml(SettingsFile("<Value Name=\"&a30;\">1</Value>", doctype)).has_value());
  // Declared but not used: the document loads.
  EXPECT_TRUE(ParseSettingsXml(SettingsFile("<Value Name=\"v\">1</Value>", doctype)).has_value());
}

TEST(ReaderParseTest, ExternalDtdIsNotReadAndItsEntitiesAreDropped) {
  // With an external DTD named, an undeclared entity may be declared there; the DTD is never
  // read, so the reference contributes nothing.
  std::unique_ptr<TXMLKey> root =
      ReadTree(SettingsFile("<Value Name=\"v\" Type=\"String\">a&e;b</Value>",
                            "<!DOCTYPE Application SYSTEM \"http://example.invalid/settings.dtd\">"));
  // Accepted, whereas an undeclared entity in a document without a DTD is one of the malformed
  // rows above. Naming an external DTD is what makes the difference.
  ASSERT_NE(root, nullptr);
  // The text on both sides of the reference is kept and joined without a gap or a replacement
  // character.
  EXPECT_EQ(root->FindValue(u"v")->GetAsString(), u"ab");
}

}  // namespace
