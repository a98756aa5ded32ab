/*
 * Parses an XML document held in memory with libxml2 into a tree and offers helpers to find
 * elements and read their text. XmlRead puts its own SAX callbacks on the parser. They find a
 * Watch through the parser's _private pointer, record why they refuse and stop the parser.
 * Otherwise they pass each element on to libxml2's SAX2 handlers, so the tree is still built. The
 * finished document moves into an XmlDoc whatever the outcome, and it is kept only when nothing
 * was refused and the document is well-formed with a root.
 */
#include "DeviceSearch/Network/Probe/XmlDocument.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <utility>

namespace km {
namespace {

// Frees the parser context on every return path of XmlRead.
struct ParserDeleter {
  void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};

// refused is the first reason the parse was stopped; depth is the number of elements open at the
// moment.
struct Watch {
  XmlReadFailure refused = XmlReadFailure::None;
  int depth = 0;
};

// context is the parser context, whose _private XmlRead points at its Watch before parsing.
Watch& watchOf(void* context) { return *static_cast<Watch*>(static_cast<xmlParserCtxt*>(context)->_private); }

// xmlStopParser ends xmlParseDocument early. XmlRead then reports this reason rather than the
// not-well-formed state the stop leaves behind.
void refuse(void* context, XmlReadFailure why) {
  watchOf(context).refused = why;
  xmlStopParser(static_cast<xmlParserCtxt*>(context));
}

// Any entity declaration is refused, internal or external alike.
void refuseEntity(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  refuse(context, XmlReadFailure::Entities);
}

void startElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                  int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaulted,
                  const xmlChar** attributes) {
  // Depth rises before the check, so with a limit of 16 the seventeenth nested element is refused
  // and never reaches the tree.
  if (++watchOf(context).depth > kXmlMaxDepth) return refuse(context, XmlReadFailure::TooDeep);
  xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount, defaulted,
                        attributes);
}

void endElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
  --watchOf(context).depth;
  xmlSAX2EndElementNs(context, localName, prefix, uri);
}

}  // namespace

// The size is checked before any parser is made, so an oversized document costs nothing to refuse.
XmlReading XmlRead(std::string_view document, std::size_t maxSize) {
  XmlReading result;
  if (document.size() > maxSize) {
    result.failure = XmlReadFailure::TooLarge;
    return result;
  }
  const std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(
      xmlCreateMemoryParserCtxt(document.data(), static_cast<int>(document.size())));
  if (!parser) {
    result.failure = XmlReadFailure::NotXml;
    return result;
  }
  // Without XML_PARSE_NOENT entity references stay unexpanded, and without XML_PARSE_DTDLOAD no
  // external subset is fetched; NONET forbids any fetch at all.
  xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS);
  // The documents read here declare no entities; one that does is an attack on the reader (entity
  // expansion), refused at its first declaration, before anything is expanded.
  Watch watch;
  // The callbacks reach watch through _private, so watch must live until xmlParseDocument returns.
  parser->_private = &watch;
  parser->sax->entityDecl = refuseEntity;
  parser->sax->startElementNs = startElement;
  parser->sax->endElementNs = endElement;
  xmlParseDocument(parser.get());
  // Freeing the context does not free its document, so the document is taken out here. It is then
  // freed by doc on the refusal and failure returns.
  XmlDoc doc(std::exchange(parser->myDoc, nullptr));
  // The refusal is checked first, so an entity declaration or deep nesting is reported as such and
  // not as "not XML".
  if (watch.refused != XmlReadFailure::None) {
    result.failure = watch.refused;
    return result;
  }
  // A document without a root element counts as not XML.
  if (!doc || !parser->wellFormed || !xmlDocGetRootElement(doc.get())) {
    result.failure = XmlReadFailure::NotXml;
    return result;
  }
  result.doc = std::move(doc);
  return result;
}

const char* XmlReadFailureText(XmlReadFailure failure) {
  switch (failure) {
    case XmlReadFailure::None:
      return "";
    case XmlReadFailure::TooLarge:
      return "too large";
    case XmlReadFailure::NotXml:
      return "not XML";
    case XmlReadFailure::Entities:
      return "declares entities";
    case XmlReadFailure::TooDeep:
      return "nested too deeply";
  }
  return "";
}

// A null ns accepts the element in any namespace or in none. Otherwise the namespace's href must
// equal ns exactly, and the local name is compared without any prefix.
bool XmlIsElement(const xmlNode* node, const char* localName, const char* ns) {
  if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), localName) != 0) {
    return false;
  }
  return !ns || (node->ns && node->ns->href && std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0);
}

// namespaces ends with a null entry; a list holding only that entry matches nothing.
bool XmlIsElementIn(const xmlNode* node, const char* localName, const char* const* namespaces) {
  for (const char* const* ns = namespaces; *ns; ++ns) {
    if (XmlIsElement(node, localName, *ns)) return true;
  }
  return false;
}

// Only direct children are searched, and the first match in document order wins. A null node gives
// nullptr.
const xmlNode* XmlChild(const xmlNode* node, const char* localName, const char* const* namespaces) {
  for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
    if (XmlIsElementIn(child, localName, namespaces)) return child;
  }
  return nullptr;
}

// xmlNodeGetContent joins the text of all descendants. Spaces, tabs, CR and LF are then cut from
// both ends, so "  a b \n" gives "a b", and all-blank text gives "".
std::string XmlText(const xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  const auto first = out.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace km
