// The DNS-SD backend over avahi-daemon's D-Bus interface (org.freedesktop.Avahi), spoken through
// GDBus. avahi-client cannot serve here: each of its calls blocks on a D-Bus reply for libdbus's
// 25 s default, so a daemon that is stopped or stuck holds the caller that long, once per call.
// Here every request is asynchronous with a deadline, and the daemon's objects belong to a
// connection of ours, so nothing is freed behind an operation's back.
#include <arpa/inet.h>
#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <gio/gio.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/DnssdBackend.h"
#include "platform/FileData.h"
#include "platform/NetService.h"
#include "platform/RunLoop.h"
#include "platform/LazyLibrary.h"

namespace km::dnssd {
namespace {

constexpr char kAvahiName[] = "org.freedesktop.Avahi";
constexpr char kServerPath[] = "/";
constexpr char kServerInterface[] = "org.freedesktop.Avahi.Server";
constexpr char kServiceBrowserInterface[] = "org.freedesktop.Avahi.ServiceBrowser";
constexpr char kRecordBrowserInterface[] = "org.freedesktop.Avahi.RecordBrowser";
constexpr const char* kSignalInterfaces[] = {kServiceBrowserInterface, kRecordBrowserInterface};

// DNS class and record types (RFC 1035 §3.2.2, §3.2.4; RFC 3596 §2.1).
constexpr std::uint16_t kDnsClassIn = 1;
constexpr std::uint16_t kDnsTypeA = 1;
constexpr std::uint16_t kDnsTypeAaaa = 28;

// dbus-daemon keeps at most 128 calls of one connection waiting for their replies
// (max_replies_per_connection) and refuses the rest; a search of hundreds of services would start
// more than that at once. The rest wait in turn.
constexpr std::size_t kMaxCallsInFlight = 64;

// How long calls wait after the bus refused one for the replies it still waits for.
constexpr std::chrono::milliseconds kRefusedPause{50};

// Signals kept for objects whose New replies are still on their way (see Connection).
constexpr std::size_t kMaxEarlySignals = 4096;

// How long the daemon may stay silent while requests wait for it. A running daemon answers in
// milliseconds, but one busy with a thousand services and their announcements may take seconds over
// some requests while it goes on answering others: only a daemon that says nothing at all for this
// long is stopped or stuck, and every request waiting then fails. A resolve is answered only once
// the network has (up to the daemon's own 5 s timeout), so while only resolves wait the daemon is
// asked something it answers at once after half this long (Connection::ping).
constexpr std::chrono::milliseconds kSilenceLimit{3000};
// The longest any one request may wait, however much else the daemon answers meanwhile (the bus's
// own default).
constexpr int kAnswerTimeoutMs = 25000;

// GIO brings GObject, libmount, SELinux and zlib along: it is opened by the first connection, so
// that programs that never browse do not load them. GLib itself (GVariant) is linked.
// dlsym on a handle also searches the libraries it depends on (GObject for g_object_unref).
#define KM_GIO_FUNCTIONS(X)                                                                           \
  X(g_dbus_address_get_for_bus_sync) X(g_dbus_connection_new_for_address) X(g_dbus_connection_new_finish) \
  X(g_dbus_connection_call) X(g_dbus_connection_call_finish) X(g_dbus_connection_signal_subscribe)      \
  X(g_dbus_connection_signal_unsubscribe) X(g_dbus_connection_close) X(g_bus_watch_name_on_connection)  \
  X(g_bus_unwatch_name) X(g_cancellable_new) X(g_cancellable_cancel) X(g_dbus_error_get_remote_error)   \
  X(g_io_error_quark) X(g_object_unref)

struct GioLibrary {
  static constexpr LibraryName kLibrary{"libgio-2.0.so.0", "libglib2.0-0"};
  KM_GIO_FUNCTIONS(KM_LAZY_POINTER)
  void resolve(LibrarySymbols& symbol) { KM_GIO_FUNCTIONS(KM_LAZY_RESOLVE) }
};

const LazyLibrary<GioLibrary>& loadedGio() { return LazyLibrary<GioLibrary>::open(); }

// Only called once loadedGio() succeeded.
const GioLibrary& gio() { return *loadedGio().functions(); }

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// GDBus hands callbacks to the thread-default context of the thread that makes the request; a
// request for an operation is made on that operation's context.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context_); }
  ~ThreadDefault() { g_main_context_pop_thread_default(context_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* context_;
};

// Translated where the error arises: the bus's and GIO's own errors, then the daemon's names
// (avahi-common/dbus.c).
Error fromGError(const GError* error) {
  if (error->domain == gio().g_io_error_quark()) {
    // Cancelled: the daemon fell silent (Connection's watchdog).
    if (error->code == G_IO_ERROR_TIMED_OUT || error->code == G_IO_ERROR_CANCELLED) return Error::NoAnswer;
    if (error->code == G_IO_ERROR_CLOSED) return Error::NoDaemon;
  }
  std::unique_ptr<gchar, decltype(&g_free)> remote(gio().g_dbus_error_get_remote_error(error), g_free);
  const std::string_view name = remote ? remote.get() : "";
  static const std::pair<std::string_view, Error> kNames[] = {
      {"org.freedesktop.DBus.Error.NoReply", Error::NoAnswer},
      {"org.freedesktop.DBus.Error.Timeout", Error::NoAnswer},
      {"org.freedesktop.DBus.Error.TimedOut", Error::NoAnswer},
      {"org.freedesktop.DBus.Error.ServiceUnknown", Error::NoDaemon},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", Error::NoDaemon},
      {"org.freedesktop.DBus.Error.Disconnected", Error::NoDaemon},
      {"org.freedesktop.DBus.Error.FileNotFound", Error::NoDaemon},
      {"org.freedesktop.DBus.Error.NoServer", Error::NoDaemon},
      {"org.freedesktop.Avahi.InvalidServiceNameError", Error::BadName},
      {"org.freedesktop.Avahi.InvalidServiceTypeError", Error::BadName},
      {"org.freedesktop.Avahi.InvalidDomainNameError", Error::BadName},
      {"org.freedesktop.Avahi.InvalidHostNameError", Error::BadName},
      {"org.freedesktop.Avahi.TimeoutError", Error::NotFound},
      {"org.freedesktop.Avahi.NotFoundError", Error::NotFound},
  };
  for (const auto& [known, mapped] : kNames) {
    if (name == known) return mapped;
  }
  // Connecting to a bus socket that is not there fails locally, before any remote name.
  if (error->domain == gio().g_io_error_quark() &&
      (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED)) {
    return Error::NoDaemon;
  }
  return Error::Failure;
}

// The bus's refusal of a call beyond the replies it keeps waiting for one connection; the call may
// go again once some have come.
bool refusedByBus(const GError* error) {
  std::unique_ptr<gchar, decltype(&g_free)> remote(gio().g_dbus_error_get_remote_error(error), g_free);
  return remote && std::strcmp(remote.get(), "org.freedesktop.DBus.Error.LimitsExceeded") == 0;
}

// A Failure signal carries the daemon's error text (avahi_strerror).
Error fromFailureText(const char* text) {
  if (std::strcmp(text, avahi_strerror(AVAHI_ERR_TIMEOUT)) == 0 || std::strcmp(text, avahi_strerror(AVAHI_ERR_NOT_FOUND)) == 0) {
    return Error::NotFound;
  }
  if (std::strcmp(text, avahi_strerror(AVAHI_ERR_DISCONNECTED)) == 0) return Error::NoDaemon;
  return Error::Failure;
}

// Avahi writes types and domains without the final dot of the DNS root.
std::string withoutFinalDot(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  return std::string(text);
}

// Avahi refuses such names only once the daemon is asked; refusing them here keeps a resolve that
// can never start from being retried.
bool validForAvahi(const std::string& name, const std::string& type, const std::string& domain) {
  return (name.empty() || avahi_is_valid_service_name(name.c_str())) &&
         avahi_is_valid_service_type_generic(type.c_str()) &&
         (domain.empty() || avahi_is_valid_domain_name(domain.c_str()));
}

// An object of the daemon's (a browser or resolver) that reports to an operation of ours.
class ObjectListener {
 public:
  virtual ~ObjectListener() = default;
  virtual void signal(const char* member, GVariant* parameters) = 0;
  // The daemon went away, and the object with it.
  virtual void lost(Error error) = 0;
};

// Told whether the daemon runs; once it is known, then at every change.
class DaemonListener {
 public:
  virtual ~DaemonListener() = default;
  virtual void daemonRunning(bool running) = 0;
};

// One D-Bus connection of our own per GLib context, shared by every operation that reports on that
// context and closed when the last of them goes (the daemon then frees every object made on it).
// It follows avahi-daemon's name on the bus, asks the daemon once whether it answers, and keeps
// what it learnt, failure included, for as long as it is used: one search asks once.
class HostLookup;

// What a connection knows of a host's addresses: a lookup on its way, or the addresses it read.
struct KnownHost {
  std::weak_ptr<HostLookup> lookup;
  bool read = false;
  std::chrono::steady_clock::time_point readAt;
  std::vector<sockaddr_storage> addresses;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Ready = std::function<void(Error)>;
  using Reply = std::function<void(GVariant* result, Error error)>;

  static std::shared_ptr<Connection> forContext(GMainContext* context);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  GMainContext* context() const { return context_; }
  // ready(None) once the daemon answered, else ready(why it cannot be used); later on the
  // context, never from inside this call.
  void whenReady(Ready ready);
  // How soon the daemon answers a call: at once, or once the network has answered it.
  enum class Answer { Prompt, AfterNetwork };
  // A method call to the daemon with the usual deadline; reply runs on the context. A call made for
  // an owner that has gone before the call's turn came is not sent: its reply is told Failure then.
  void call(const char* path, const char* interface, const char* method, GVariant* parameters, const char* replyType,
            Reply reply, std::optional<std::weak_ptr<const bool>> owner = std::nullopt,
            Answer answer = Answer::Prompt);
  // The daemon forgets the object; nobody waits for the answer.
  void freeObject(const std::string& path, const char* interface);

  void listen(const std::string& path, ObjectListener* listener) { listeners_[path] = listener; }
  void forget(const std::string& path) { listeners_.erase(path); }

  // A signal of an object that nobody listens to yet.
  struct EarlySignal {
    std::string member;
    GVariantPtr parameters;
  };
  // Around each call that makes an object: while one is in flight, signals of objects nobody listens
  // to are kept, since the daemon starts the object as it makes it and the object may speak before
  // the reply names it. The daemon's messages arrive in order, so by the time a reply is read every
  // early signal of its object has been kept.
  void beginMake() { ++making_; }
  void endMake();
  std::vector<EarlySignal> takeEarlySignals(const std::string& path);
  void addDaemonListener(DaemonListener* listener);
  void removeDaemonListener(DaemonListener* listener) { daemonListeners_.erase(listener); }
  // By host name; see lookupHost.
  std::map<std::string, KnownHost>& knownHosts() { return knownHosts_; }

 private:
  enum class Phase { Connecting, Watching, Probing, Ready, Failed };

  explicit Connection(GMainContext* context) : context_(context) {}
  void connect();
  void connected(GDBusConnection* bus);
  void settle(Phase phase, Error error);
  void scheduleFlush();
  void flush();
  // A method call that waits for its turn.
  struct Call {
    std::string path;
    const char* interface;
    const char* method;
    GVariantPtr parameters;
    const char* replyType;
    Reply reply;
    std::optional<std::weak_ptr<const bool>> owner;
    Answer answer;
  };
  void send(Call call);
  void callDone(Answer answer);
  void refused(Call call);
  void sendQueued();
  void watch();

  void daemonAppeared(const char* owner);
  void daemonVanished();
  void tellDaemonListeners();
  static void onSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                       const gchar* member, GVariant* parameters, gpointer self);

  GMainContext* context_;
  GCancellable* connecting_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint nameWatch_ = 0;
  std::vector<guint> subscriptions_;
  Phase phase_ = Phase::Connecting;
  Error failure_ = Error::None;
  std::string owner_;              // the daemon's unique name on the bus while it is there
  std::optional<bool> running_;    // whether the daemon holds its name, once known
  std::optional<bool> told_;       // what the daemon listeners were told last
  std::vector<Ready> waiting_;
  std::map<std::string, ObjectListener*> listeners_;
  std::set<DaemonListener*> daemonListeners_;
  std::set<DaemonListener*> untold_;  // registered since the last flush
  RunLoopSource flush_;
  std::size_t inFlight_ = 0;  // calls waiting for their replies
  std::size_t promptInFlight_ = 0;  // of those, calls the daemon answers at once
  int making_ = 0;            // New calls waiting for their replies
  std::size_t earlyCount_ = 0;
  std::map<std::string, std::vector<EarlySignal>> early_;
  std::deque<Call> queued_;   // calls waiting for their turn
  bool paused_ = false;       // the bus refused a call: the queue waits for resume_
  RunLoopSource resume_;
  // The calls in flight fail together once the daemon has said nothing for kSilenceLimit.
  GCancellable* silence_ = nullptr;
  std::chrono::steady_clock::time_point heard_;  // the daemon's last word, or the first call after a quiet spell
  RunLoopSource watchdog_;
  std::chrono::steady_clock::time_point watchdogDue_;
  void heard() { heard_ = std::chrono::steady_clock::now(); }
  void watchSilence(bool again);
  void ping();
  void learnDaemonProcess();
  bool daemonAtWork() const;
  std::optional<unsigned> daemonPid_;  // the daemon's process, as the bus names it
  std::map<std::string, KnownHost> knownHosts_;
};

std::mutex gConnectionsMutex;
std::map<GMainContext*, std::weak_ptr<Connection>>& connections() {
  static auto* registry = new std::map<GMainContext*, std::weak_ptr<Connection>>;
  return *registry;
}

std::shared_ptr<Connection> Connection::forContext(GMainContext* context) {
  std::lock_guard lock(gConnectionsMutex);
  auto& registry = connections();
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  if (auto existing = registry[context].lock()) return existing;
  std::shared_ptr<Connection> connection(new Connection(context));
  registry[context] = connection;
  connection->connect();
  return connection;
}

Connection::~Connection() {
  if (connecting_) {
    gio().g_cancellable_cancel(connecting_);
    gio().g_object_unref(connecting_);
  }
  if (silence_) gio().g_object_unref(silence_);
  if (bus_) {
    if (nameWatch_) gio().g_bus_unwatch_name(nameWatch_);
    for (const guint id : subscriptions_) gio().g_dbus_connection_signal_unsubscribe(bus_, id);
    gio().g_dbus_connection_close(bus_, nullptr, nullptr, nullptr);
    gio().g_object_unref(bus_);
  }
}

void Connection::connect() {
  if (loadedGio().functions() == nullptr) {
    settle(Phase::Failed, Error::Unavailable);
    return;
  }
  GError* raw = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> address(
      gio().g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw), g_free);
  const GErrorPtr error(raw);
  if (!address) {
    settle(Phase::Failed, Error::NoDaemon);
    return;
  }
  connecting_ = gio().g_cancellable_new();
  const ThreadDefault scope(context_);
  gio().g_dbus_connection_new_for_address(
      address.get(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, connecting_,
      [](GObject*, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::weak_ptr<Connection>> weak(static_cast<std::weak_ptr<Connection>*>(data));
        GError* raw = nullptr;
        GDBusConnection* bus = gio().g_dbus_connection_new_finish(result, &raw);
        const GErrorPtr error(raw);
        const auto self = weak->lock();
        if (!self) {
          if (bus) {
            gio().g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
            gio().g_object_unref(bus);
          }
          return;
        }
        gio().g_object_unref(std::exchange(self->connecting_, nullptr));
        if (!bus) {
          self->settle(Phase::Failed, fromGError(error.get()));
          return;
        }
        self->connected(bus);
      },
      new std::weak_ptr<Connection>(weak_from_this()));
}

void Connection::connected(GDBusConnection* bus) {
  bus_ = bus;
  phase_ = Phase::Watching;
  const ThreadDefault scope(context_);
  // The daemon sends its objects' signals to their owner alone; the sender is checked on arrival,
  // since any client of the bus may send a signal to us.
  for (const char* interface : kSignalInterfaces) {
    subscriptions_.push_back(gio().g_dbus_connection_signal_subscribe(
        bus_, nullptr, interface, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr));
  }
  // Both handlers stop with g_bus_unwatch_name, in the destructor; one of them runs first.
  nameWatch_ = gio().g_bus_watch_name_on_connection(
      bus_, kAvahiName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
        static_cast<Connection*>(self)->daemonAppeared(owner);
      },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<Connection*>(self)->daemonVanished(); }, this,
      nullptr);
}

