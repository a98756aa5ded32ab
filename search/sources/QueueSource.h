#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DeviceSearch/Queues/PrintQueues.h"
#include "search/AddressSearch.h"
#include "search/BackgroundQuery.h"
#include "search/Source.h"

namespace km::search {

// What a queue query hands over: the scheduler's queues, then, for each queue whose model is a
// generic one, what its device answered when asked at its host.
struct QueueProbed {
  std::string queueUri;
  KMProbeResult result;
};
using QueueReport = std::variant<QueueListing, QueueProbed>;
using QueueQuery = BackgroundQuery<QueueReport>::Query;

// The scheduler's queues within timeout, then the devices of generic queues through probe.
QueueQuery systemQueues(std::chrono::milliseconds timeout, AddressProbe probe);

// What a device URI tells of its device: its host (lower case) or numeric address, the device UUID
// a dnssd:// URI carries, the maker, model and serial number a usb:// URI carries (the serial number
// as the URI writes it).
struct DeviceUriParts {
  std::string scheme;
  std::string maker;  // a usb:// URI's, decoded
  std::string model;  // a usb:// URI's, decoded
  std::string host;
  std::string address;
  std::string uuid;
  std::string serialNumber;
  bool operator==(const DeviceUriParts&) const = default;
};
DeviceUriParts deviceUriParts(const std::string& uri);

// Whether a queue's make and model names no device: a driverless, generic or raw queue.
bool namesNoDevice(const std::string& makeAndModel);

// The model a queue's make and model names: the model table's name it ends with ("Kelmot KM-MFP
// 5500" names "KM-MFP 5500"), else the text before a driver's words (", ...", " - ...").
std::string queueModel(const std::string& makeAndModel, const std::optional<std::vector<std::string>>& supportedModels);

Finding queueFinding(const PrintQueue& queue, const std::optional<std::vector<std::string>>& supportedModels);

// The print queues of the scheduler this computer prints through. A queue leads to its device
// through its device URI; a generic queue's device is asked at its host for the model.
class QueueSource final : public SearchSource {
 public:
  QueueSource(QueueQuery query, std::optional<std::vector<std::string>> supportedModels)
      : query_(std::move(query)), supportedModels_(std::move(supportedModels)) {}
  SourceKind kind() const override { return SourceKind::Queues; }
  void start(SourceSink& sink, const StopToken& stop) override;
  void stop() override;

 private:
  void report(const QueueReport& report);

  QueueQuery query_;
  std::optional<std::vector<std::string>> supportedModels_;
  SourceSink* sink_ = nullptr;
  std::vector<PrintQueue> queues_;
  std::optional<BackgroundQuery<QueueReport>> running_;
};

}  // namespace km::search
