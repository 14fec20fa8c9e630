/*
 * Parses the bytes with a fresh libxml2 context while Collect appends each reported message to one
 * string, then adds a note for each well-formedness flag the context has cleared. The result is
 * empty only if nothing was reported and both flags held.
 */
#include "writer_xml_check.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

namespace writertest {
namespace {

void Collect(void* context, xmlErrorPtr error) {
  auto* messages = static_cast<std::string*>(context);
  messages->append(error->message != nullptr ? error->message : "(no message)");
}

}  // namespace

std::string LibxmlComplaints(const std::string& bytes) {
  std::string messages;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) return "no parser context";
  xmlSetStructuredErrorFunc(&messages, Collect);
  xmlDocPtr doc = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()),
                                    "settings.xml", nullptr, XML_PARSE_NONET);
  // A failed parse that reported nothing must not look like success.
  if (doc == nullptr && messages.empty()) messages = "not parsed";
  if (context->wellFormed == 0) messages += " [not well-formed]";
  if (context->nsWellFormed == 0) messages += " [not namespace-well-formed]";
  // The handler setting outlives this call and would keep pointing at the local string.
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (doc != nullptr) xmlFreeDoc(doc);
  xmlFreeParserCtxt(context);
  return messages;
}

}  // namespace writertest
