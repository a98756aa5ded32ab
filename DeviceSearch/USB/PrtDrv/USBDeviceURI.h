#pragma once

// The device URI of a USB printer or scanner,
//   usb://<manufacturer>/<model>?serial=<serial>   or   usb://<manufacturer>/<model>?location=<hex>
// from its IEEE 1284 device ID (printer-class GET_DEVICE_ID) and, for what the ID leaves out, its
// standard string descriptors.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/usb/UsbHost.h"

namespace km {

// Every request waits at most this long for the device.
inline constexpr std::chrono::milliseconds kUSBDeviceRequestTimeout{60000};

// One control request on the default pipe. On return wLength holds the bytes transferred.
struct USBDeviceRequest {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;
  std::span<std::uint8_t> data;  // at least wLength bytes
};

// 0, or the host's errno value; -1 when interface is null; EINVAL when data is shorter than wLength.
int DeviceRequest(usb::Interface* interface, USBDeviceRequest& request);

// Reads string descriptor index (US English) into out, decoded from UTF-16LE; out is empty when the
// descriptor holds fewer than two bytes. Only the bytes the device sent are used, whatever its
// length byte declares; an odd length drops the last byte, unpaired surrogates become U+FFFD.
// Returns 0, the request's status, or -1 (with out empty) for index 0.
int GetUSBString(usb::Interface* interface, std::uint8_t index, std::optional<std::string>& out);

// The URI of the device that interface (number 0 of the device) belongs to, or none. A device
// without a serial string gets locationID in lower-case hex as its serial.
std::optional<std::string> createDeviceURI(usb::Interface* interface, std::uint32_t locationID);

}  // namespace km
