#include "platform/usb/UsbSysfs.h"

#include "platform/FileData.h"

namespace km::usb::sysfs {
namespace {

// Attributes are at most a page; usblp's device ID buffer is 1 KiB.
constexpr std::size_t kMaxAttribute = 4096;

std::optional<std::string> readAttribute(const std::filesystem::path& file) {
  FileData data = readFileData(file, kMaxAttribute);
  if (!data.bytes) return std::nullopt;
  std::string text(data.bytes->begin(), data.bytes->end());
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::filesystem::path devicePath(const std::filesystem::path& root, std::string_view device) {
  return root / "bus" / "usb" / "devices" / std::string(device);
}

}  // namespace

std::string deviceName(std::uint8_t bus, std::span<const std::uint8_t> ports) {
  if (ports.empty()) return "usb" + std::to_string(bus);
  std::string name = std::to_string(bus) + "-";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) name += '.';
    name += std::to_string(ports[i]);
  }
  return name;
}

std::optional<std::string> deviceAttribute(const std::filesystem::path& root, std::string_view device,
                                           std::string_view attribute) {
  return readAttribute(devicePath(root, device) / std::string(attribute));
}

std::optional<std::string> interfaceAttribute(const std::filesystem::path& root, std::string_view device,
                                              std::uint8_t configuration, std::uint8_t interface,
                                              std::string_view attribute) {
  // The interface's directory sits inside the device's, which the bus link points at.
  const std::string name =
      std::string(device) + ":" + std::to_string(configuration) + "." + std::to_string(interface);
  return readAttribute(devicePath(root, device) / name / std::string(attribute));
}

std::optional<std::string> ieee1284DeviceID(const std::filesystem::path& root, std::string_view device,
                                            std::uint8_t configuration, std::uint8_t interface) {
  auto id = interfaceAttribute(root, device, configuration, interface, "ieee1284_id");
  // usblp prints the ID as it stands, without a newline of its own; an empty file means no ID.
  if (!id || id->empty()) return std::nullopt;
  return id;
}

}  // namespace km::usb::sysfs
