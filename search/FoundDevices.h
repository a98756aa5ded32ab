#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "search/Finding.h"
#include "search/ModelVerdict.h"

namespace km::search {

// One way to reach a device: a DNS-SD service ("_ipp._tcp."), "snmp", "usb", "address" (asked
// at its address; the URI tells which protocol answered) or "wsd" (WS-Discovery; the URI is its
// metadata's transport address), with the addresses it answers at and its device URI.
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
// TXT UUID are one device, whatever their types, links and IP versions, and so are the host's
// services without a UUID when the host has exactly one (with none, they are one device of their
// own, and so with several); a USB device and an SNMP answer with the same serial number are one
// device, and so are a USB device and the scanner SANE drives at its bus address, and a USB device
// and the services this computer serves for it on loopback (IPP over USB) when no other USB device
// has the maker and model they announce, and so are an SNMP answer and the services of a host at the same address, unless that
// address serves several UUIDs. A device asked at its address or found over WS-Discovery joins
// what the others found of it by its UUID, its serial number or its address (as an SNMP answer
// does). Two services with different UUIDs are never one device, whatever else joins them. Fed with
// the sources' findings; a finding's way is known by its URI.
class FoundDevices {
 public:
  // supportedModels: the model table's names; none supports nothing.
  explicit FoundDevices(std::optional<std::vector<std::string>> supportedModels);

  // The new ways one sender address may add; the rest are dropped. A device answers from its
  // address by SNMP once, over WS-Discovery with an endpoint or a few, and when asked there by each
  // of the probe's five ways: under a dozen. 16 leaves room for that and for a small print server's
  // endpoints, while a host that answers with endpoint after endpoint (a discovery keeps 64) cannot
  // grow the lists or the memory they take.
  static constexpr size_t kMaxWaysPerSender = 16;

  // Adds the finding's way, or updates it when its URI is known; a model or serial number the
  // update leaves out keeps the one known (a metadata read that failed tells less, not otherwise).
  // False when the finding was dropped: no URI, or a new way of a sender that has its fill.
  bool add(const Finding& finding);
  void remove(const Finding& finding);

  // In the order each device was first found; ways in the order they were found. A device is judged
  // by its ways' models in that order (judgeModels).
  std::vector<FoundDevice> devices() const;
  // The model of each supported device, in the order of devices(): once per physical device,
  // however many ways found it.
  std::vector<std::string> foundModels() const;

 private:
  using Source = SourceKind;
  struct Entry {
    Source source = Source::Network;
    DeviceWay way;
    std::string model;
    std::string host;    // lower case; network services only
    std::string uuid;    // lower case, without "urn:uuid:"; network services, probed and WS-Discovery devices
    std::string serial;  // as a USB device URI writes it
    std::string busAddress;  // a USB device's, and a scanner's that SANE drives over libusb
    // Maker and model (lower case) of a USB device, and of a service this computer serves on
    // loopback, which tells no more of the USB device it serves than what its device ID names.
    std::string usbIdentity;
    std::string sender;  // the address the answer came from; SNMP, probed and WS-Discovery devices
  };
  // Per entry, the index of its device in devices(); count is the number of devices.
  std::vector<size_t> deviceIndices(size_t& count) const;
  // Per device, in the order of devices().
  std::vector<ModelVerdict> verdicts(const std::vector<size_t>& indices, size_t count) const;
  void forgetSender(const std::string& sender);
  // Per entry, the UUID of the device it belongs to: its own, else its host's when the host has
  // exactly one; empty when neither.
  std::vector<std::string> deviceUUIDs() const;
  // Per entry, whether it is an SNMP answer or a probed device at an address that serves several UUIDs.
  std::vector<bool> agentsOfSeveralUUIDs(const std::vector<std::string>& uuids) const;
  bool sameDevice(size_t a, size_t b, const std::vector<std::string>& uuids, const std::vector<bool>& severalUUIDs) const;
  // Every pair (i < j) that shares a host, a serial number, a USB bus address, a USB identity with
  // the only USB device of it, an address with an agent or a UUID with a device that told its own;
  // sameDevice joins no other. Sorted.
  std::vector<std::pair<size_t, size_t>> candidatePairs(const std::vector<std::string>& uuids) const;

  std::optional<std::vector<std::string>> supportedModels_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> byURI_;  // entries_'s index by device URI
  std::unordered_map<std::string, size_t> waysBySender_;  // entries_ per sender address
};

}  // namespace km::search
