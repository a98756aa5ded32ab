#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Deadline.h"
#include "platform/StopToken.h"

namespace km {

// The scanners SANE lists (what `scanimage -L` shows), through whichever backends the system's
// dll.conf, or SANE_CONFIG_DIR's, names. Backends are third-party code that probes USB and the
// network and may hang or crash, so the listing runs in kmdevice-exchange (Http/Exchange.h), killed
// at its deadline; libsane is opened there, never in the caller.

// One device as sane_get_devices gives it.
struct SaneDevice {
  std::string name;  // "backend:..." as SANE opens it; never empty
  std::string vendor;
  std::string model;
  std::string type;  // "flatbed scanner", "virtual device"
  bool operator==(const SaneDevice&) const = default;
};

enum class SaneFailure {
  None,
  LibraryMissing,  // libsane cannot be loaded: subject its soname, detail its package
  Failed,          // detail: why (sane_init refused, the child crashed, an unreadable answer)
  NoAnswer,        // the listing was still running at the deadline (detail, in seconds): subject the
                   // backend it was in, as far as SANE's dll backend told ("dll" when it had not)
  Stopped,         // the caller's stop was cancelled: killed
};

struct SaneListing {
  std::vector<SaneDevice> devices;
  SaneFailure failure = SaneFailure::None;
  std::string subject;
  std::string detail;
  bool operator==(const SaneListing&) const = default;
};

// How long a listing may take: stock Debian 12's backends take some 3.5 s here, most of it in the
// network probes of epson2, magicolor and pixma; the search decides after 5 s.
inline constexpr std::chrono::milliseconds kSaneListingTimeout{4000};
// What a child may write, and the devices and octets per field it may name: more is not a listing
// this program's child wrote.
inline constexpr std::size_t kSaneMaxOutput = 64 * 1024;
inline constexpr std::size_t kSaneMaxDevices = 64;
inline constexpr std::size_t kSaneMaxField = 256;
// kmdevice-exchange's first argument for a listing; the second is the timeout in milliseconds.
inline constexpr char kSaneListingArgument[] = "sane-devices";

// The listing in a child, ended at timeout or when stop is cancelled.
SaneListing SaneListDevices(std::chrono::milliseconds timeout, const StopToken* stop);

// The listing in this process: for the child only. When it has not ended by timeout, less a
// margin for the caller's kill, the process writes the backend it waits for as its answer and exits.
SaneListing SaneListHere(std::chrono::milliseconds timeout);

// The child's answer and back. Decoding refuses anything beyond the limits above, a value of
// another type than written, and a device without a name; strings that are not UTF-8 are mended.
std::string SaneEncode(const SaneListing& listing);
std::optional<SaneListing> SaneDecode(const std::string& output);

}  // namespace km
