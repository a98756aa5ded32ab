#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace km::search {

// One way to reach a device: a DNS-SD service ("_ipp._tcp."), "snmp" or "usb", with the
// addresses it answers at and its device URI.
struct DeviceWay {
  std::string type;
  std::vector<std::string> addresses;
  std::string uri;
  bool operator==(const DeviceWay&) const = default;
};

// One physical device, however many ways it was found.
struct FoundDevice {
  std::string model;
  bool supported = false;
  std::vector<DeviceWay> ways;
  bool operator==(const FoundDevice&) const = default;
};

// The devices a search has found, one entry per physical device: the services of one host with one
// TXT UUID (or none) are one device, whatever their types, links and IP versions; a USB device and an SNMP answer with the same serial number are one device, and so
// are an SNMP answer and the services of a host at the same address. Fed with device records
// (KMDevice); a record's way is known by its device URI.
class FoundDevices {
 public:
  // supportedModels: the model table's names; none supports nothing.
  explicit FoundDevices(std::optional<std::vector<std::string>> supportedModels);

  // Adds the record's way, or updates it when its URI is known.
  void add(const Dictionary& device);
  void remove(const Dictionary& device);

  // In the order each device was first found; ways in the order they were found. A device's
  // model is the first supported one among its ways, else the first one given.
  std::vector<FoundDevice> devices() const;

 private:
  enum class Source { Network, Snmp, Usb };
  struct Entry {
    Source source = Source::Network;
    DeviceWay way;
    std::string model;
    std::string host;    // lower case; network services only
    std::string uuid;    // lower case, without "urn:uuid:"
    std::string serial;  // as a USB device URI writes it
  };
  bool supported(const std::string& model) const;
  static bool sameDevice(const Entry& a, const Entry& b);

  std::optional<std::vector<std::string>> supportedModels_;
  std::vector<Entry> entries_;
};

}  // namespace km::search
