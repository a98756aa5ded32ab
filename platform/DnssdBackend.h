#pragma once

#include <glib.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

// The DNS-SD service the library browses and resolves through: avahi-daemon in the program, an
// in-memory one in tests. Every operation reports on the thread that iterates the context it was
// started with; destroying an operation ends it, and its handler is not called afterwards.
namespace km::dnssd {

// Translated from the backend's own codes where they arise.
enum class Error {
  None,
  NoDaemon,    // the daemon cannot be reached, or went away during the operation
  BadName,     // a name, type or domain the daemon would refuse
  NotFound,    // the service did not answer in time
  Failure,     // anything else the daemon reported
};

const char* errorName(Error error);

// What a resolve learns of a service instance.
struct Resolution {
  std::string hostName;
  std::uint16_t port = 0;
  Bytes txt;                                 // wire form (RFC 6763 §6.1)
  std::vector<sockaddr_storage> addresses;   // every distinct address of the host, as reported
};

// One browse report: an instance on one link, seen or gone. Types and domains come with their final dot.
struct BrowseEvent {
  std::string name;
  std::string type;
  std::string domain;
  int interfaceIndex = -1;
  bool removed = false;
};

class Operation {
 public:
  virtual ~Operation() = default;
};

class Backend {
 public:
  // A report, or a non-None error once browsing failed (no reports follow).
  using BrowseHandler = std::function<void(const BrowseEvent& event, Error error)>;
  // Called once. May destroy the operation.
  using ResolveHandler = std::function<void(Error error, Resolution resolution)>;
  // Whether the daemon runs, each time that changes, and once at the start.
  using DaemonHandler = std::function<void(bool running)>;

  virtual ~Backend() = default;

  // Null, with *error set, when the operation cannot start.
  virtual std::unique_ptr<Operation> browse(GMainContext* context, std::string_view type, std::string_view domain,
                                            BrowseHandler handler, Error* error) = 0;
  virtual std::unique_ptr<Operation> resolve(GMainContext* context, std::string_view name, std::string_view type,
                                             std::string_view domain, ResolveHandler handler, Error* error) = 0;
  // Null when the daemon's comings and goings cannot be followed at all.
  virtual std::unique_ptr<Operation> watchDaemon(GMainContext* context, DaemonHandler handler) = 0;
};

// avahi-daemon, through avahi-client on the D-Bus system bus.
std::shared_ptr<Backend> avahiBackend();

}  // namespace km::dnssd