void Connection::daemonAppeared(const char* owner) {
  const auto self = shared_from_this();
  owner_ = owner;
  running_ = true;
  phase_ = Phase::Probing;
  learnDaemonProcess();
  tellDaemonListeners();
  // The name may belong to a daemon that is stopped or stuck: it must answer once before anything
  // is asked of it.
  call(kServerPath, kServerInterface, "GetState", nullptr, "(i)", [weak = weak_from_this(), owner = owner_](GVariant*, Error error) {
    const auto self = weak.lock();
    if (!self || self->owner_ != owner || self->phase_ != Phase::Probing) return;
    self->settle(error == Error::None ? Phase::Ready : Phase::Failed, error);
  });
}

void Connection::daemonVanished() {
  const auto self = shared_from_this();
  owner_.clear();
  daemonPid_.reset();
  running_ = false;
  // Every object of the daemon's went with it. One at a time: telling one operation may end others.
  while (!listeners_.empty()) {
    ObjectListener* listener = listeners_.begin()->second;
    listeners_.erase(listeners_.begin());
    listener->lost(Error::NoDaemon);
  }
  settle(Phase::Failed, Error::NoDaemon);
  tellDaemonListeners();
}

void Connection::settle(Phase phase, Error error) {
  phase_ = phase;
  failure_ = phase == Phase::Ready ? Error::None : error;
  scheduleFlush();
}

