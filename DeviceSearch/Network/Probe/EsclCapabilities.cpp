#include "DeviceSearch/Network/Probe/EsclCapabilities.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <utility>

namespace km {
namespace {

struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

struct ParserDeleter {
  void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};

void refuseEntity(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  auto* parser = static_cast<xmlParserCtxt*>(context);
  *static_cast<bool*>(parser->_private) = true;
  xmlStopParser(parser);
}

bool named(const xmlNode* node, const char* localName) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), localName) == 0;
}

std::string content(const xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

}  // namespace

EsclCapabilities EsclReadCapabilities(std::string_view document) {
  EsclCapabilities result;
  if (document.size() > kEsclCapabilitiesMaxSize) {
    result.failure = EsclReadFailure::TooLarge;
    return result;
  }
  const std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(
      xmlCreateMemoryParserCtxt(document.data(), static_cast<int>(document.size())));
  if (!parser) {
    result.failure = EsclReadFailure::NotXml;
    return result;
  }
  // Without XML_PARSE_NOENT entity references stay unexpanded, and without XML_PARSE_DTDLOAD no
  // external subset is fetched; NONET forbids any fetch at all.
  xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS);
  // A capabilities document declares no entities; one that does is an attack on the reader (entity
  // expansion), refused at its first declaration, before anything is expanded.
  bool declaresEntities = false;
  parser->_private = &declaresEntities;
  parser->sax->entityDecl = refuseEntity;
  xmlParseDocument(parser.get());
  const std::unique_ptr<xmlDoc, DocDeleter> doc(std::exchange(parser->myDoc, nullptr));
  if (declaresEntities) {
    result.failure = EsclReadFailure::Entities;
    return result;
  }
  if (!doc || !parser->wellFormed) {
    result.failure = EsclReadFailure::NotXml;
    return result;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !named(root, "ScannerCapabilities")) {
    result.failure = EsclReadFailure::NotCapabilities;
    return result;
  }
  for (const xmlNode* child = root->children; child; child = child->next) {
    if (named(child, "MakeAndModel")) result.makeAndModel = content(child);
    if (named(child, "SerialNumber")) result.serialNumber = content(child);
    if (named(child, "UUID")) result.uuid = content(child);
  }
  return result;
}

const char* EsclReadFailureText(EsclReadFailure failure) {
  switch (failure) {
    case EsclReadFailure::None:
      return "";
    case EsclReadFailure::TooLarge:
      return "too large";
    case EsclReadFailure::NotXml:
      return "not XML";
    case EsclReadFailure::Entities:
      return "declares entities";
    case EsclReadFailure::NotCapabilities:
      return "not a ScannerCapabilities document";
  }
  return "";
}

}  // namespace km
