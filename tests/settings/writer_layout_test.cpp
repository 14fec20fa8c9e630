// The settings file writer, byte for byte: golden files, the layout rules and what it does with
// text that XML cannot carry. Every file written here must also satisfy libxml2.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "settings/text_helpers.h"
#include "settings/xml_tree.h"
#include "settings/xml_writer.h"
#include "support/file_util.h"
#include "writer_xml_check.h"

namespace xmlsettings {
namespace {

// Builds small key trees in memory, turns them into XML with WriteSettingsXml and compares the
// bytes with golden files or with lines spelled out in the test. Most tests pass their tree
// through Write, which adds the checks common to all files, and then through ConfigurationBody,
// which cuts away the lines around the tree. Two table helpers, String and List, make the
// functions that fill a root, while ValueLines and its two wrappers build the text expected from
// it. No tree is shared: a test or table case starts from its own NewRoot. The streaming test
// calls the writer directly, because it looks at the pieces as well as the joined text.
std::string Golden(const std::string& name) {
  return testsupport::ReadFileBytes(std::string(WRITER_GOLDEN_DIR) + "/" + name);
}

// Writes the tree and checks what every file must be: readable by libxml2, "<?xml" first (no
// byte-order mark), "</Application>" last (no line end), no CR anywhere.
std::string Write(const TXMLKey& root, std::u16string_view application = u"",
                  std::u16string_view program = u"") {
  // The checks below are EXPECTs, so a file that fails one is still returned and the caller's own
  // comparison is reported too.
  std::string file = WriteSettingsXml(root, application, program);
  EXPECT_EQ(writertest::LibxmlComplaints(file), "");
  EXPECT_EQ(file.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
  EXPECT_TRUE(file.ends_with("\n</Application>"));
  EXPECT_EQ(file.find('\r'), std::string::npos);
  return file;
}

// The lines between <Configuration> and </Configuration>, without the line end of the last.
std::string ConfigurationBody(const std::string& file) {
  const std::string open = "    <Configuration>\n";
  const std::string close = "\n    </Configuration>";
  // Both marks include a line end, so a self-closed <Configuration/> matches neither. That case,
  // like a damaged file, gives the fixed text below, which fails a comparison readably instead of
  // letting substr work from npos.
  auto begin = file.find(open);
  auto end = file.rfind(close);
  if (begin == std::string::npos || end == std::string::npos) return "(no Configuration body)";
  begin += open.size();
  return file.substr(begin, end - begin);
}

// The key is constructed directly in the caller's variable, so it is neither copied nor moved on
// the way out.
TXMLKey NewRoot() { return TXMLKey(std::u16string(kRootKeyName)); }

// Keys and values are added out of their written order on purpose: Files is added after Title but
// comes before it in the file.
TEST(WriterLayoutTest, ExampleTreeGivesTheGoldenFile) {
  TXMLKey root = NewRoot();
  root.AddValue(u"Count", int32_t{5});
  root.AddKey(u"Empty");
  TXMLKey* sub = root.AddKey(u"Sub");
  sub->AddValue(u"Title", u"A & B");
  sub->AddValue(u"Files", std::vector<std::u16string>{u"x", u"y"}, u'"', u',');

  std::string file = Write(root);

  EXPECT_EQ(file, Golden("example.xml"));
  // Four opening lines, three for Count, one for the empty key, eight for Sub with its two values,
  // and two closing lines make 18. The nineteenth line, </Application>, has no line end.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 18);
}

// Gives one tree a value of each kind the writer formats, plus metadata with text only, with items
// only, and with both. The application name holds angle brackets so that escaping in the outer
// attributes is covered as well.
TEST(WriterLayoutTest, EveryTypeAndMetadataGiveTheGoldenFile) {
  TXMLKey root = NewRoot();
  root.AddValue(u"a", int32_t{-42});
  root.AddValue(u"B");
  root.AddValue(u"Bool", true);
  TXMLDateTime date;
  date.Day = 1;
  date.Month = 2;
  date.Year = 2016;
  date.Hour = 14;
  date.Minute = 5;
  root.AddValue(u"Date", date);
  root.AddValue(u"Float", 1.5);
  root.AddValue(u"Hex", std::vector<uint8_t>{0x3A, 0x01, 0xFF});
  root.AddValue(u"Int64", int64_t{INT64_MIN});
  TXMLKey* key = root.AddKey(u"K");
  key->AddKey(u"Z");
  key->AddValue(u"Empty", u"");
  key->AddValue(u"List", std::vector<std::u16string>{u"a b", u""}, u'\'', u';');
  TXMLMetadata& meta = key->AddValue(u"Meta", u"v")->GetMetadata();
  meta.SetText(u"note");
  meta.SetMetaAttributeText(u"Unit", u"ms");
  // An attribute value made of one quotation mark would end the attribute early if it were written
  // unescaped.
  meta.AddMetaAttributeValue(u"Unit", u"x", u"\"");
  meta.AddMetaAttributeValue(u"Unit", u"scale", u"2");
  meta.AddMetaAttributeValue(u"Flag", u"on", u"1");
  meta.SetMetaAttributeText(u"Skipped", u"");  // empty text, no attributes: not written
  key->AddValue(u"OnlyItems", false)->GetMetadata().SetMetaAttributeText(u"Unit", u"s");
  key->AddValue(u"OnlyText", int32_t{0})->GetMetadata().SetText(u"just text");

  std::string file = Write(root, u"App <1>", u"Prog");
  EXPECT_EQ(file, Golden("every_type.xml"));

  SettingsXmlShape shape;
  // The same tree is written a second time only to fill the shape, so total_bytes can be held
  // against the file from the first call.
  WriteSettingsXml(root, u"App <1>", u"Prog", &shape);
  EXPECT_EQ(shape.deepest_level, 7);  // Application, Program, Configuration, K, Value, Metadata, Unit
  // Lengths are measured after escaping: four &apos; of 6 bytes, "a b" and one semicolon make 28,
  // although the list text itself has only 8 characters.
  EXPECT_EQ(shape.longest_text, std::string("&apos;a b&apos;;&apos;&apos;").size());
  // Only names taken from metadata count here: the fixed element name Configuration is longer, and
  // so is the value name OnlyItems, which is written as an attribute's value. Skipped is longer
  // too, but is not written.
  EXPECT_EQ(shape.longest_name, std::string("scale").size());
  EXPECT_EQ(shape.total_bytes, file.size());
}

TEST(WriterLayoutTest, EmptyTreeIsSixLinesWithSelfClosedConfiguration) {
  TXMLKey root = NewRoot();
  EXPECT_EQ(Write(root, u"A", u"P"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Application Name=\"A\">\n"
            "  <Program Name=\"P\">\n"
            "    <Configuration/>\n"
            "  </Program>\n"
            "</Application>");
}

// One root value per case, checked as the lines of its <Value> element.
struct ValueCase {
  const char* label;
  // Receives a fresh root. The helpers below name their value "v", which the expected lines rely
  // on.
  std::function<void(TXMLKey&)> fill;
  std::string expected;  // the Configuration body
};

// The indents of 6 and 8 spaces fit a value directly under Configuration. Contents must be passed
// as they appear in the file, already escaped and folded. There is no line end after the last
// line, matching ConfigurationBody, so a caller joining two values adds "\n" itself.
std::string ValueLines(const std::string& attributes, const std::string& contents) {
  return "      <Value " + attributes + ">\n        <Contents>" + contents +
         "</Contents>\n      </Value>";
}
std::string StringLines(const std::string& contents) {
  return ValueLines("Name=\"v\" Type=\"String\"", contents);
}
// Takes the delimiter first and the quote character second, the order of the attributes in the
// file; List and AddValue take them the other way round. Both are given in written form, so a
// quotation mark is passed as &quot;.
std::string ListLines(const std::string& delimiter, const std::string& quote,
                      const std::string& contents) {
  return ValueLines("Name=\"v\" Type=\"MultiString\" Delimiter=\"" + delimiter + "\" QuoteChar=\"" +
                        quote + "\"",
                    contents);
}
std::function<void(TXMLKey&)> String(std::u16string text) {
  // The text is captured by value because the function runs later, in the test's loop. Being a
  // u16string, it can also carry code unit 0.
  return [text](TXMLKey& root) { root.AddValue(u"v", text); };
}
std::function<void(TXMLKey&)> List(std::vector<std::u16string> items, char16_t quote = u'"',
                                   char16_t delimiter = u',') {
  return [=](TXMLKey& root) { root.AddValue(u"v", items, quote, delimiter); };
}

const char kFffd[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

TEST(WriterLayoutTest, ValueCases) {
  const std::string r = kFffd;
  // Folding applies to the joined list text, not item by item. Items a and b with a space as quote
  // and a tab as delimiter join to space, a, space, tab, space, b, space; the middle run of three
  // becomes one space, giving " a b ". Replacement goes unit by unit: with code 0 in both roles,
  // the quote, delimiter and quote between a and b give three U+FFFD. In the split surrogate case
  // the quotes and delimiter keep the halves apart, so each is replaced separately.
  const ValueCase cases[] = {
      {"upper-case B before lower-case a",
       [](TXMLKey& root) {
         // Added in the opposite order to the one expected: names sort by code unit, and B (0x42)
         // comes before a (0x61).
         root.AddValue(u"a", int32_t{1});
         root.AddValue(u"B", int32_t{2});
       },
       ValueLines("Name=\"B\" Type=\"Integer\"", "2") + "\n" +
           ValueLines("Name=\"a\" Type=\"Integer\"", "1")},
      {"values before keys",
       [](TXMLKey& root) {
         // The key is added first and its name also sorts before z, yet the value must still be
         // written ahead of it.
         root.AddKey(u"A")->AddValue(u"in", u"x");
         root.AddValue(u"z", u"y");
       },
       ValueLines("Name=\"z\" Type=\"String\"", "y") +
           "\n      <Key Name=\"A\">\n"
           "        <Value Name=\"in\" Type=\"String\">\n"
           "          <Contents>x</Contents>\n"
           "        </Value>\n"
           "      </Key>"},
      {"sub-key named like the root keeps its Name",
       [](TXMLKey& root) { root.AddKey(std::u16string(kRootKeyName)); },
       "      <Key Name=\"$$$Root$$$\"/>"},
      {"empty string", String(u""), StringLines("")},
      {"two spaces", String(u"x  y"), StringLines("x y")},
      {"line break", String(u"x\r\ny"), StringLines("x y")},
      {"runs at both ends kept as one space", String(u" \t lead\n\n"), StringLines(" lead ")},
      {"only whitespace", String(u"\r\n\t "), StringLines(" ")},
      {"markup escaped", String(u"<a href='x'>"), StringLines("&lt;a href=&apos;x&apos;&gt;")},
      {"ampersand and quotation mark", String(u"&amp; \"q\""),
       StringLines("&amp;amp; &quot;q&quot;")},
      {"non-ASCII characters", String(u"\u00e9\u20ac\U0001F600"),
       StringLines("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
      {"code unit 0 does not end the file", String(std::u16string(u"a\0b", 3)),
       StringLines("a" + r + "b")},
      {"control characters XML forbids", String(u"\x01\x08\x0B\x0C\x0E\x1F|"),
       StringLines(r + r + r + r + r + r + "|")},
      {"unpaired surrogates", String(std::u16string{u'a', 0xD800, u'b', 0xDC00, 0xD83D}),
       StringLines("a" + r + "b" + r + r)},
      {"U+FFFE and U+FFFF", String(std::u16string{0xFFFE, 0xFFFF}), StringLines(r + r)},
      {"name with a forbidden character",
       [](TXMLKey& root) { root.AddValue(std::u16string(u"n\x01"), int32_t{1}); },
       ValueLines("Name=\"n" + r + "\" Type=\"Integer\"", "1")},
      {"one item holding the delimiter", List({u"a,b"}), ListLines(",", "&quot;", "&quot;a,b&quot;")},
      {"no items", List({}), ListLines(",", "&quot;", "")},
      {"one empty item", List({u""}), ListLines(",", "&quot;", "&quot;&quot;")},
      {"space delimiter", List({u"a", u"b"}, u'"', u' '),
       ListLines(" ", "&quot;", "&quot;a&quot; &quot;b&quot;")},
      {"whitespace run across items", List({u"a", u"b"}, u' ', u'\t'),
       ListLines(" ", " ", " a b ")},
      {"code-0 delimiter and quote character", List({u"a", u"b"}, u'\0', u'\0'),
       ListLines(r, r, r + "a" + r + r + r + "b" + r)},
      {"surrogate pair split across items stays unpaired",
       List({std::u16string(1, char16_t{0xD83D}), std::u16string(1, char16_t{0xDE00})}, u'q', u','),
       ListLines(",", "q", "q" + r + "q,q" + r + "q")},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.label);
    TXMLKey root = NewRoot();
    c.fill(root);
    EXPECT_EQ(ConfigurationBody(Write(root)), c.expected);
  }
}

// The writer formats some types itself; its contents must be GetAsString's text.
TEST(WriterLayoutTest, ContentsAreTheFileTextFormOfEveryType) {
  // Covers the extremes of the numeric types and dates outside the calendar, where formatting by
  // hand is most likely to part from GetAsString.
  TXMLKey root = NewRoot();
  root.AddValue(u"none");
  root.AddValue(u"bool", false);
  root.AddValue(u"int-min", int32_t{INT32_MIN});
  root.AddValue(u"int-max", int32_t{INT32_MAX});
  root.AddValue(u"int64-max", int64_t{INT64_MAX});
  root.AddValue(u"float-big", 1e20);
  root.AddValue(u"float-small", 0.000123456789012);
  root.AddValue(u"float-negative", -2.5);
  TXMLDateTime date;
  date.Day = 31;
  date.Month = 12;
  date.Year = 1999;
  date.Second = 7;
  root.AddValue(u"date", date);
  TXMLDateTime odd;  // out of every range: still the same text
  odd.Day = -3;
  odd.Month = 123;
  odd.Year = -45;
  odd.Hour = 7;
  odd.Minute = -1;
  root.AddValue(u"date-odd", odd);
  TXMLDateTime midnight;
  midnight.Day = 1;
  midnight.Month = 2;
  midnight.Year = 16;
  root.AddValue(u"date-midnight", midnight);
  root.AddValue(u"float-infinite", -std::numeric_limits<double>::infinity());
  // The smallest positive double.
  root.AddValue(u"float-tiny", 5e-324);
  root.AddValue(u"binary", std::vector<uint8_t>{0x00, 0x12, 0xAB, 0xFF});
  root.AddValue(u"binary-empty", std::vector<uint8_t>{});

  std::string body = ConfigurationBody(Write(root));
  for (const auto& [name, value] : root.Values()) {
    SCOPED_TRACE(WideToAnsi(name));
    // The text is compared without escaping or folding, so values added to this test need a text
    // form that has no markup characters and no runs of white space.
    std::string expected = "<Contents>" + WideToAnsi(value->GetAsString()) + "</Contents>";
    EXPECT_NE(body.find(expected), std::string::npos) << body;
  }
}

TEST(WriterLayoutTest, MetaAttributesThatCannotBeElementsAreLeftOut) {
  TXMLKey root = NewRoot();
  TXMLMetadata& meta = root.AddValue(u"v", int32_t{1})->GetMetadata();
  // In turn: no name at all, a leading digit, a colon, a space, a leading hyphen, a markup
  // character, and U+00D7, which lies in a gap between the letter ranges XML allows in names.
  for (const char16_t* bad : {u"", u"1x", u"a:b", u"a b", u"-x", u"x<", u"\u00d7"}) {
    meta.SetMetaAttributeText(bad, u"dropped");
  }
  meta.SetMetaAttributeText(std::u16string{u'x', 0xD800}, u"dropped");
  // Hyphen, digit and full stop are allowed after the first character, and U+10000 checks that a
  // surrogate pair is judged as one character.
  meta.SetMetaAttributeText(u"_ok-1.\u00e9\U00010000", u"kept");
  // These attributes are dropped one by one without taking the element with them; the good one
  // added next keeps ok in the file.
  for (const char16_t* bad : {u"xmlns", u"p:q", u"9", u""}) {
    meta.AddMetaAttributeValue(u"ok", bad, u"dropped");
  }
  meta.AddMetaAttributeValue(u"ok", u"good", u"1");
  // Once its only attribute is dropped, this item has neither text nor attributes, so the element
  // itself must go. The writer therefore has to judge the attributes before it opens the element.
  meta.AddMetaAttributeValue(u"only-bad-attributes", u"xmlns", u"urn:x");

  EXPECT_EQ(ConfigurationBody(Write(root)),
            "      <Value Name=\"v\" Type=\"Integer\">\n"
            "        <Contents>1</Contents>\n"
            "        <Metadata>\n"
            "          <_ok-1.\xC3\xA9\xF0\x90\x80\x80>kept</_ok-1.\xC3\xA9\xF0\x90\x80\x80>\n"
            "          <ok good=\"1\"/>\n"
            "        </Metadata>\n"
            "      </Value>");
}

// Both items are left out, one for having no content and one for its name, and then the
// surrounding <Metadata> must not appear either: the value looks as if it had no metadata.
TEST(WriterLayoutTest, MetadataWithNothingWritableGivesNoElement) {
  TXMLKey root = NewRoot();
  TXMLMetadata& meta = root.AddValue(u"v", int32_t{1})->GetMetadata();
  meta.SetMetaAttributeText(u"Empty", u"");
  meta.SetMetaAttributeText(u"1bad", u"text");
  EXPECT_EQ(ConfigurationBody(Write(root)), ValueLines("Name=\"v\" Type=\"Integer\"", "1"));
}

TEST(WriterLayoutTest, StreamedPiecesMakeTheSameFile) {
  TXMLKey root = NewRoot();
  // At more than 100 bytes a value this makes over 2 MB, many times the 256 KiB allowed for one
  // piece.
  for (int i = 0; i < 20000; ++i) {
    std::string name = "v" + std::to_string(i);
    // The name is plain ASCII, so widening it char by char is a correct conversion.
    root.AddValue(std::u16string(name.begin(), name.end()), u"a text of some length, <escaped>");
  }
  std::string joined;
  std::size_t pieces = 0;
  StreamSettingsXml(root, u"A", u"P", [&](std::string_view bytes) {
    EXPECT_GT(bytes.size(), 0u);
    EXPECT_LE(bytes.size(), 256u * 1024);
    joined.append(bytes);
    ++pieces;
  });
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(joined, WriteSettingsXml(root, u"A", u"P"));
}

TEST(WriterLayoutTest, DeepAndLongTextsStreamWhole) {
  TXMLKey root = NewRoot();
  TXMLKey* key = &root;
  for (int i = 0; i < 100; ++i) key = key->AddKey(u"k");
  // Escaped, this single text takes 500,000 bytes, more than the largest piece allowed above, so
  // its end cannot depend on fitting in one buffer.
  std::u16string long_text(100000, u'&');
  key->AddValue(u"v", long_text);

  std::string file = Write(root);

  std::string expected_contents;
  for (int i = 0; i < 100000; ++i) expected_contents += "&amp;";
  EXPECT_NE(file.find("<Contents>" + expected_contents + "</Contents>"), std::string::npos);
  // Indentation is two spaces a level. The first key sits at level 3, under Application, Program
  // and Configuration, the hundredth at 102, and the value inside it at 103.
  EXPECT_NE(file.find("\n" + std::string(2 * 103, ' ') + "<Value Name=\"v\""), std::string::npos);
}

}  // namespace
}  // namespace xmlsettings
