/*
 * Runs the ipp, ipps, escl and escls ways in a child and carries each answer back as a Dictionary.
 * ProbeContained first tries the way's port with ReachPort, and ProbeContainedReached then starts
 * the child. It puts the address that took the connection first, gives the child what is left of
 * the deadline, and maps how the child ended to a failure. ProbeAnswerToValue and
 * ProbeAnswerFromValue are the two sides of that value: the way is not in it, and the reader
 * supplies it.
 */
#include "DeviceSearch/Network/Probe/ProbeExchange.h"

#include <algorithm>

namespace km {

Dictionary ProbeAnswerToValue(const KMProbeAnswer& answer) {
  return Dictionary{{"failure", static_cast<int>(answer.failure)},
                    {"uri", ExchangeText(answer.uri)},
                    {"detail", ExchangeText(answer.detail)},
                    {"maker", ExchangeText(answer.maker)},
                    {"model", ExchangeText(answer.model)},
                    {"serialNumber", ExchangeText(answer.serialNumber)},
                    {"uuid", ExchangeText(answer.uuid)},
                    {"deviceId", ExchangeText(answer.deviceId)},
                    {"name", ExchangeText(answer.name)},
                    {"info", ExchangeText(answer.info)},
                    {"moreInfo", ExchangeText(answer.moreInfo)}};
}

KMProbeAnswer ProbeAnswerFromValue(const Dictionary& value, KMProbeWay way) {
  KMProbeAnswer answer;
  answer.way = way;
  const Value* failure = find(value, "failure");
  const auto code = failure ? failure->integer() : std::nullopt;
  // A missing, non-integer or out-of-range code reads as Unavailable. The range check relies on
  // AsksPassword being KMProbeFailure's last value, so 10 is AsksPassword and 11 becomes
  // Unavailable.
  answer.failure = code && *code >= 0 && *code <= static_cast<int>(KMProbeFailure::AsksPassword)
                       ? static_cast<KMProbeFailure>(*code)
                       : KMProbeFailure::Unavailable;
  answer.uri = stringAt(value, "uri");
  answer.detail = stringAt(value, "detail");
  answer.maker = stringAt(value, "maker");
  answer.model = stringAt(value, "model");
  answer.serialNumber = stringAt(value, "serialNumber");
  answer.uuid = stringAt(value, "uuid");
  answer.deviceId = stringAt(value, "deviceId");
  answer.name = stringAt(value, "name");
  answer.info = stringAt(value, "info");
  answer.moreInfo = stringAt(value, "moreInfo");
  return answer;
}

int ProbeContainedPort(const KMProbeOptions& options, KMProbeWay way) {
  const bool tls = way == KMProbeWay::Ipps || way == KMProbeWay::Escls;
  const bool ipp = way == KMProbeWay::Ipp || way == KMProbeWay::Ipps;
  // The ipp ways ask ippPort whether or not they use TLS; Escls asks httpsPort and Escl asks
  // httpPort.
  return ipp ? options.ippPort : tls ? options.httpsPort : options.httpPort;
}

KMProbeAnswer ProbeContained(const ProbeTarget& target, KMProbeWay way) {
  // Only a port that takes a connection gets a child: of the addresses a search asks, most are
  // silent on most ports, and a child costs a process and the loading of libcups.
  return ProbeContainedReached(target, way, ReachPort(target, ProbeContainedPort(target.options, way)));
}

KMProbeAnswer ProbeContainedReached(const ProbeTarget& target, KMProbeWay way, const Reach& reach) {
  ExchangeRequest request;
  const bool tls = way == KMProbeWay::Ipps || way == KMProbeWay::Escls;
  const bool ipp = way == KMProbeWay::Ipp || way == KMProbeWay::Ipps;
  const KMProbeFailure notThisWay = ipp ? KMProbeFailure::NotIpp : KMProbeFailure::NotEscl;
  // The cast through int needs ExchangeKind's values to follow KMProbeWay's order.
  request.kind = static_cast<ExchangeKind>(static_cast<int>(way));
  request.port = ProbeContainedPort(target.options, way);
  for (const auto& address : target.addresses) request.addresses.push_back(address.text);

  KMProbeAnswer answer;
  answer.way = way;
  // Built from the first address before it is known which one answered, so target.addresses must
  // not be empty.
  answer.uri = std::string(ipp ? (tls ? "ipps://" : "ipp://") : (tls ? "https://" : "http://")) +
               UriHost(target.addresses.front().text) + ":" + std::to_string(request.port) +
               (ipp ? "/ipp/print" : "/eSCL/ScannerCapabilities");
  if (reach.failure != HttpFailure::None) {
    answer.failure = ProbeFailure(reach.failure, notThisWay);
    answer.detail = reach.detail;
    return answer;
  }
  // The address that took the connection goes first and the rest keep their order: with [a, b, c]
  // and reach.address 1, the child gets [b, c, a].
  std::rotate(request.addresses.begin(), request.addresses.begin() + static_cast<std::ptrdiff_t>(reach.address),
              request.addresses.end());
  // What is left after the connect: the child ends by the probe's own deadline.
  request.timeout = std::max(target.limits.remaining(), std::chrono::milliseconds(0));
  const ContainedResult run = ExchangeRun(request, target.limits);
  // The child was ended with the probe, so the failure is the probe's own end, not the device's.
  if (run.end == ContainedEnd::TimedOut || run.end == ContainedEnd::Stopped) {
    answer.failure = ProbeFailure(target.limits.endFailure(), notThisWay);
    return answer;
  }
  if (run.end == ContainedEnd::NotStarted) {
    answer.failure = KMProbeFailure::Unavailable;
    answer.detail = ExchangeFailureText(run);
    return answer;
  }
  // Only a child that exited with status 0 is decoded; any other end, or output that does not
  // decode, says the device does not speak this way.
  const auto decoded = run.end == ContainedEnd::Exited && run.status == 0 ? ExchangeDecode(run.output) : std::nullopt;
  if (!decoded) {
    answer.failure = notThisWay;
    answer.detail = ExchangeFailureText(run);
    if (answer.detail.empty()) answer.detail = "unreadable answer";
    return answer;
  }
  return ProbeAnswerFromValue(*decoded, way);
}

}  // namespace km
