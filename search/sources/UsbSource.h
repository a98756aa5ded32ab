#pragma once

#include <glib.h>

#include <chrono>
#include <memory>

#include "DeviceSearch/USB/KMUSBMonitor.h"
#include "platform/Value.h"
#include "search/Source.h"

namespace km::search {

// The way a USB device record (KMDevice) names its device.
Finding usbFinding(const Dictionary& record);

// The printers and scanners on this computer's USB, through the USB monitor, started a moment
// after the search so that the network's browses go out first. The monitor's requests wait on
// their device for seconds: it runs on the thread that iterates monitorContext, and what it reports
// reaches the sink on the search's thread. The monitor is one per process: a source whose search
// starts while an earlier one's monitor is still being taken down there takes it over afterwards,
// without waiting for it.
class UsbSource final : public SearchSource {
 public:
  static constexpr std::chrono::milliseconds kStartDelay{100};

  UsbSource(KMUSBMonitorEnvironment environment, GMainContext* monitorContext);
  ~UsbSource() override;

  SourceKind kind() const override { return SourceKind::Usb; }
  void start(SourceSink& sink, const StopToken& stop) override;
  void stop() override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace km::search
