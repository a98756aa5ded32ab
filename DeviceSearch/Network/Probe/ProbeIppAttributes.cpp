/*
 * Turns an encoded IPP response into a libcups message and reads a printer's description
 * attributes from it. ProbeIppParse first scans the raw bytes with ProbeIppNestingWithin, because
 * libcups reads collections by recursion with no bound. Only then does it hand the bytes to
 * libcups through readMessage over a MessageReader. A message that reads to the end is returned
 * new and is the caller's to delete. ProbeReadPrinterAttributes then takes each attribute through
 * value(), which keeps only printer-group values of the expected syntaxes whose text is UTF-8.
 */
#include "DeviceSearch/Network/Probe/ProbeIppAttributes.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "DeviceSearch/Network/Http/Uuid.h"
#include "DeviceSearch/Network/Probe/ProbeFields.h"
#include "platform/Utf8.h"

namespace km {
namespace {

// The first value of a single attribute of one of the syntaxes given.
std::optional<std::string> value(const CupsLibrary& cups, ipp_t* response, const char* name, std::initializer_list<ipp_tag_t> syntaxes) {
  // IPP_TAG_ZERO finds the name in any group, so the next line keeps only printer-group attributes
  // that have at least one value. The value must be of one of the given syntaxes, and its text
  // must be UTF-8. Otherwise the result is nullopt, just as when the attribute is absent.
  ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, IPP_TAG_ZERO);
  if (!attribute || cups.ippGetGroupTag(attribute) != IPP_TAG_PRINTER || cups.ippGetCount(attribute) < 1) return std::nullopt;
  const ipp_tag_t syntax = cups.ippGetValueTag(attribute);
  bool expected = false;
  for (const ipp_tag_t allowed : syntaxes) expected = expected || syntax == allowed;
  if (!expected) return std::nullopt;
  // The language of a textWithLanguage or nameWithLanguage value is not asked for (nullptr), so
  // only the text is kept.
  const char* text = cups.ippGetString(attribute, 0, nullptr);
  if (!text || !isValidUtf8(text)) return std::nullopt;
  return std::string(text);
}

// The bytes being fed to libcups and how many of them have been handed out so far.
struct MessageReader {
  std::string_view message;
  std::size_t at = 0;
};

// Hands out at most bytes at a time, picking up where the last call stopped, and returns 0 once
// the message is used up. For a 100-byte message read in calls of 64, the calls return 64, 36 and
// then 0.
ssize_t readMessage(void* context, ipp_uchar_t* buffer, size_t bytes) {
  auto& reader = *static_cast<MessageReader*>(context);
  const std::size_t n = std::min(bytes, reader.message.size() - reader.at);
  std::memcpy(buffer, reader.message.data() + reader.at, n);
  reader.at += n;
  return static_cast<ssize_t>(n);
}

// Reads a two-byte big-endian length, so 0x01 0x02 gives 258. The caller makes sure both bytes are
// inside the message.
std::size_t readLength(std::string_view message, std::size_t at) {
  return static_cast<std::size_t>(static_cast<unsigned char>(message[at])) << 8 |
         static_cast<unsigned char>(message[at + 1]);
}

}  // namespace

// Each tag below 0x10 is a delimiter and is followed by nothing. Every other tag is followed by a
// two-byte name length, the name, a two-byte value length and the value. A name and value of
// lengths 5 and 3 move at by 1+2+5+2+3 = 13. Only begCollection (0x34) raises the depth, so the
// seventeenth unclosed one fails.
bool ProbeIppNestingWithin(std::string_view message) {
  constexpr unsigned char kEndOfAttributes = 0x03, kFirstValueTag = 0x10, kExtension = 0x7f;
  constexpr unsigned char kBeginCollection = 0x34, kEndCollection = 0x37;
  int depth = 0;
  // Version, operation or status, request ID; then tags.
  for (std::size_t at = 8; at < message.size();) {
    const auto tag = static_cast<unsigned char>(message[at++]);
    if (tag == kEndOfAttributes) return true;
    if (tag < kFirstValueTag) continue;
    if (tag == kExtension) at += 4;
    // A length that would run past the end passes, and libcups refuses the short message itself.
    if (at + 2 > message.size()) return true;
    at += 2 + readLength(message, at);
    if (at + 2 > message.size()) return true;
    at += 2 + readLength(message, at);
    if (tag == kBeginCollection && ++depth > kIppMaxCollectionDepth) return false;
    if (tag == kEndCollection && depth > 0) --depth;
  }
  return true;
}

ipp_t* ProbeIppParse(const CupsLibrary& cups, std::string_view message) {
  // The nesting check has to come before ippReadIO, since libcups recurses into each collection.
  if (!ProbeIppNestingWithin(message)) return nullptr;
  ipp_t* response = cups.ippNew();
  if (!response) return nullptr;
  MessageReader reader{message};
  // Anything but IPP_STATE_DATA means the message did not read to its end, so the half-filled
  // message is deleted and not returned.
  if (cups.ippReadIO(&reader, readMessage, 1, nullptr, response) != IPP_STATE_DATA) {
    cups.ippDelete(response);
    return nullptr;
  }
  return response;
}

// Each of the six attributes is read independently, and a missing or unfit one leaves its field
// empty. Maker and model come from the device ID together with printer-make-and-model. The UUID is
// passed through UuidText.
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
  answer.uuid = uuid ? UuidText(*uuid) : "";
  answer.name = printerName.value_or("");
  answer.info = info.value_or("");
  answer.moreInfo = moreInfo.value_or("");
  // One attribute is enough: a response with only printer-info still counts as a printer's.
  return deviceId || makeAndModel || uuid || printerName || info || moreInfo;
}

}  // namespace km
