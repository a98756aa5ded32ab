#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/RunLoop.h"

// The computer's own IPv4 configuration, as the local-interface module asks for it. Each call
// answers for the calling thread's network namespace.
namespace km {

struct Ipv4InterfaceAddress {
  std::string address;  // dotted decimal, as every address here
  std::optional<std::string> netmask;
  std::optional<std::string> broadcast;  // only on broadcast-capable links

  bool operator==(const Ipv4InterfaceAddress&) const = default;
};

struct Ipv4Interface {
  std::string name;
  unsigned index = 0;
  std::vector<Ipv4InterfaceAddress> addresses;  // the kernel's order: a subnet's primary address first
  bool carrier = true;  // the link is operational, not only configured up
  bool multicast = true;  // the link takes multicast (loopback and some tunnels do not)

  bool operator==(const Ipv4Interface&) const = default;
};

// A listing, or why there is none.
struct Ipv4InterfaceListing {
  std::optional<std::vector<Ipv4Interface>> interfaces;
  int error = 0;  // errno of the failure; 0 when the system gave no reason
};

class NetworkInterfaces {
 public:
  using ChangeHandler = std::function<void()>;

  virtual ~NetworkInterfaces() = default;

  // The interfaces that are up and carry IPv4 addresses, by interface index.
  virtual Ipv4InterfaceListing listIPv4Interfaces() const = 0;
  // The interface of the IPv4 default route, or nothing when there is none.
  virtual std::optional<std::string> primaryInterface() const = 0;
  // Calls changed from context after the links, the IPv4 addresses or the IPv4 default route
  // changed; several changes that arrive together make one call. Watching lasts as long as the
  // returned source; an inactive source means watching could not start.
  virtual RunLoopSource watchChanges(ChangeHandler changed, GMainContext* context) const = 0;
  // The name the user gave the computer, else its host name.
  virtual std::optional<std::string> computerName() const = 0;
};

// The system's interfaces, through getifaddrs(3) and rtnetlink(7).
class LinuxNetworkInterfaces final : public NetworkInterfaces {
 public:
  explicit LinuxNetworkInterfaces(std::filesystem::path machineInfo = "/etc/machine-info")
      : machineInfo_(std::move(machineInfo)) {}

  Ipv4InterfaceListing listIPv4Interfaces() const override;
  std::optional<std::string> primaryInterface() const override;
  RunLoopSource watchChanges(ChangeHandler changed, GMainContext* context) const override;
  // PRETTY_HOSTNAME of machine-info(5), else gethostname(2).
  std::optional<std::string> computerName() const override;

 private:
  std::filesystem::path machineInfo_;
};

// A stateless Linux instance that lives for the whole process.
const NetworkInterfaces& systemNetworkInterfaces();

}  // namespace km