void Connection::whenReady(Ready ready) {
  waiting_.push_back(std::move(ready));
  if (phase_ == Phase::Ready || phase_ == Phase::Failed) scheduleFlush();
}

void Connection::addDaemonListener(DaemonListener* listener) {
  daemonListeners_.insert(listener);
  untold_.insert(listener);
  if (running_) scheduleFlush();
}

void Connection::scheduleFlush() {
  if (flush_.active()) return;
  flush_ = scheduleTimer(std::chrono::milliseconds(0), [this] { flush(); }, context_);
}

// Hands the settled state to those who wait for it. Each callback may end operations, even the
// last one that holds this connection.
void Connection::flush() {
  const auto self = shared_from_this();
  if (running_ && !untold_.empty()) {
    for (DaemonListener* listener : std::exchange(untold_, {})) {
      if (daemonListeners_.contains(listener)) listener->daemonRunning(*running_);
    }
  }
  if (phase_ != Phase::Ready && phase_ != Phase::Failed) return;
  const Error state = failure_;
  for (Ready& ready : std::exchange(waiting_, {})) ready(state);
}

void Connection::tellDaemonListeners() {
  if (told_ == running_) return;
  told_ = running_;
  untold_.clear();
  const auto self = shared_from_this();
  // A copy: a listener may go while the others are told.
  const std::set<DaemonListener*> listeners = daemonListeners_;
  for (DaemonListener* listener : listeners) {
    if (daemonListeners_.contains(listener)) listener->daemonRunning(*running_);
  }
}

