#pragma once

// Helpers of the USB device URI builder: the percent-encoding of its parts and the record of the
// fields it takes from a device's IEEE 1284 device ID.

#include <optional>
#include <string>
#include <string_view>

namespace km {

// The fields read from a device ID, each absent until filled. Only manufacturer, model and serial
// number go into the URI.
struct UsbAddress {
  std::optional<std::string> manufacturer;  // "MFG:" / "MANUFACTURER:"
  std::optional<std::string> model;         // "MDL:" / "MODEL:"
  std::optional<std::string> compatibleID;  // "CID:" / "COMPATIBLITY ID:"
  std::optional<std::string> serialNumber;  // "SERN:" / "SN:"
  std::optional<std::string> commandSet;    // "CMD:" / "COMMAND SET:"
};

// Empties every field.
void UsbAddressDispose(UsbAddress& address);

// A percent-encoded copy of UTF-8 text for one part of a device URI, or none when text is not
// UTF-8. Characters that RFC 2396 allows in a URI stay as they are: letters, digits, the marks
// - _ . ! ~ * ' ( ), the reserved ; / ? : & = + $ , and "@", and "%" itself (so existing escapes
// survive). Every other byte becomes %XX in upper-case hex. Then "~" becomes "%7E", as RFC 2396
// lists it among the marks but older URI readers take it for a home directory.
std::optional<std::string> CreateEncodedCFString(std::string_view text);

}  // namespace km
