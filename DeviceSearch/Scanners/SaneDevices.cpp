#include "DeviceSearch/Scanners/SaneDevices.h"

#include <sane/sane.h>

#include <algorithm>
#include <cstring>

#include "DeviceSearch/Network/Http/Exchange.h"
#include "platform/LazyLibrary.h"

namespace km {
namespace {

struct SaneFunctions {
  // Lazy: opened in a short-lived child, whose backends bring their own libraries.
  static constexpr LibraryName kLibrary{"libsane.so.1", "libsane1", Binding::Lazy};
  KM_LAZY_POINTER(sane_init)
  KM_LAZY_POINTER(sane_get_devices)
  KM_LAZY_POINTER(sane_exit)
  KM_LAZY_POINTER(sane_strstatus)
  void resolve(LibrarySymbols& symbol) {
    KM_LAZY_RESOLVE(sane_init)
    KM_LAZY_RESOLVE(sane_get_devices)
    KM_LAZY_RESOLVE(sane_exit)
    KM_LAZY_RESOLVE(sane_strstatus)
  }
};

// The variables that tell SANE and its backends where their configuration is and whom to ask.
constexpr const char* kSaneEnvironment[] = {"SANE_CONFIG_DIR", "SANE_NET_HOSTS", "SANE_NET_TIMEOUT",
                                            "DBUS_SYSTEM_BUS_ADDRESS"};

// The failures a child can tell, in SaneFailure's order: a hang and a stop are the caller's to see.
constexpr std::string_view kFailureWords[] = {"none", "library-missing", "failed"};

// text as UTF-8, cut to kSaneMaxField octets at the start of a character.
std::string field(const char* text) {
  std::string mended = ExchangeText(text ? text : "");
  if (mended.size() <= kSaneMaxField) return mended;
  std::size_t cut = kSaneMaxField;
  while (cut > 0 && (static_cast<unsigned char>(mended[cut]) & 0xC0) == 0x80) --cut;
  mended.resize(cut);
  return mended;
}

SaneListing failed(std::string detail) {
  SaneListing listing;
  listing.failure = SaneFailure::Failed;
  listing.detail = std::move(detail);
  return listing;
}

// A string of the answer within the field's limit.
std::optional<std::string> readField(const Dictionary& fields, std::string_view key) {
  const Value* value = find(fields, key);
  if (!value || !value->string() || value->string()->size() > kSaneMaxField) return std::nullopt;
  return ExchangeText(*value->string());
}

}  // namespace

SaneListing SaneListHere() {
  const auto& library = LazyLibrary<SaneFunctions>::open();
  const SaneFunctions* sane = library.functions();
  if (!sane) {
    SaneListing listing;
    listing.failure = SaneFailure::LibraryMissing;
    listing.subject = library.missing()->library;
    listing.detail = library.missing()->package;
    return listing;
  }
  SANE_Int version = 0;
  if (const SANE_Status status = sane->sane_init(&version, nullptr); status != SANE_STATUS_GOOD) {
    return failed(std::string("sane_init: ") + field(sane->sane_strstatus(status)));
  }
  const SANE_Device** list = nullptr;
  // SANE_FALSE: the network backends' devices too.
  const SANE_Status status = sane->sane_get_devices(&list, SANE_FALSE);
  SaneListing listing;
  if (status != SANE_STATUS_GOOD || list == nullptr) {
    listing = failed(std::string("sane_get_devices: ") + field(sane->sane_strstatus(status)));
  } else {
    for (std::size_t i = 0; list[i] != nullptr && listing.devices.size() < kSaneMaxDevices; ++i) {
      const SANE_Device& device = *list[i];
      SaneDevice copy{field(device.name), field(device.vendor), field(device.model), field(device.type)};
      if (!copy.name.empty()) listing.devices.push_back(std::move(copy));
    }
  }
  sane->sane_exit();
  return listing;
}

SaneListing SaneListDevices(std::chrono::milliseconds timeout, const StopToken* stop) {
  const ContainedResult result =
      ExchangeRunProgram({kSaneListingArgument, std::to_string(timeout.count())}, Deadline::in(timeout), stop,
                         kSaneMaxOutput, kSaneEnvironment);
  SaneListing listing;
  switch (result.end) {
    case ContainedEnd::TimedOut:
      listing.failure = SaneFailure::NoAnswer;
      listing.detail = std::to_string((timeout.count() + 999) / 1000);
      return listing;
    case ContainedEnd::Stopped:
      listing.failure = SaneFailure::Stopped;
      return listing;
    case ContainedEnd::Exited:
      if (result.status == 0) {
        if (auto decoded = SaneDecode(result.output)) return std::move(*decoded);
        return failed("unreadable answer");
      }
      break;
    case ContainedEnd::Crashed:
      return failed(std::string("a backend ended the listing: ") + strsignal(result.status));
    case ContainedEnd::TooLarge:
    case ContainedEnd::NotStarted:
      break;
  }
  return failed(ExchangeFailureText(result));
}

std::string SaneEncode(const SaneListing& listing) {
  Array devices;
  for (const auto& device : listing.devices) {
    devices.push_back(Value(Dictionary{{"name", Value(field(device.name.c_str()))},
                                       {"vendor", Value(field(device.vendor.c_str()))},
                                       {"model", Value(field(device.model.c_str()))},
                                       {"type", Value(field(device.type.c_str()))}}));
  }
  const auto failure = static_cast<std::size_t>(listing.failure);
  return ExchangeEncode(Value(Dictionary{
      {"devices", Value(std::move(devices))},
      {"failure", Value(kFailureWords[failure < std::size(kFailureWords) ? failure : 0])},
      {"subject", Value(field(listing.subject.c_str()))},
      {"detail", Value(field(listing.detail.c_str()))}}));
}

std::optional<SaneListing> SaneDecode(const std::string& output) {
  if (output.size() > kSaneMaxOutput) return std::nullopt;
  const auto answer = ExchangeDecode(output);
  if (!answer) return std::nullopt;
  const Value* devices = find(*answer, "devices");
  const Value* failure = find(*answer, "failure");
  const auto subject = readField(*answer, "subject");
  const auto detail = readField(*answer, "detail");
  if (!devices || !devices->array() || devices->array()->size() > kSaneMaxDevices || !failure || !failure->string() ||
      !subject || !detail) {
    return std::nullopt;
  }
  const auto word = std::find(std::begin(kFailureWords), std::end(kFailureWords), *failure->string());
  if (word == std::end(kFailureWords)) return std::nullopt;
  SaneListing listing;
  listing.failure = static_cast<SaneFailure>(word - std::begin(kFailureWords));
  listing.subject = *subject;
  listing.detail = *detail;
  for (const Value& entry : *devices->array()) {
    const Dictionary* fields = entry.dictionary();
    if (!fields) return std::nullopt;
    auto name = readField(*fields, "name");
    auto vendor = readField(*fields, "vendor");
    auto model = readField(*fields, "model");
    auto type = readField(*fields, "type");
    if (!name || name->empty() || !vendor || !model || !type) return std::nullopt;
    listing.devices.push_back({std::move(*name), std::move(*vendor), std::move(*model), std::move(*type)});
  }
  return listing;
}

}  // namespace km
