// The document operations over libxml2: searches, text replacement, safe parsing and the
// layout of the saved text.
#include "regtool/server_xml.h"

#include <gtest/gtest.h>

#include <sstream>

namespace regtool {
namespace {

// A null document comes back without a failure here, so tests of rejected input can check for it
// themselves, while a document that does come back must also count as well-formed. The parser is
// local to the call, so the document has to stay usable after the parser is gone.
XmlDocPtr Parse(std::string_view text) {
  XmlParserPtr parser = NewXmlParser();
  EXPECT_TRUE(parser);
  XmlDocPtr doc = ParseXml(*parser, text);
  if (doc) {
    EXPECT_TRUE(LastParseWellFormed(*parser));
  }
  return doc;
}

std::string Attribute(xmlNode* node, const char* name) {
  if (node == nullptr) return "<none>";
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value == nullptr ? "<absent>" : reinterpret_cast<char*>(value);
  xmlFree(value);
  return text;
}

// Blank text has no root element, the third input closes its tags in the wrong order, and the
// fourth has two roots. No partial tree may come back for them.
TEST(ParseXmlTest, RejectsEmptyAndMalformedText) {
  EXPECT_FALSE(Parse(""));
  EXPECT_FALSE(Parse("   "));
  EXPECT_FALSE(Parse("<a><b></a>"));
  EXPECT_FALSE(Parse("<a/><b/>"));
  EXPECT_TRUE(Parse("<a/>"));
}

TEST(ParseXmlTest, NeverLoadsExternalEntitiesNorExpandsEntities) {
  XmlDocPtr doc = Parse(
      "<!DOCTYPE a [<!ENTITY secret SYSTEM \"file:///etc/passwd\"><!ENTITY e \"inner\">]>"
      "<a>&secret;&e;</a>");
  ASSERT_TRUE(doc);
  std::optional<std::string> text = SaveToText(*doc);
  ASSERT_TRUE(text);
  // Both references must survive as written: the internal entity is not replaced by "inner", and
  // the external one brings in nothing. A Unix passwd file normally has a "root:" entry, so
  // finding that text would show that the file had been read.
  EXPECT_NE(text->find("<a>&secret;&e;</a>"), std::string::npos) << *text;
  EXPECT_EQ(text->find("root:"), std::string::npos);
}

// Every level refers ten times to the one below, so e11 stands for 10^11 copies of e0's text. The
// test accepts either outcome, a refused document or one that keeps the reference, and the size
// limit of twice the input rules out even a partial expansion.
TEST(ParseXmlTest, StopsAnEntityExpansionBlowUp) {
  std::string text = "<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
  for (int i = 1; i < 12; ++i) {
    std::string entity = "<!ENTITY e" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) entity += "&e" + std::to_string(i - 1) + ";";
    text += entity + "\">";
  }
  text += "]><a>&e11;</a>";
  XmlDocPtr doc = Parse(text);
  if (doc) {  // kept as a reference, never expanded
    std::optional<std::string> saved = SaveToText(*doc);
    ASSERT_TRUE(saved);
    EXPECT_LT(saved->size(), 2 * text.size());
  }
}

TEST(ParseXmlTest, KeepsLibxml2MessagesAndRefusesATreeCutShort) {
  // Each round adds 1000 letters and one escaped ampersand, so the element's text comes to 10001 *
  // 1001 = 10,011,001 characters, just over libxml2's limit of 10,000,000 for one text node.
  std::string text = "<a>";
  for (int i = 0; i < 10001; ++i) text += std::string(1000, 'x') + "&amp;";
  text += "</a>";
  EXPECT_FALSE(Parse(text));
  EXPECT_NE(LastXmlMessages().find("huge text node"), std::string::npos) << LastXmlMessages();
  // The messages belong to the latest parse: a good document leaves them empty, so a caller has to
  // read them before parsing again.
  EXPECT_TRUE(Parse("<a/>"));
  EXPECT_EQ(LastXmlMessages(), "");
}

TEST(SaveToCheckedTextTest, FallsBackToUtf8OnlyWhenTheDeclaredEncodingLosesTheDocument) {
  // The first document is saved as UTF-8 instead of its declared UTF-7. The second keeps Latin-1,
  // because the byte E9 in its comment can be written in that encoding.
  const std::pair<const char*, const char*> cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-7\"?><r a=\"x\">&lt;x&gt;</r>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"x\">&lt;x&gt;</r>\n"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><!--\xE9--></r>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\n  <!--\xE9-->\n</r>\n"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    XmlDocPtr doc = Parse(in);
    ASSERT_TRUE(doc);
    EXPECT_EQ(SaveToCheckedText(*doc), out);
  }
  // A comment holding a character Latin-1 lacks cannot use a character reference.
  XmlDocPtr doc = Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>");
  ASSERT_TRUE(doc);
  // libxml2 holds tree text as UTF-8 whatever encoding is declared, so the euro sign goes in as
  // its three UTF-8 bytes. Once added, the comment node belongs to the document and is freed with
  // it.
  xmlAddChild(DocumentElement(*doc), xmlNewDocComment(doc.get(), BAD_CAST "\xE2\x82\xAC"));
  EXPECT_EQ(SaveToCheckedText(*doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <!--\xE2\x82\xAC-->\n</r>\n");
}

TEST(FindTest, MatchesElementsByExactTagAndName) {
  XmlDocPtr doc = Parse(
      "<r><!--Program--><?Program x?>text<x:Program xmlns:x=\"urn:x\" Name=\"p0\"/>"
      "<program Name=\"p1\"/><Program Name=\"p2\"/><Program Name=\"p3\"/>"
      "<Key Name=\"app\"/><Key Name=\"App\"/><Key/><Key Name=\"\"/><Key x:Name=\"b\" xmlns:x=\"urn:x\"/>"
      "<Key Name=\"b\"/></r>");
  ASSERT_TRUE(doc);
  xmlNode& root = *DocumentElement(*doc);
  // The comment, the processing instruction, the prefixed element and the lower-case "program" all
  // come earlier and must be passed over. Of the two exact matches the first in document order
  // wins, so p2 and not p3.
  EXPECT_EQ(Attribute(FindChild(root, "Program"), "Name"), "p2");
  EXPECT_EQ(Attribute(FindChild(root, "x:Program"), "Name"), "p0");
  EXPECT_EQ(FindChild(root, "Missing"), nullptr);

  std::ostringstream log;
  // The search ends at the second key, before it reaches the one without a Name, so nothing is
  // logged.
  EXPECT_EQ(Attribute(FindNamedChild(root, "Key", "App", log), "Name"), "App");
  EXPECT_EQ(log.str(), "");
  EXPECT_EQ(FindNamedChild(root, "Key", "APP", log), nullptr);
  // The nameless key is passed over with its line; so is the one whose Name has a prefix.
  EXPECT_EQ(log.str(), "getNamedItem error 1\ngetNamedItem error 1\n");
  log.str("");
  EXPECT_EQ(Attribute(FindNamedChild(root, "Key", "b", log), "Name"), "b");
  log.str("");
  // A missing Name reads as empty, so an empty name finds the nameless key first.
  EXPECT_EQ(Attribute(FindNamedChild(root, "Key", "", log), "Name"), "<absent>");
  EXPECT_EQ(log.str(), "getNamedItem error 1\n");
}

TEST(SetElementTextTest, ReplacesAllContentWithLiteralText) {
  XmlDocPtr doc = Parse("<r><Contents>old<b>bold</b><!--c--></Contents></r>");
  ASSERT_TRUE(doc);
  xmlNode& contents = *FindChild(*DocumentElement(*doc), "Contents");
  // The argument is plain text, not markup, so its "&amp;" is saved as "&amp;amp;". The carriage
  // return is saved as a character reference because a parser would turn a raw CR LF into a single
  // LF.
  ASSERT_TRUE(SetElementText(contents, "a &amp; <b>\r\n"));
  EXPECT_EQ(*SaveToText(*doc),
            "<?xml version=\"1.0\"?>\n<r>\n  <Contents>a &amp;amp; &lt;b&gt;&#xD;\n</Contents>\n</r>\n");

  // BEL is not an XML character and a lone E9 byte is not UTF-8. Both calls must fail before the
  // old content is touched.
  EXPECT_FALSE(SetElementText(contents, "bell\x07"));
  EXPECT_FALSE(SetElementText(contents, "caf\xE9"));
  EXPECT_NE(SaveToText(*doc)->find("a &amp;amp;"), std::string::npos);  // unchanged
}

TEST(RemoveAndAppendTest, MoveARecordBetweenDocuments) {
  XmlDocPtr main_doc = Parse("<r><Key Name=\"a\"/><Key Name=\"b\"/></r>");
  XmlDocPtr record_doc = Parse("<Key Name=\"c\"><V>1</V></Key>");
  ASSERT_TRUE(main_doc && record_doc);
  xmlNode& root = *DocumentElement(*main_doc);
  std::ostringstream log;
  xmlNode* a = FindNamedChild(root, "Key", "a", log);
  // Removal through the wrong parent must leave the node in place, since the next line removes it
  // from its real parent through the same pointer.
  EXPECT_EQ(RemoveChild(*DocumentElement(*record_doc), a), EINVAL);
  EXPECT_EQ(RemoveChild(root, a), 0);
  EXPECT_EQ(AppendCopy(root, *DocumentElement(*record_doc)), 0);
  record_doc.reset();  // the copy belongs to the main document
  EXPECT_EQ(*SaveToText(*main_doc),
            "<?xml version=\"1.0\"?>\n<r>\n  <Key Name=\"b\"/>\n  <Key Name=\"c\">\n"
            "    <V>1</V>\n  </Key>\n</r>\n");
}

TEST(SaveToTextTest, ReindentsElementContentAndKeepsOtherTextByteForByte) {
  struct Case {
    const char* label;
    const char* in;
    const char* out;
  };
  // Expected texts use two spaces per level and end in a newline. One xml:space attribute or a DTD
  // switches re-indentation off for the whole document, not just for one subtree: the single space
  // before <a> stays in both cases.
  const Case cases[] = {
      {"hand-made indentation becomes libxml2's",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n\t<k>\n\t\t<!-- note -->\n\t\t<v>x</v>\n\t</k>\n</r>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <k>\n    <!-- note -->\n    <v>x</v>\n  </k>\n</r>\n"},
      {"mixed content and whitespace-only values stay",
       "<r><m> a <b/> <c/>\n z </m><w>  </w><d><![CDATA[ <x> ]]></d></r>",
       "<?xml version=\"1.0\"?>\n<r>\n  <m> a <b/> <c/>\n z </m>\n  <w>  </w>\n  <d><![CDATA[ <x> ]]></d>\n</r>\n"},
      {"xml:space anywhere keeps every whitespace",
       "<r>\n <a xml:space=\"preserve\"><b/><c/></a>\n</r>",
       "<?xml version=\"1.0\"?>\n<r>\n <a xml:space=\"preserve\"><b/><c/></a>\n</r>\n"},
      {"a DTD keeps every whitespace",
       "<!DOCTYPE r>\n<r>\n <a/>\n</r>",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<r>\n <a/>\n</r>\n"},
      {"the declared encoding and standalone stay",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?><r>\xE9</r>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n<r>\xE9</r>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    XmlDocPtr doc = Parse(c.in);
    ASSERT_TRUE(doc);
    std::optional<std::string> text = SaveToText(*doc);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.out);
    // Saving what was saved changes nothing.
    XmlDocPtr again = Parse(*text);
    ASSERT_TRUE(again);
    EXPECT_EQ(*SaveToText(*again), *text);
  }
}

}  // namespace
}  // namespace regtool
