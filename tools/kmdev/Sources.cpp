/*
 * Turns the device search's per-source results into Value trees for JSON output and into lines on
 * a stream. sourcesValue reports each source's state, the makers and models it saw, and its
 * problems together with the catalogue's sentence. recordsValue reports each source's timed
 * findings, each one built by findingValue. printSourceProblems writes the same problems as text,
 * one line each. Both Value builders key their top-level dictionary by search::sourceName, so
 * callers look up a single source by that name.
 */
#include "tools/kmdev/Sources.h"

#include "tools/kmdev/NetworkText.h"

namespace km::kmdev {
namespace {

// Gives the word each way is written as in JSON; a value outside the listed cases yields an empty
// string.
const char* wayName(search::WayKind way) {
  switch (way) {
    case search::WayKind::Service:
      return "service";
    case search::WayKind::Usb:
      return "usb";
    case search::WayKind::Snmp:
      return "snmp";
    case search::WayKind::Wsd:
      return "wsd";
    case search::WayKind::Ipp:
      return "ipp";
    case search::WayKind::Ipps:
      return "ipps";
    case search::WayKind::Escl:
      return "escl";
    case search::WayKind::Escls:
      return "escls";
    case search::WayKind::Queue:
      return "queue";
    case search::WayKind::Scanner:
      return "scanner";
  }
  return "";
}

// way, uri and afterMilliseconds are always present. A text field or the address list is added
// only when it is non-empty, so a reader must treat a missing key as empty.
Value findingValue(const search::TimedFinding& timed) {
  const search::Finding& f = timed.finding;
  Dictionary value{{"way", Value(wayName(f.way))}, {"uri", Value(f.uri)},
                   {"afterMilliseconds", Value(static_cast<std::int64_t>(timed.after.count()))}};
  // Pairs each key with a pointer into f, so one loop handles all nine text fields without copying
  // them first.
  const std::pair<const char*, const std::string*> texts[] = {
      {"serviceType", &f.serviceType}, {"name", &f.name},         {"maker", &f.maker},
      {"model", &f.model},             {"deviceId", &f.deviceId}, {"host", &f.host},
      {"uuid", &f.uuid},               {"serialNumber", &f.serialNumber}, {"usbLocation", &f.usbLocation}};
  for (const auto& [key, text] : texts) {
    if (!text->empty()) value.emplace(key, Value(*text));
  }
  if (!f.addresses.empty()) value.emplace("addresses", Value(Array(f.addresses.begin(), f.addresses.end())));
  return Value(std::move(value));
}

}  // namespace

Value sourcesValue(const Bundle& bundle, const std::vector<search::SourceStatus>& sources) {
  Dictionary result;
  for (const auto& source : sources) {
    Array seen;
    for (const auto& device : source.seen) {
      seen.push_back(Value(Dictionary{{"maker", Value(device.maker)},
                                      {"model", Value(device.model)},
                                      {"supported", Value(device.supported)}}));
    }
    // state and seen are always written; problems is added only when the source reported at least
    // one.
    Dictionary entry{{"state", Value(source.state())}, {"seen", Value(std::move(seen))}};
    if (!source.problems.empty()) {
      Array problems;
      for (const auto& problem : source.problems) {
        problems.push_back(Value(Dictionary{{"problem", Value(search::problemWord(problem.kind))},
                                            {"subject", Value(problem.subject)},
                                            {"detail", Value(problem.detail)},
                                            {"text", Value(search::problemText(bundle, problem))}}));
      }
      entry.emplace("problems", Value(std::move(problems)));
    }
    result.emplace(search::sourceName(source.kind), Value(std::move(entry)));
  }
  return Value(std::move(result));
}

Value recordsValue(const std::vector<search::SourceRecord>& records) {
  Dictionary result;
  for (const auto& record : records) {
    Array findings;
    for (const auto& timed : record.findings) findings.push_back(findingValue(timed));
    Dictionary entry{{"findings", Value(std::move(findings))}};
    // The key is left out when the record has no end time.
    if (record.endedAfter) entry.emplace("endedAfterMilliseconds", Value(static_cast<std::int64_t>(record.endedAfter->count())));
    result.emplace(search::sourceName(record.kind), Value(std::move(entry)));
  }
  return Value(std::move(result));
}

void printSourceProblems(std::FILE* out, const Bundle& bundle, const std::vector<search::SourceStatus>& sources) {
  for (const auto& source : sources) {
    // The text may quote a device's name.
    for (const auto& problem : source.problems) {
      std::string text = search::problemText(bundle, problem);
      // The window keeps the technical detail out of the sentence; a terminal shows it after it.
      if (!problem.detail.empty() && text.find(problem.detail) == std::string::npos) {
        text += " (" + problem.detail + ")";
      }
      // The source name is printed as it is; only the sentence goes through terminalText.
      std::fprintf(out, "kmdev: %s: %s\n", search::sourceName(source.kind), terminalText(text).c_str());
    }
  }
}

}  // namespace km::kmdev