void Connection::call(const char* path, const char* interface, const char* method, GVariant* parameters,
                      const char* replyType, Reply reply, std::optional<std::weak_ptr<const bool>> owner,
                      Answer answer) {
  GVariantPtr owned(parameters ? g_variant_ref_sink(parameters) : nullptr);
  if (!bus_ || owner_.empty()) {
    // Told on the context, as an answer would be.
    whenReady([reply = std::move(reply)](Error) { reply(nullptr, Error::NoDaemon); });
    return;
  }
  Call call{path, interface, method, std::move(owned), replyType, std::move(reply), std::move(owner), answer};
  if (inFlight_ >= kMaxCallsInFlight || paused_) {
    queued_.push_back(std::move(call));
    return;
  }
  send(std::move(call));
}

void Connection::send(Call call) {
  struct InFlight {
    std::weak_ptr<Connection> connection;
    Call call;
  };
  // After a silence the calls that follow get a window of their own.
  if (inFlight_++ == 0 || !silence_) heard();
  if (call.answer == Answer::Prompt) ++promptInFlight_;
  if (!silence_) silence_ = gio().g_cancellable_new();
  watch();
  const ThreadDefault scope(context_);
  auto* inFlight = new InFlight{weak_from_this(), std::move(call)};
  const Call& sent = inFlight->call;
  // Addressed to the daemon that answered the probe: a restarted daemon knows none of our objects.
  gio().g_dbus_connection_call(
      bus_, owner_.c_str(), sent.path.c_str(), sent.interface, sent.method, sent.parameters.get(),
      sent.replyType ? G_VARIANT_TYPE(sent.replyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerTimeoutMs,
      silence_,
      [](GObject* bus, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<InFlight> done(static_cast<InFlight*>(data));
        GError* raw = nullptr;
        const GVariantPtr value(
            gio().g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(bus), result, &raw));
        const GErrorPtr error(raw);
        const auto connection = done->connection.lock();
        if (connection && error && refusedByBus(error.get())) {
          connection->refused(std::move(done->call));
          return;
        }
        // An error of the bus's or of GIO's own is no word from the daemon.
        if (connection && (!error || error->domain != gio().g_io_error_quark())) connection->heard();
        // The next call goes out before the reply is handled, which may end the connection's last user.
        if (connection) connection->callDone(done->call.answer);
        done->call.reply(value.get(), error ? fromGError(error.get()) : Error::None);
      },
      inFlight);
}

void Connection::callDone(Answer answer) {
  --inFlight_;
  if (answer == Answer::Prompt) --promptInFlight_;
  sendQueued();
}

void Connection::watch() {
  const auto due = heard_ + (promptInFlight_ > 0 ? kSilenceLimit : kSilenceLimit / 2);
  // A timer set for later, while calls answered at once were waiting, gives way.
  if (watchdog_.active() && watchdogDue_ <= due) return;
  watchdogDue_ = due;
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  watchdog_ = scheduleTimer(std::max(wait, std::chrono::milliseconds(1)), [this] { watchSilence(false); }, context_);
}

void Connection::watchSilence(bool again) {
  // From inside the timer that fired: a new one may take its place.
  watchdog_ = RunLoopSource();
  if (inFlight_ == 0) return;
  if (promptInFlight_ == 0) {
    // Only resolves wait, and the daemon's silence says nothing until it is asked what it answers at once.
    if (std::chrono::steady_clock::now() - heard_ >= kSilenceLimit / 2) ping();
    watch();
    return;
  }
  if (std::chrono::steady_clock::now() - heard_ < kSilenceLimit) {
    watch();
    return;
  }
  if (!again) {
    // This thread may have been busy elsewhere (a search's worker with a slow USB device): what the
    // daemon said meanwhile waits on the context, and is handed over before a timer made now fires.
    watchdogDue_ = std::chrono::steady_clock::now();
    watchdog_ = scheduleTimer(std::chrono::milliseconds(0), [this] { watchSilence(true); }, context_);
    return;
  }
  // A daemon taking in a large network's records (a browse of a thousand services costs it seconds
  // of CPU) says nothing meanwhile; one that is stopped or sleeps while calls wait is stuck.
  if (daemonAtWork()) {
    heard();
    watch();
    return;
  }
  // Each call's reply comes later on the context, with the cancellation.
  gio().g_cancellable_cancel(silence_);
  gio().g_object_unref(std::exchange(silence_, nullptr));
}

