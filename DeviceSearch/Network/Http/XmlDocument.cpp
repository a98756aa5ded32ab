#include "DeviceSearch/Network/Http/XmlDocument.h"

#include "platform/LazyLibrary.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <utility>

namespace km {
namespace {

// The libxml2 functions the reader calls. libxml2 is opened when a program first reads a document
// from a device rather than when it starts, so that it does not delay every program's start.
#define KM_XML_FUNCTIONS(X)                                                                           \
  X(xmlCreateMemoryParserCtxt) X(xmlCtxtUseOptions) X(xmlDocGetRootElement) X(xmlFreeDoc)             \
  X(xmlFreeParserCtxt) X(xmlInitParser) X(xmlNodeGetContent) X(xmlParseDocument) X(xmlSAX2EndElementNs) \
  X(xmlSAX2StartElementNs) X(xmlSearchNs) X(xmlStopParser)

struct XmlLibrary {
  static constexpr LibraryName kLibrary{"libxml2.so.2", "libxml2"};
  KM_XML_FUNCTIONS(KM_LAZY_POINTER)
  xmlFreeFunc* free = nullptr;  // the library's deallocator, a variable it exports
  void resolve(LibrarySymbols& symbol) {
    KM_XML_FUNCTIONS(KM_LAZY_RESOLVE)
    symbol("xmlFree", free);
  }
};

// The library, set up once for the process (its set-up is not safe from two threads at once);
// nullptr when it cannot be opened or lacks a function.
const XmlLibrary* openXmlLibrary() {
  static const XmlLibrary* const opened = [] {
    const XmlLibrary* library = LazyLibrary<XmlLibrary>::open().functions();
    if (library) library->xmlInitParser();
    return library;
  }();
  return opened;
}

// Only called for documents read, which needs the library opened.
const XmlLibrary& xml() { return *openXmlLibrary(); }

struct ParserDeleter {
  void operator()(xmlParserCtxt* parser) const { xml().xmlFreeParserCtxt(parser); }
};

struct Watch {
  XmlReadFailure refused = XmlReadFailure::None;
  int depth = 0;
};

Watch& watchOf(void* context) { return *static_cast<Watch*>(static_cast<xmlParserCtxt*>(context)->_private); }

void refuse(void* context, XmlReadFailure why) {
  watchOf(context).refused = why;
  xml().xmlStopParser(static_cast<xmlParserCtxt*>(context));
}

void refuseEntity(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  refuse(context, XmlReadFailure::Entities);
}

void startElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                  int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaulted,
                  const xmlChar** attributes) {
  if (++watchOf(context).depth > kXmlMaxDepth) return refuse(context, XmlReadFailure::TooDeep);
  xml().xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount, defaulted,
                        attributes);
}

void endElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
  --watchOf(context).depth;
  xml().xmlSAX2EndElementNs(context, localName, prefix, uri);
}

}  // namespace

void XmlDocDeleter::operator()(xmlDoc* doc) const { xml().xmlFreeDoc(doc); }

XmlReading XmlRead(std::string_view document, std::size_t maxSize) {
  XmlReading result;
  if (document.size() > maxSize) {
    result.failure = XmlReadFailure::TooLarge;
    return result;
  }
  if (!openXmlLibrary()) {
    result.failure = XmlReadFailure::Unavailable;
    return result;
  }
  const std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(
      xml().xmlCreateMemoryParserCtxt(document.data(), static_cast<int>(document.size())));
  if (!parser) {
    result.failure = XmlReadFailure::NotXml;
    return result;
  }
  // Without XML_PARSE_NOENT entity references stay unexpanded, and without XML_PARSE_DTDLOAD no
  // external subset is fetched; NONET forbids any fetch at all.
  xml().xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS);
  // The documents read here declare no entities; one that does is an attack on the reader (entity
  // expansion), refused at its first declaration, before anything is expanded.
  Watch watch;
  parser->_private = &watch;
  parser->sax->entityDecl = refuseEntity;
  parser->sax->startElementNs = startElement;
  parser->sax->endElementNs = endElement;
  xml().xmlParseDocument(parser.get());
  XmlDoc doc(std::exchange(parser->myDoc, nullptr));
  if (watch.refused != XmlReadFailure::None) {
    result.failure = watch.refused;
    return result;
  }
  const xmlNode* root = doc && parser->wellFormed ? xml().xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root) {
    result.failure = XmlReadFailure::NotXml;
    return result;
  }
  result.doc = std::move(doc);
  result.root = root;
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
    case XmlReadFailure::Unavailable:
      return "libxml2 cannot be loaded";
  }
  return "";
}

bool XmlIsElement(const xmlNode* node, const char* localName, const char* ns) {
  if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), localName) != 0) {
    return false;
  }
  return !ns || (node->ns && node->ns->href && std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0);
}

bool XmlIsElementIn(const xmlNode* node, const char* localName, const char* const* namespaces) {
  for (const char* const* ns = namespaces; *ns; ++ns) {
    if (XmlIsElement(node, localName, *ns)) return true;
  }
  return false;
}

const xmlNode* XmlChild(const xmlNode* node, const char* localName, const char* const* namespaces) {
  for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
    if (XmlIsElementIn(child, localName, namespaces)) return child;
  }
  return nullptr;
}

std::string XmlNamespace(const xmlNode* node, const std::string& prefix) {
  const xmlNs* ns = xml().xmlSearchNs(node->doc, const_cast<xmlNode*>(node),
                                      prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
  return ns && ns->href ? reinterpret_cast<const char*>(ns->href) : "";
}

std::string XmlText(const xmlNode* node) {
  xmlChar* text = xml().xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  (*xml().free)(text);
  const auto first = out.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace km
