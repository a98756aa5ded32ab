/*
 * Keeps a mutex-guarded list of shared registrations, each an observer pointer, a name and a
 * handler, and calls the handlers whose name matches a post. Removal clears a registration's flag
 * and erases it under the lock. post works from a snapshot taken under the lock, so a registration
 * removed mid-delivery stays alive through the snapshot's shared pointer but is skipped, and one
 * added mid-delivery waits for the next post.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace km {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

void NotificationCenter::addObserver(const void* observer, std::string name, Handler handler) {
  // A null observer or empty handler is ignored; adding the same observer and name twice keeps
  // both, so its handler runs twice per post.
  if (!observer || !handler) return;
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::make_shared<Registration>(Registration{observer, std::move(name), std::move(handler)}));
}

void NotificationCenter::deactivate(const std::function<bool(const Registration&)>& match) {
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
    if (!match(*r)) return false;
    // Cleared before erasure because a running post may still hold this registration in its
    // snapshot.
    r->active = false;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* observer) {
  deactivate([&](const Registration& r) { return r.observer == observer; });
}

void NotificationCenter::removeObserver(const void* observer, std::string_view name) {
  deactivate([&](const Registration& r) { return r.observer == observer && r.name == name; });
}

void NotificationCenter::post(std::string_view name, std::any userInfo) const {
  std::vector<std::shared_ptr<Registration>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (r->name == name) targets.push_back(r);
    }
  }
  const Notification notification{std::string(name), std::move(userInfo)};
  for (const auto& r : targets) {
    bool active = false;
    {
      std::lock_guard lock(mutex_);
      active = r->active;
    }
    // Handlers run unlocked so that they may post, add or remove observers themselves.
    if (active) r->handler(notification);
  }
}

}  // namespace km
