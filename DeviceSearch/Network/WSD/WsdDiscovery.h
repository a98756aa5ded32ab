#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/StopToken.h"
#include "DeviceSearch/Network/WSD/WsdMetadataGet.h"
#include "platform/NetworkInterfaces.h"

namespace km {

struct WsdOptions {
  // How long matches are collected after the first Probe.
  std::chrono::milliseconds timeout{3000};
  // How long each metadata exchange may take, from the match that started it.
  std::chrono::milliseconds getTimeout{2000};
  // The port the Probes go to; tests move it.
  int port = 3702;
  // Endpoints kept per discovery; more are counted and dropped.
  std::size_t maxDevices = 64;
  // Ends the discovery at once, from another thread.
  const StopToken* cancel = nullptr;
  const NetworkInterfaces* interfaces = nullptr;  // null: the system's
};

// One endpoint that answered.
struct WsdDevice {
  std::string endpoint;  // its address as sent: "urn:uuid:..."
  std::string uuid;      // lower case, without "urn:uuid:"; "" when the address is no UUID
  std::vector<WsdType> types;
  std::vector<std::string> xaddrs;
  std::string from;  // the numeric address of the match's sender
  WsdMetadataAnswer metadata;

  // By the types it answered with, or those of its hosted services.
  bool printer() const;
  bool scanner() const;
};

enum class WsdFailure {
  None,
  NoInterface,  // no interface up with carrier and multicast
  NoSocket,     // no UDP socket could be opened
  SendFailed,   // no Probe could be sent on any interface
};

struct WsdDiscovery {
  WsdFailure failure = WsdFailure::None;
  std::string detail;                   // the system's word on a failure
  std::vector<std::string> interfaces;  // asked, by name
  std::vector<WsdDevice> devices;       // in the order they answered
  // Why datagrams and endpoints were left out, for people ("from 192.0.2.7: not XML"), each reason
  // once and a few at most; refusedCount counts them all.
  std::vector<std::string> refused;
  std::size_t refusedCount = 0;
  bool cancelled = false;
};

// For people: "", "no network interface is up with multicast", "...".
std::string WsdFailureText(const WsdDiscovery& discovery);

// Called for each device as its metadata exchange ends, on the discovery's thread.
using WsdFound = std::function<void(const WsdDevice&)>;

// Probes for devices, printers and scanners by multicast on every interface that is up with carrier
// and multicast (239.255.255.250 and ff02::c), from an ephemeral port (3702 stays free for a
// responder on this machine), sending each Probe twice. Collects the matches to this discovery's
// own message ids until options.timeout, asks a Resolve for a match without transport addresses and
// reads the metadata of each endpoint on a thread of its own. Returns when all have ended, or at
// once on cancel.
WsdDiscovery WsdDiscover(const WsdOptions& options, const WsdFound& found = {});

}  // namespace km
