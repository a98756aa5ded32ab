#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/StopToken.h"

namespace km {

// The ways a probe asks one device, in the order their answers are preferred.
enum class KMProbeWay { Ipp, Ipps, Escl, Escls, Snmp };
// "ipp", "ipps", "escl", "escls", "snmp".
const char* KMProbeWayName(KMProbeWay way);

// Why a way brought no usable answer; None when it answered.
enum class KMProbeFailure {
  None, NoRoute, Refused, TimedOut, TlsFailed, NotIpp, NotEscl, SnmpSilent, Cancelled, Unavailable,
  AsksPassword,  // the device answered 401: it is never sent credentials
};
// For people, in English: "no route", "refused", "timed out", "TLS failed", "not an IPP printer",
// "not an eSCL scanner", "SNMP silent", "cancelled", "unavailable" (the HTTP library or the
// exchange's program cannot be loaded; detail says why), "asks for a password"; "" for None.
const char* KMProbeFailureText(KMProbeFailure failure);

// One way's outcome.
struct KMProbeAnswer {
  KMProbeWay way = KMProbeWay::Ipp;
  KMProbeFailure failure = KMProbeFailure::None;
  std::string uri;     // where it answered, or where it was last asked
  std::string detail;  // for people, beside failure: an HTTP status, a TLS or resolver message; may be ""
  // What the answer told; "" where it did not.
  std::string maker;
  std::string model;
  std::string serialNumber;
  std::string uuid;      // lower case, without "urn:uuid:"
  std::string deviceId;  // IEEE 1284 device ID, when the way gives one
  std::string name;      // the device's own name: printer-name, sysName.0
  std::string info;      // printer-info
  std::string moreInfo;  // printer-more-info: where the device's own pages are

  bool answered() const { return failure == KMProbeFailure::None; }
};

// One device as its address answered it.
struct KMProbeResult {
  std::string host;                    // as asked
  std::vector<std::string> addresses;  // numeric, as the resolver gave them
  std::string resolveError;            // not "": the name did not resolve, and no way was asked
  std::vector<KMProbeAnswer> answers;  // one per way asked, in KMProbeWay order
  // Of the answered ways, the first non-empty value in KMProbeWay order.
  std::string maker;
  std::string model;
  std::string serialNumber;
  std::string uuid;

  bool answered() const;
};

struct KMProbeOptions {
  // The whole probe's deadline: the ways run at once, each ends by it.
  std::chrono::milliseconds timeout{3000};
  // Ports asked; tests move them.
  int ippPort = 631;
  int httpPort = 80;
  int httpsPort = 443;
  int snmpPort = 161;
  // Ends every way at once, from another thread; the result then says Cancelled for the open ways.
  const StopToken* cancel = nullptr;
  // Whether an answered way tells the caller all it needs (a supported model): the ways still open
  // are then stopped and say Cancelled. Called on the ways' threads, several at once; none: every
  // way runs to its end.
  std::function<bool(const KMProbeAnswer&)> settles;
};

// Asks host (a host name, an IPv4 address, an IPv6 literal with or without brackets and with or
// without a zone) all ways at once through the system resolver: IPP Get-Printer-Attributes on the
// usual resource paths over ipp and ipps, the eSCL ScannerCapabilities over http and https, and the
// SNMP device ID, hrDeviceDescr.1, sysName.0 and prtGeneralSerialNumber.1. Blocks until every way
// has ended, or one has settled the probe (options.settles), by options.timeout at the latest, or at
// once on cancel.
KMProbeResult KMProbeDevice(const std::string& host, const KMProbeOptions& options = {});

}  // namespace km
