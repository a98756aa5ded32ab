#include "DeviceSearch/USB/PrtDrv/USBDeviceURI.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "DeviceSearch/USB/PrtDrv/DeviceID.h"
#include "DeviceSearch/USB/PrtDrv/USBUtil.h"
#include "platform/Utf8.h"

namespace km {
namespace {

// USB 2.0, 9.4 and 9.6: GET_DESCRIPTOR of the device and string descriptors, US English.
constexpr std::uint8_t kStandardDeviceToHost = 0x80;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint16_t kDeviceDescriptor = 0x0100;
constexpr std::uint16_t kStringDescriptor = 0x0300;
constexpr std::uint16_t kLanguageUSEnglish = 0x0409;
constexpr std::uint16_t kDeviceDescriptorLength = 18;
constexpr std::size_t kManufacturerIndexOffset = 14;
constexpr std::size_t kProductIndexOffset = 15;
constexpr std::size_t kSerialNumberIndexOffset = 16;
// A string descriptor is at most 255 bytes; the request asks for a little more.
constexpr std::uint16_t kStringRequestLength = 258;

// USB Printer Class 1.1, 4.2.1: GET_DEVICE_ID, class request to the interface, device to host.
constexpr std::uint8_t kClassInterfaceDeviceToHost = 0xA1;
constexpr std::uint8_t kGetDeviceID = 0;
constexpr std::uint16_t kDeviceIDFirstRead = 256;
// A declared length up to this is taken from the first read as it stands.
constexpr std::uint16_t kDeviceIDFirstReadMax = 253;

constexpr char kUnknown[] = "Unknown";

std::string hex(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// The text of an IEEE 1284 device ID answer: after the two-byte big-endian length (which counts
// itself), as long as declared but never past what was transferred, and ending at a zero byte.
std::optional<std::string> deviceIDText(std::span<const std::uint8_t> answer, std::size_t transferred) {
  transferred = std::min(transferred, answer.size());
  if (transferred < 2) return std::nullopt;
  const std::size_t declared = (static_cast<std::size_t>(answer[0]) << 8) | answer[1];
  if (declared < 2) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(answer.data()) + 2, std::min(declared, transferred) - 2);
  text = text.substr(0, text.find('\0'));
  if (!isValidUtf8(text)) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> readDeviceID(usb::Interface& interface) {
  // wValue is the configuration index, wIndex the interface number and alternate setting.
  const auto wValue = static_cast<std::uint16_t>(interface.configurationValue() - 1);
  const auto wIndex = static_cast<std::uint16_t>((interface.interfaceNumber() << 8) | interface.alternateSetting());

  std::array<std::uint8_t, kDeviceIDFirstRead> first{};
  USBDeviceRequest request{kClassInterfaceDeviceToHost, kGetDeviceID, wValue, wIndex, kDeviceIDFirstRead, first};
  if (DeviceRequest(&interface, request) != 0 || request.wLength < 2) return std::nullopt;
  const std::uint16_t declared = static_cast<std::uint16_t>((first[0] << 8) | first[1]);
  if (declared <= kDeviceIDFirstReadMax) return deviceIDText(first, request.wLength);

  // Longer IDs are read again with exactly the declared length.
  std::vector<std::uint8_t> whole;
  try {
    whole.resize(declared);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  USBDeviceRequest second{kClassInterfaceDeviceToHost, kGetDeviceID, wValue, wIndex, declared, whole};
  if (DeviceRequest(&interface, second) != 0) return std::nullopt;
  return deviceIDText(whole, second.wLength);
}

}  // namespace

int DeviceRequest(usb::Interface* interface, USBDeviceRequest& request) {
  if (interface == nullptr) return -1;
  if (request.data.size() < request.wLength) return EINVAL;
  std::size_t transferred = 0;
  const int status = interface->controlRequest({request.bmRequestType, request.bRequest, request.wValue, request.wIndex},
                                               request.data.first(request.wLength), transferred,
                                               kUSBDeviceRequestTimeout);
  request.wLength = static_cast<std::uint16_t>(transferred);
  return status;
}

int GetUSBString(usb::Interface* interface, std::uint8_t index, std::optional<std::string>& out) {
  out.reset();
  if (index == 0) return -1;
  std::array<std::uint8_t, kStringRequestLength> buffer{};
  USBDeviceRequest request{kStandardDeviceToHost, kGetDescriptor, static_cast<std::uint16_t>(kStringDescriptor | index),
                           kLanguageUSEnglish, kStringRequestLength, buffer};
  if (const int status = DeviceRequest(interface, request); status != 0) return status;
  // bLength may claim more than the device sent; only what arrived is read.
  const std::size_t length = std::min<std::size_t>(buffer[0], request.wLength);
  if (length < 2) return 0;
  out = *utf16ToUtf8(std::span<const std::uint8_t>(buffer).subspan(2, length - 2), Utf16ByteOrder::LittleEndian,
                    Utf16Defects::Replace);
  return 0;
}

std::optional<std::string> createDeviceURI(usb::Interface* interface, std::uint32_t locationID) {
  UsbAddress address;
  if (interface != nullptr) {
    if (const auto text = readDeviceID(*interface)) {
      address.commandSet = DeviceIDCreateValueList(*text, kDeviceIDCommandSetKey, kDeviceIDCommandSetAlternateKey);
      address.model = DeviceIDCreateValueList(*text, kDeviceIDModelKey, kDeviceIDModelAlternateKey);
      address.compatibleID = DeviceIDCreateValueList(*text, kDeviceIDCompatibleIDKey, kDeviceIDCompatibleIDAlternateKey);
      address.manufacturer = DeviceIDCreateValueList(*text, kDeviceIDManufacturerKey, kDeviceIDManufacturerAlternateKey);
      address.serialNumber = DeviceIDCreateValueList(*text, kDeviceIDSerialNumberKey, kDeviceIDSerialNumberAlternateKey);
    }
  }

  if (!address.model || !address.manufacturer || !address.serialNumber) {
    std::array<std::uint8_t, kDeviceIDFirstRead> descriptor{};
    USBDeviceRequest request{kStandardDeviceToHost, kGetDescriptor, kDeviceDescriptor, 0, kDeviceDescriptorLength,
                             descriptor};
    // A device descriptor is 18 bytes (USB 2.0, 9.6.1); a shorter one has no string indexes to trust.
    if (DeviceRequest(interface, request) != 0 || request.wLength < kDeviceDescriptorLength) return std::nullopt;

    // A string read that fails makes no URI: the same device would otherwise get another URI on a
    // better day. A string the device does not have (index 0, or no text) is a stable "Unknown".
    bool readFailed = false;
    auto fill = [&](std::optional<std::string>& field, std::size_t offset) {
      const std::uint8_t index = descriptor[offset];
      if (index == 0) return;
      readFailed = GetUSBString(interface, index, field) != 0 || readFailed;
      if (field && field->empty()) field.reset();
    };
    if (!address.model) {
      fill(address.model, kProductIndexOffset);
      if (!address.model) address.model = kUnknown;
    }
    if (!address.manufacturer) {
      fill(address.manufacturer, kManufacturerIndexOffset);
      if (!address.manufacturer) address.manufacturer = kUnknown;
    }
    if (!address.serialNumber) {
      if (descriptor[kSerialNumberIndexOffset] == 0) {
        address.serialNumber = hex(locationID);
      } else {
        fill(address.serialNumber, kSerialNumberIndexOffset);
      }
    }
    if (readFailed) return std::nullopt;
  }

  auto encoded = [](const std::optional<std::string>& part) {
    auto text = part ? CreateEncodedCFString(*part) : std::nullopt;
    return text ? std::move(*text) : std::string(kUnknown);
  };
  std::string uri = "usb://" + encoded(address.manufacturer) + "/" + encoded(address.model);
  uri += address.serialNumber ? "?serial=" + encoded(address.serialNumber) : "?location=" + encoded(hex(locationID));
  UsbAddressDispose(address);
  return uri;
}

}  // namespace km
