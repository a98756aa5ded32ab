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
  NoDaemon,     // the daemon cannot be reached, or went away during the operation
  NoAnswer,     // the daemon is there but does not answer (stopped, or stuck)
  BadName,      // a name, type or domain the daemon would refuse
  NotFound,     // the service did not answer in time
  Failure,      // anything else the daemon reported
  Unavailable,  // the client library could not be loaded (Backend::unavailableReason says why)
};

const char* errorName(Error error);

// What a resolve learns of a service instance.
struct Resolution {
  std::string hostName;
  std::uint16_t port = 0;
  Bytes txt;                                 // wire form (RFC 6763 §6.1)
  std::vector<sockaddr_storage> addresses;   // every distinct address of the host, as reported
};

// One browse report: an instance on one link, seen or gone. Types and domains come with their final
// dot. The first report of a browse says that the daemon took it (started, and nothing else set).
struct BrowseEvent {
  std::string name;
  std::string type;
  std::string domain;
  int interfaceIndex = -1;
  bool removed = false;
  bool started = false;
};

class Operation {
 public:
  virtual ~Operation() = default;
};

class Backend {
 public:
  // A report, or a non-None error once browsing failed (no reports follow). Browsing may fail at
  // any time after the start, and before it has started when the daemon does not answer.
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
  // After Error::Unavailable: the loader's reason, and the package that brings what is missing.
  virtual std::string unavailableReason() const { return {}; }
  virtual std::string unavailablePackage() const { return {}; }
};

// avahi-daemon, through its D-Bus interface on the system bus. No call waits: every request to the
// daemon is asynchronous with a deadline, so a daemon that stopped answering delays nothing.
std::shared_ptr<Backend> avahiBackend();

}  // namespace km::dnssd
