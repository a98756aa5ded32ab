#include "DeviceSearch/Network/Probe/ProbeIppAttributes.h"

#include <initializer_list>
#include <optional>
#include <string>

#include "DeviceSearch/Network/Probe/ProbeFields.h"
#include "platform/Utf8.h"

namespace km {
namespace {

// The first value of a single attribute of one of the syntaxes given.
std::optional<std::string> value(const CupsLibrary& cups, ipp_t* response, const char* name, std::initializer_list<ipp_tag_t> syntaxes) {
  ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, IPP_TAG_ZERO);
  if (!attribute || cups.ippGetGroupTag(attribute) != IPP_TAG_PRINTER || cups.ippGetCount(attribute) < 1) return std::nullopt;
  const ipp_tag_t syntax = cups.ippGetValueTag(attribute);
  bool expected = false;
  for (const ipp_tag_t allowed : syntaxes) expected = expected || syntax == allowed;
  if (!expected) return std::nullopt;
  const char* text = cups.ippGetString(attribute, 0, nullptr);
  if (!text || !isValidUtf8(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace

bool ProbeReadPrinterAttributes(const CupsLibrary& cups, ipp_t* response, KMProbeAnswer& answer) {
  // text(MAX) and name(MAX) values may come with a natural language (textWithLanguage).
  const auto text = {IPP_TAG_TEXT, IPP_TAG_TEXTLANG};
  const auto name = {IPP_TAG_NAME, IPP_TAG_NAMELANG};
  const auto deviceId = value(cups, response, "printer-device-id", text);
  const auto makeAndModel = value(cups, response, "printer-make-and-model", text);
  const auto uuid = value(cups, response, "printer-uuid", {IPP_TAG_URI});
  const auto printerName = value(cups, response, "printer-name", name);
  const auto info = value(cups, response, "printer-info", text);
  const auto moreInfo = value(cups, response, "printer-more-info", {IPP_TAG_URI});
  answer.deviceId = deviceId.value_or("");
  ProbeSetMakerAndModel(answer, answer.deviceId, makeAndModel.value_or(""));
  answer.uuid = uuid ? ProbeUuid(*uuid) : "";
  answer.name = printerName.value_or("");
  answer.info = info.value_or("");
  answer.moreInfo = moreInfo.value_or("");
  return deviceId || makeAndModel || uuid || printerName || info || moreInfo;
}

}  // namespace km
