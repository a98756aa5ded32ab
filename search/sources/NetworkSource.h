#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMBonjourSearch.h"
#include "search/Source.h"

namespace km::search {

// The way a DNS-SD service's device record (KMDevice) names its device.
Finding serviceFinding(const Dictionary& record);

// The services of the searched types on the local network, through avahi-daemon. Says when the
// daemon is not there or does not answer, and which configured types it left out.
class NetworkSource final : public SearchSource, private KMDeviceObserver {
 public:
  // refusedTypes: configured types that are not service types, told as left out.
  NetworkSource(std::unique_ptr<KMBonjourSearch> search, std::vector<std::string> refusedTypes);
  ~NetworkSource() override;

  SourceKind kind() const override { return SourceKind::Network; }
  void start(SourceSink& sink, const StopToken& stop) override;
  void stop() override;

 private:
  void addKMDevice(const Dictionary& device) override;
  void updateKMDevice(const Dictionary& device) override;
  void removeKMDevice(const Dictionary& device) override;
  void tellState();

  std::unique_ptr<KMBonjourSearch> search_;
  std::vector<std::string> refusedTypes_;
  SourceSink* sink_ = nullptr;
};

}  // namespace km::search