void Connection::learnDaemonProcess() {
  struct Asked {
    std::weak_ptr<Connection> connection;
    std::string owner;
  };
  const ThreadDefault scope(context_);
  gio().g_dbus_connection_call(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", owner_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs, nullptr,
      [](GObject* bus, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        const GVariantPtr value(
            gio().g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(bus), result, nullptr));
        const auto self = asked->connection.lock();
        if (!value || !self || self->owner_ != asked->owner) return;
        guint32 pid = 0;
        g_variant_get(value.get(), "(u)", &pid);
        self->daemonPid_ = pid;
      },
      new Asked{weak_from_this(), owner_});
}

// Whether the daemon's process is running (or waits only for a processor), from /proc/PID/stat:
// "PID (COMM) STATE ...". A daemon in another PID namespace, whose number names another process
// here or none, counts as not at work.
bool Connection::daemonAtWork() const {
  if (!daemonPid_) return false;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/stat", *daemonPid_);
  const FileData stat = readFileData(path, 4096);
  if (!stat.bytes) return false;
  const std::string_view text(reinterpret_cast<const char*>(stat.bytes->data()), stat.bytes->size());
  // The name may hold spaces and parentheses; the last ')' ends it.
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open || close + 2 >= text.size()) {
    return false;
  }
  return text.substr(open + 1, close - open - 1) == "avahi-daemon" && text[close + 2] == 'R';
}

// Past the queue, which resolves may fill: the bus keeps twice kMaxCallsInFlight replies waiting.
// The daemon gets half the silence limit to answer, however late this thread came to ask.
void Connection::ping() {
  heard_ = std::max(heard_, std::chrono::steady_clock::now() - kSilenceLimit / 2);
  send(Call{kServerPath, kServerInterface, "GetState", nullptr, "(i)", [](GVariant*, Error) {}, std::nullopt,
            Answer::Prompt});
}

// A call of ours given up on (the daemon fell silent) still counts against the bus's limit until the
// daemon answers it, and the bus refuses calls beyond it. Those wait their turn again, a moment later.
void Connection::refused(Call call) {
  --inFlight_;
  if (call.answer == Answer::Prompt) --promptInFlight_;
  queued_.push_front(std::move(call));
  if (paused_) return;
  paused_ = true;
  resume_ = scheduleTimer(kRefusedPause, [this] {
    const auto self = shared_from_this();
    paused_ = false;
    sendQueued();
  }, context_);
}

void Connection::sendQueued() {
  while (!queued_.empty() && inFlight_ < kMaxCallsInFlight && !paused_) {
    Call next = std::move(queued_.front());
    queued_.pop_front();
    // A service reported on several links is resolved again for each report, the earlier resolve
    // cancelled: in a large network most of those are still waiting here, and the daemon would
    // resolve each for nobody.
    if (next.owner && next.owner->expired()) {
      next.reply(nullptr, Error::Failure);
      continue;
    }
    // A daemon that went away in the meantime cannot answer it.
    if (owner_.empty()) {
      whenReady([reply = std::move(next.reply)](Error) { reply(nullptr, Error::NoDaemon); });
    } else {
      send(std::move(next));
    }
  }
}

void Connection::freeObject(const std::string& path, const char* interface) {
  if (!bus_ || owner_.empty()) return;
  // Signals the object sent before it was freed may still come, and nobody takes them: its answer
  // comes after them.
  call(path.c_str(), interface, "Free", nullptr, nullptr, [weak = weak_from_this(), path](GVariant*, Error) {
    if (const auto self = weak.lock()) self->takeEarlySignals(path);
  });
}

void Connection::endMake() {
  if (--making_ > 0) return;
  early_.clear();
  earlyCount_ = 0;
}

std::vector<Connection::EarlySignal> Connection::takeEarlySignals(const std::string& path) {
  auto node = early_.extract(path);
  if (node.empty()) return {};
  earlyCount_ -= node.mapped().size();
  return std::move(node.mapped());
}

void Connection::onSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* member,
                          GVariant* parameters, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  if (connection->owner_.empty() || g_strcmp0(sender, connection->owner_.c_str()) != 0) return;
  connection->heard();
  const auto it = connection->listeners_.find(path);
  if (it == connection->listeners_.end()) {
    if (connection->making_ > 0 && connection->earlyCount_ < kMaxEarlySignals) {
      connection->early_[path].push_back({member, GVariantPtr(g_variant_ref(parameters))});
      ++connection->earlyCount_;
    }
    return;
  }
  // The listener may end its operation, and with it the last hold on this connection.
  const auto self = connection->shared_from_this();
  it->second->signal(member, parameters);
}

// Lets a reply that arrives after its operation has gone see that it has.
using AliveToken = std::shared_ptr<const bool>;

// One object of the daemon's (a browser), made with a New call, which starts it at once: what it
// says before the reply names it is kept by the connection and handed over with the reply. One call
// fewer than the daemon's Prepare and Start, which matters with a thousand hosts to look up.
class DaemonObject {
 public:
  using Made = std::function<void(Error error)>;

  DaemonObject(std::shared_ptr<Connection> connection, ObjectListener* listener)
      : connection_(std::move(connection)), listener_(listener) {}
  ~DaemonObject() { release(); }
  DaemonObject(const DaemonObject&) = delete;
  DaemonObject& operator=(const DaemonObject&) = delete;

