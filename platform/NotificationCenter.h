#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace km {

struct Notification {
  std::string name;
  // The poster's payload; observers that share a name with other posters check its type.
  std::any userInfo;
};

// In-process notifications by name. Delivery is synchronous on the posting thread, in the order
// observers registered; an observer removed during a delivery is not called afterwards.
class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  void addObserver(const void* observer, std::string name, Handler handler);
  void removeObserver(const void* observer);  // every name
  void removeObserver(const void* observer, std::string_view name);
  void post(std::string_view name, std::any userInfo = {}) const;

 private:
  struct Registration {
    const void* observer;
    std::string name;
    Handler handler;
    bool active = true;  // guarded by mutex_
  };
  void deactivate(const std::function<bool(const Registration&)>& match);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace km
