#include "DeviceSearch/Scanners/SaneDevices.h"

#include <fcntl.h>
#include <poll.h>
#include <sane/sane.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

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

// The failures a child can tell, in SaneFailure's order: a stop is the caller's to see.
constexpr std::string_view kFailureWords[] = {"none", "library-missing", "failed", "no-answer"};

// The child answers a hang itself this long before its timeout, so that the caller's kill, which
// comes after it, finds it gone.
constexpr std::chrono::milliseconds kHangReportMargin{150};
// Who did not answer when the dll backend had not yet named a backend.
constexpr char kDllBackend[] = "dll";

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

std::string timeoutSeconds(std::chrono::milliseconds timeout) {
  return std::to_string((timeout.count() + 999) / 1000);
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The backend the listing is in. SANE's dll backend, at debug level 3, writes "init: initializing
// backend `NAME'" to standard error before it asks a backend for its devices; standard error goes
// through a pipe read here meanwhile, and what is not the dll's goes on to where it went before.
class BackendWatch {
 public:
  BackendWatch() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
      if (saved_ >= 0) close(saved_);
      saved_ = -1;
      close(ends[0]);
      close(ends[1]);
      return;
    }
    close(ends[1]);
    pipe_ = ends[0];
    setenv("SANE_DEBUG_DLL", "3", 1);
    reader_ = std::thread([this] { readLines(); });
  }
  ~BackendWatch() {
    if (saved_ < 0) return;
    // Closes this process's writing end. A process a backend left behind may hold another: the
    // reader then stops at its next look at closing_ rather than at the pipe's end.
    dup2(saved_, STDERR_FILENO);
    closing_ = true;
    reader_.join();
    close(pipe_);
    close(saved_);
  }
  BackendWatch(const BackendWatch&) = delete;
  BackendWatch& operator=(const BackendWatch&) = delete;

  std::string backend() const {
    const std::lock_guard lock(mutex_);
    return backend_.empty() ? kDllBackend : backend_;
  }

 private:
  static constexpr std::string_view kMark = "initializing backend `";
  static constexpr std::size_t kMaxLine = 4096;

  void readLines() {
    std::string line;
    char buffer[1024];
    for (;;) {
      pollfd entry{pipe_, POLLIN, 0};
      const int ready = poll(&entry, 1, 50);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) {
        if (closing_) break;
        continue;
      }
      const ssize_t n = read(pipe_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (const char c : std::string_view(buffer, static_cast<std::size_t>(n))) {
        if (c == '\n') {
          take(line);
          line.clear();
        } else if (line.size() < kMaxLine) {
          line += c;
        }
      }
    }
    if (!line.empty()) take(line);
  }

  void take(const std::string& line) {
    if (const auto at = line.find(kMark); at != std::string::npos) {
      const std::string_view rest = std::string_view(line).substr(at + kMark.size());
      const std::string name = field(std::string(rest.substr(0, rest.find('\''))).c_str());
      const std::lock_guard lock(mutex_);
      backend_ = name;
    } else if (line.find("[dll]") == std::string::npos && line.find("[sanei_debug]") == std::string::npos) {
      writeAll(saved_, line + "\n");
    }
  }

  int pipe_ = -1;
  int saved_ = -1;
  std::atomic<bool> closing_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string backend_;
};

// Runs fire at the deadline unless destroyed first.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds after, std::function<void()> fire)
      : thread_([this, after, fire = std::move(fire)] {
          std::unique_lock lock(mutex_);
          if (!ended_.wait_for(lock, after, [this] { return done_; })) fire();
        }) {}
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the rest is there
};

}  // namespace

SaneListing SaneListHere(std::chrono::milliseconds timeout) {
  const BackendWatch watch;
  // A backend that hangs holds this thread: the watchdog answers in its place and ends the process.
  const Watchdog watchdog(std::max(timeout - kHangReportMargin, std::chrono::milliseconds(0)), [&watch, timeout] {
    SaneListing hang;
    hang.failure = SaneFailure::NoAnswer;
    hang.subject = watch.backend();
    hang.detail = timeoutSeconds(timeout);
    writeAll(STDOUT_FILENO, SaneEncode(hang));
    _exit(0);
  });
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
      // An answer written whole before the kill is the child's own (a slow exit is no hang of ours).
      if (auto decoded = SaneDecode(result.output)) return std::move(*decoded);
      // The child did not answer for itself.
      listing.failure = SaneFailure::NoAnswer;
      listing.subject = kDllBackend;
      listing.detail = timeoutSeconds(timeout);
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