  // Makes the object with method and parameters of Server and listens to it; made is told how that
  // went, unless this object has gone by then.
  void make(const char* method, GVariant* parameters, Made made) {
    connection_->beginMake();
    connection_->call(
        kServerPath, kServerInterface, method, parameters, "(o)",
        [connection = connection_, weak = std::weak_ptr<const bool>(alive_), this, made,
         interface = interfaceOf(method)](GVariant* result, Error error) {
          // Ends the making whatever happens below, including this object's end.
          const struct MakingEnds {
            Connection& connection;
            ~MakingEnds() { connection.endMake(); }
          } making{*connection};
          std::string path;
          if (result) {
            const gchar* text = nullptr;
            g_variant_get(result, "(&o)", &text);
            path = text;
          }
          std::vector<Connection::EarlySignal> early = path.empty() ? std::vector<Connection::EarlySignal>()
                                                                    : connection->takeEarlySignals(path);
          if (weak.expired()) {
            // Gone while the daemon made it: the daemon forgets it too.
            if (!path.empty()) connection->freeObject(path, interface);
            return;
          }
          if (error != Error::None) {
            made(error);
            return;
          }
          path_ = path;
          interface_ = interface;
          connection_->listen(path_, listener_);
          made(Error::None);
          // What the object said before anyone listened; each signal may end this object.
          for (const auto& signal : early) {
            if (weak.expired() || path_ != path) return;
            listener_->signal(signal.member.c_str(), signal.parameters.get());
          }
        },
        std::weak_ptr<const bool>(alive_));
  }

  // The daemon forgets the object; no more signals of it.
  void release() {
    if (path_.empty()) return;
    connection_->forget(path_);
    connection_->freeObject(path_, interface_);
    path_.clear();
  }
  // The daemon went, and the object with it.
  void lost() {
    if (!path_.empty()) connection_->forget(path_);
    path_.clear();
  }

 private:
  static const char* interfaceOf(const char* method) {
    return std::strcmp(method, "ServiceBrowserNew") == 0 ? kServiceBrowserInterface : kRecordBrowserInterface;
  }

  std::shared_ptr<Connection> connection_;
  ObjectListener* listener_;
  std::string path_;
  const char* interface_ = nullptr;
  AliveToken alive_ = std::make_shared<const bool>(true);
};

sockaddr_storage socketAddress(int family, const void* bytes, int interface) {
  sockaddr_storage storage{};
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, bytes, sizeof in->sin_addr);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_addr, bytes, sizeof in6->sin6_addr);
    if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) && interface >= 0) in6->sin6_scope_id = static_cast<uint32_t>(interface);
  }
  return storage;
}

bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                     &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

void addOnce(std::vector<sockaddr_storage>& addresses, const sockaddr_storage& address) {
  const auto same = [&](const sockaddr_storage& known) { return sameAddress(known, address); };
  if (std::none_of(addresses.begin(), addresses.end(), same)) addresses.push_back(address);
}

// The TXT record in its wire form (RFC 6763 §6.1) from the daemon's list of items, which holds them
// last first; the order matters, since of two items with one key the first counts (§6.4).
Bytes txtWire(GVariant* items) {
  std::vector<GVariant*> children;
  GVariantIter iter;
  g_variant_iter_init(&iter, items);
  while (GVariant* child = g_variant_iter_next_value(&iter)) children.push_back(child);
  Bytes wire;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    gsize size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(*it, &size, 1));
    size = std::min<gsize>(size, 255);
    wire.push_back(static_cast<std::uint8_t>(size));
    wire.insert(wire.end(), bytes, bytes + size);
  }
  for (GVariant* child : children) g_variant_unref(child);
  // An empty record is a single empty string.
  if (wire.empty()) wire.push_back(0);
  return wire;
}

// How long the addresses read for a host serve the host's other services. A search's services of
// one host resolve within moments of each other; a later search reads them again.
constexpr std::chrono::seconds kHostAddressesFresh{5};

// The addresses of one host, from its A and AAAA records in the daemon's cache, read once for all
// the host's services that resolve meanwhile: a printer announces several services, and an office
// network hundreds, each of which would otherwise browse both records of its host again.
class HostLookup final {
 public:
  using Read = std::function<void(const std::vector<sockaddr_storage>& addresses)>;

  HostLookup(std::shared_ptr<Connection> connection, std::string host)
      : connection_(std::move(connection)), host_(std::move(host)), ipv4_(connection_, &ipv4Listener_),
        ipv6_(connection_, &ipv6Listener_) {}
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  void start() {
    pending_ = 2;
    // A record browser that cannot be made leaves the addresses known so far.
    const auto browseRecords = [this](DaemonObject& object, std::uint16_t type) {
      object.make("RecordBrowserNew",
                  g_variant_new("(iisqqu)", AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, host_.c_str(), kDnsClassIn, type, 0u),
                  [this, &object](Error error) {
                    if (error != Error::None) collected(object);
                  });
    };
    browseRecords(ipv4_, kDnsTypeA);
    browseRecords(ipv6_, kDnsTypeAaaa);
  }
  // Read already, a moment ago.
  void preset(std::vector<sockaddr_storage> addresses) {
    addresses_ = std::move(addresses);
    finished_ = true;
  }

  // read is told the addresses once they are read, at once when they are. It may end the caller,
  // and with it this lookup's last holder.
  void whenRead(Read read) {
    if (finished_) {
      read(addresses_);
      return;
    }
    readers_.push_back(std::move(read));
  }

 private:
  struct Listener final : ObjectListener {
    Listener(HostLookup* owner, DaemonObject HostLookup::*object) : owner(owner), object(object) {}
    void signal(const char* member, GVariant* parameters) override { owner->recordSignal(owner->*object, member, parameters); }
    void lost(Error) override {
      (owner->*object).lost();
      owner->collected(owner->*object);
    }
    HostLookup* owner;
    DaemonObject HostLookup::*object;
  };

  void recordSignal(DaemonObject& object, const char* member, GVariant* parameters) {
    if (std::strcmp(member, "ItemNew") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(iisqqayu)"))) {
      gint32 interface = 0, protocol = 0;
      const gchar* name = nullptr;
      guint16 clazz = 0, type = 0;
      GVariant* rdata = nullptr;
      guint32 flags = 0;
      g_variant_get(parameters, "(ii&sqq@ayu)", &interface, &protocol, &name, &clazz, &type, &rdata, &flags);
      const GVariantPtr data(rdata);
      gsize size = 0;
      const void* bytes = g_variant_get_fixed_array(rdata, &size, 1);
      if (type == kDnsTypeA && size == sizeof(in_addr)) addOnce(addresses_, socketAddress(AF_INET, bytes, interface));
      if (type == kDnsTypeAaaa && size == sizeof(in6_addr)) {
        addOnce(addresses_, socketAddress(AF_INET6, bytes, interface));
      }
      return;
    }
    // What the cache holds has been read; later records belong to a later lookup.
    if (std::strcmp(member, "AllForNow") == 0 || std::strcmp(member, "CacheExhausted") == 0 ||
        std::strcmp(member, "Failure") == 0) {
      collected(object);
    }
  }

