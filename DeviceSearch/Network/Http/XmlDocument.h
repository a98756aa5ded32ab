#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "DeviceSearch/Network/Http/XmlReadFailure.h"

namespace km {

// Deeper documents are refused: the documents read here nest a dozen levels at most.
inline constexpr int kXmlMaxDepth = 64;

struct XmlDocDeleter {
  void operator()(xmlDoc* doc) const;
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// A document from the network, or why it was refused.
struct XmlReading {
  XmlReadFailure failure = XmlReadFailure::None;
  XmlDoc doc;                   // set when failure is None
  const xmlNode* root = nullptr;  // its root element, set with doc
};

// Parses an untrusted document with namespaces, without touching the network, loading no external
// DTD and expanding no entity; refused unread above maxSize octets.
XmlReading XmlRead(std::string_view document, std::size_t maxSize);

// Whether node is an element of this local name (and namespace, when one is given).
bool XmlIsElement(const xmlNode* node, const char* localName, const char* ns = nullptr);
// Whether node is an element of this local name in any of namespaces (a null-terminated list).
bool XmlIsElementIn(const xmlNode* node, const char* localName, const char* const* namespaces);
// The first element child of this local name in any of namespaces (a null-terminated list).
const xmlNode* XmlChild(const xmlNode* node, const char* localName, const char* const* namespaces);
// The element's text, blanks around it trimmed.
std::string XmlText(const xmlNode* node);
// The namespace that prefix ("" for the default one) names in the scope of node; "" when none.
std::string XmlNamespace(const xmlNode* node, const std::string& prefix);

}  // namespace km
