#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/Deadline.h"
#include "platform/StopToken.h"

namespace km {

// What one address showed in a sweep.
struct KMSweepReply {
  std::string address;
  bool snmp = false;        // an SNMP agent answered (an error-status answer too)
  bool ippOpen = false;     // port 631 took the connection
  bool ippRefused = false;  // port 631 refused it: a host is there, but no IPP

  // Worth asking further: something that may name a device answered.
  bool answered() const { return snmp || ippOpen; }
  // A host showed itself, answering or refusing.
  bool present() const { return snmp || ippOpen || ippRefused; }
};

struct KMSweepOptions {
  // Packets sent per second at most, the SNMP requests and the connects' SYNs together.
  int packetsPerSecond = 200;
  // How long an address is waited for after its packets went out: well under TCP's first SYN
  // retransmission (1 s, RFC 6298), so that each address costs exactly two packets even when a busy
  // machine wakes the sweep late.
  std::chrono::milliseconds answerWait{750};
  // Ends the sweep: nothing more is sent or waited for.
  Deadline deadline = Deadline::never();
  const StopToken* cancel = nullptr;
  int snmpPort = 161;
  int ippPort = 631;
};

struct KMSweepSummary {
  std::size_t asked = 0;     // addresses whose packets went out
  std::size_t present = 0;   // of them, those that answered or refused
  std::size_t packets = 0;   // SNMP requests and connects sent
  bool complete = false;     // every address was asked and waited for
};

// Called on the sweep's thread for each address at its first answer (answered()), and for one that
// only refused when its wait ends.
using KMSweepFound = std::function<void(const KMSweepReply&)>;

// Asks each IPv4 address (dotted quad) at once by one SNMP GetRequest of sysObjectID.0 with the
// configured community and a non-blocking connect to the IPP port, from this thread alone: one UDP
// socket and the connects in one poll loop, paced to options.packetsPerSecond. Answers are read as
// untrusted: an SNMP datagram counts only when it decodes as the GetResponse to the request sent to
// its sender. Returns when every address was waited for, at the deadline or at once on cancel.
KMSweepSummary KMSweepAddresses(const std::vector<std::string>& addresses, const KMSweepOptions& options,
                                const KMSweepFound& found);

}  // namespace km