  void collected(DaemonObject& object) {
    object.release();
    if (--pending_ > 0) return;
    finished_ = true;
    KnownHost& known = connection_->knownHosts()[host_];
    known.read = true;
    known.readAt = std::chrono::steady_clock::now();
    known.addresses = addresses_;
    // A reader may end its resolve, and with it this lookup: the readers and the addresses go first.
    const auto readers = std::exchange(readers_, {});
    const auto addresses = addresses_;
    for (const auto& read : readers) read(addresses);
  }

  std::shared_ptr<Connection> connection_;
  std::string host_;
  int pending_ = 0;  // record browsers still reading the cache
  bool finished_ = false;
  std::vector<sockaddr_storage> addresses_;
  std::vector<Read> readers_;
  Listener ipv4Listener_{this, &HostLookup::ipv4_};
  Listener ipv6Listener_{this, &HostLookup::ipv6_};
  DaemonObject ipv4_;
  DaemonObject ipv6_;
};

// The lookup of host's addresses on connection: the one on its way, or a new one, which uses what
// was read a moment ago.
std::shared_ptr<HostLookup> lookupHost(const std::shared_ptr<Connection>& connection, const std::string& host) {
  KnownHost& known = connection->knownHosts()[host];
  if (auto live = known.lookup.lock()) return live;
  auto lookup = std::make_shared<HostLookup>(connection, host);
  known.lookup = lookup;
  if (known.read && std::chrono::steady_clock::now() - known.readAt < kHostAddressesFresh) {
    lookup->preset(known.addresses);
  } else {
    lookup->start();
  }
  return lookup;
}

// Resolves one service: the daemon's ResolveService gives host, port, TXT record and one address in
// its reply, one call per service; then the host's A and AAAA records in the daemon's cache give
// every other address (HostLookup). The responder sent them along with the SRV record (RFC 6763
// §12.1), so the cache holds them by the time the resolve is answered.
class AvahiResolve final : public Operation, DaemonListener {
 public:
  AvahiResolve(std::shared_ptr<Connection> connection, Backend::ResolveHandler done)
      : connection_(std::move(connection)), done_(std::move(done)) {}
  ~AvahiResolve() override { connection_->removeDaemonListener(this); }

  void start(std::string name, std::string type, std::string domain) {
    connection_->whenReady([this, weak = std::weak_ptr<const bool>(alive_), name = std::move(name),
                            type = std::move(type), domain = std::move(domain)](Error error) {
      if (weak.expired()) return;
      if (error != Error::None) {
        finish(error);
        return;
      }
      // The bus answers a call to a daemon that went with an error of its own, which may come
      // before the daemon's name is seen to go: the name decides.
      connection_->addDaemonListener(this);
      connection_->call(
          kServerPath, kServerInterface, "ResolveService",
          g_variant_new("(iisssiu)", AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.c_str(), type.c_str(), domain.c_str(),
                        AVAHI_PROTO_UNSPEC, 0u),
          "(iissssisqaayu)",
          [this, weak](GVariant* result, Error error) {
            if (weak.expired()) return;
            if (error != Error::None) {
              finish(error);
              return;
            }
            resolved(result);
          },
          weak, Connection::Answer::AfterNetwork);
    });
  }

 private:
  void daemonRunning(bool running) override {
    if (!running) finish(Error::NoDaemon);
  }

  void resolved(GVariant* reply) {
    gint32 interface = 0;
    gint32 protocol = 0;
    gint32 addressProtocol = 0;
    const gchar *name = nullptr, *type = nullptr, *domain = nullptr, *host = nullptr, *address = nullptr;
    guint16 port = 0;
    guint32 flags = 0;
    GVariant* txt = nullptr;
    g_variant_get(reply, "(ii&s&s&s&si&sq@aayu)", &interface, &protocol, &name, &type, &domain, &host,
                  &addressProtocol, &address, &port, &txt, &flags);
    const GVariantPtr txtItems(txt);
    result_.hostName = host;
    result_.port = port;
    result_.txt = txtWire(txt);
    in6_addr bytes{};
    const int family = addressProtocol == AVAHI_PROTO_INET6 ? AF_INET6 : AF_INET;
    if (inet_pton(family, address, &bytes) == 1) addOnce(result_.addresses, socketAddress(family, &bytes, interface));
    host_ = lookupHost(connection_, result_.hostName);
    host_->whenRead([this, weak = std::weak_ptr<const bool>(alive_)](const std::vector<sockaddr_storage>& addresses) {
      if (weak.expired()) return;
      for (const auto& address : addresses) addOnce(result_.addresses, address);
      finish(Error::None);
    });
  }

  // The owner may destroy this object from done; nothing here runs after it.
  void finish(Error error) {
    Backend::ResolveHandler done = std::move(done_);
    if (done) done(error, error == Error::None ? std::move(result_) : Resolution{});
  }

  std::shared_ptr<Connection> connection_;
  Backend::ResolveHandler done_;
  Resolution result_;
  std::shared_ptr<HostLookup> host_;  // shared with the host's other services
  AliveToken alive_ = std::make_shared<const bool>(true);
};

// Avahi reports a service once per link and IP protocol; this reports it once per link, when the
// first protocol finds it and when the last one loses it, as a DNS-SD browse does.
class AvahiBrowse final : public Operation, ObjectListener {
 public:
  AvahiBrowse(std::shared_ptr<Connection> connection, Backend::BrowseHandler handler)
      : connection_(std::move(connection)), handler_(std::move(handler)), browser_(connection_, this) {}

