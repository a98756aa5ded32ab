#pragma once

// What the kernel publishes about USB devices under sysfs, readable without opening the device.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace km::usb::sysfs {

inline constexpr char kRoot[] = "/sys";

// The kernel's name of a device: "1-2.4" for bus 1, ports 2 then 4; "usb1" for bus 1's root hub.
std::string deviceName(std::uint8_t bus, std::span<const std::uint8_t> ports);

// A device attribute such as "product" or "bConfigurationValue", without its trailing newline.
std::optional<std::string> deviceAttribute(const std::filesystem::path& root, std::string_view device,
                                           std::string_view attribute);

// An attribute of the device's interface (its directory "<device>:<configuration>.<interface>").
std::optional<std::string> interfaceAttribute(const std::filesystem::path& root, std::string_view device,
                                              std::uint8_t configuration, std::uint8_t interface,
                                              std::string_view attribute);

// The IEEE 1284 device ID that the usblp driver read from an interface it holds, without its two
// length bytes; none when no printer driver holds the interface or the device sent no ID.
std::optional<std::string> ieee1284DeviceID(const std::filesystem::path& root, std::string_view device,
                                            std::uint8_t configuration, std::uint8_t interface);

}  // namespace km::usb::sysfs