  void start(std::string type, std::string domain) {
    connection_->whenReady([this, weak = std::weak_ptr<const bool>(alive_), type = std::move(type),
                            domain = std::move(domain)](Error error) {
      if (weak.expired()) return;
      if (error != Error::None) {
        report({}, error);
        return;
      }
      browser_.make("ServiceBrowserNew",
                    g_variant_new("(iissu)", AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), domain.c_str(), 0u),
                    [this](Error error) {
                      BrowseEvent started;
                      started.started = true;
                      report(started, error);
                    });
    });
  }

 private:
  void signal(const char* member, GVariant* parameters) override {
    if (std::strcmp(member, "Failure") == 0) {
      const gchar* text = "";
      if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) g_variant_get(parameters, "(&s)", &text);
      browser_.release();
      const Error error = fromFailureText(text);
      report({}, error == Error::NotFound ? Error::Failure : error);
      return;
    }
    const bool added = std::strcmp(member, "ItemNew") == 0;
    if ((!added && std::strcmp(member, "ItemRemove") != 0) ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(iisssu)"))) {
      return;
    }
    gint32 interface = 0, protocol = 0;
    const gchar *name = nullptr, *type = nullptr, *domain = nullptr;
    guint32 flags = 0;
    g_variant_get(parameters, "(ii&s&s&su)", &interface, &protocol, &name, &type, &domain, &flags);
    const unsigned bit = 1u << (protocol == AVAHI_PROTO_INET6 ? 1 : 0);
    auto key = std::make_tuple(interface, std::string(name), std::string(type), std::string(domain));
    if (added) {
      unsigned& protocols = seen_[key];
      const bool first = protocols == 0;
      protocols |= bit;
      if (!first) return;
    } else {
      auto it = seen_.find(key);
      if (it == seen_.end() || !(it->second & bit)) return;
      it->second &= ~bit;
      if (it->second != 0) return;
      seen_.erase(it);
    }
    report(BrowseEvent{name, withFinalDot(type), withFinalDot(domain), interface, !added}, Error::None);
  }

  void lost(Error error) override {
    browser_.lost();
    report({}, error);
  }

  // The handler may destroy this object; nothing runs after it.
  void report(const BrowseEvent& event, Error error) {
    Backend::BrowseHandler call = handler_;
    call(event, error);
  }

  std::shared_ptr<Connection> connection_;
  Backend::BrowseHandler handler_;
  DaemonObject browser_;
  // IP protocols (bit 1 << protocol) that currently see a service, by link and service.
  std::map<std::tuple<int, std::string, std::string, std::string>, unsigned> seen_;
  AliveToken alive_ = std::make_shared<const bool>(true);
};

// The context's connection follows the daemon's name; each watch only listens to it.
class AvahiDaemonWatch final : public Operation, DaemonListener {
 public:
  AvahiDaemonWatch(std::shared_ptr<Connection> connection, Backend::DaemonHandler handler)
      : connection_(std::move(connection)), handler_(std::move(handler)) {
    connection_->addDaemonListener(this);
  }
  ~AvahiDaemonWatch() override { connection_->removeDaemonListener(this); }

 private:
  void daemonRunning(bool running) override {
    // May destroy this watch.
    Backend::DaemonHandler call = handler_;
    call(running);
  }

  std::shared_ptr<Connection> connection_;
  Backend::DaemonHandler handler_;
};

class AvahiBackend final : public Backend {
 public:
  std::unique_ptr<Operation> browse(GMainContext* context, std::string_view type, std::string_view domain,
                                    BrowseHandler handler, Error* error) override {
    const std::string avahiType = withoutFinalDot(type);
    const std::string avahiDomain = withoutFinalDot(domain);
    if (!validForAvahi("", avahiType, avahiDomain)) {
      *error = Error::BadName;
      return nullptr;
    }
    if (!loadedGio().functions()) {
      *error = Error::Unavailable;
      return nullptr;
    }
    auto browse = std::make_unique<AvahiBrowse>(Connection::forContext(context), std::move(handler));
    browse->start(avahiType, avahiDomain);
    return browse;
  }

  std::unique_ptr<Operation> resolve(GMainContext* context, std::string_view name, std::string_view type,
                                     std::string_view domain, ResolveHandler handler, Error* error) override {
    const std::string avahiType = withoutFinalDot(type);
    const std::string avahiDomain = withoutFinalDot(domain);
    std::string avahiName(name);
    if (avahiName.empty() || !validForAvahi(avahiName, avahiType, avahiDomain)) {
      *error = Error::BadName;
      return nullptr;
    }
    if (!loadedGio().functions()) {
      *error = Error::Unavailable;
      return nullptr;
    }
    auto resolve = std::make_unique<AvahiResolve>(Connection::forContext(context), std::move(handler));
    resolve->start(std::move(avahiName), avahiType, avahiDomain);
    return resolve;
  }

  std::unique_ptr<Operation> watchDaemon(GMainContext* context, DaemonHandler handler) override {
    if (!loadedGio().functions()) return nullptr;
    return std::make_unique<AvahiDaemonWatch>(Connection::forContext(context), std::move(handler));
  }

  std::string unavailableReason() const override {
    const auto& missing = loadedGio().missing();
    return missing ? missing->error : std::string();
  }
  std::string unavailablePackage() const override {
    const auto& missing = loadedGio().missing();
    return missing ? missing->package : std::string();
  }
};

}  // namespace

const char* errorName(Error error) {
  switch (error) {
    case Error::None:
      return "none";
    case Error::NoDaemon:
      return "no daemon";
    case Error::NoAnswer:
      return "no answer";
    case Error::BadName:
      return "bad name";
    case Error::NotFound:
      return "not found";
    case Error::Failure:
      return "failure";
    case Error::Unavailable:
      return "unavailable";
  }
  return "failure";
}

std::shared_ptr<Backend> avahiBackend() {
  static const auto backend = std::make_shared<AvahiBackend>();
  return backend;
}

}  // namespace km::dnssd
