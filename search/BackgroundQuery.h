#pragma once

#include <glib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/StopToken.h"
#include "platform/RunLoop.h"
#include "search/Worker.h"

namespace km::search {

// Runs a query that waits on the network on a thread of its own, so that its waits hold up neither
// the caller nor the events of the caller's run loop, and hands what it finds to found on the thread
// that iterates context. Made and destroyed on that thread.
template <typename Found>
class BackgroundQuery {
 public:
  using Deliver = std::function<void(Found)>;
  // Ends at once when cancel is cancelled (from another thread).
  using Query = std::function<void(const Deliver& found, const StopToken& cancel)>;

  BackgroundQuery(Query query, Deliver found, GMainContext* context = currentRunLoop())
      : delivery_(std::make_shared<Delivery>()) {
    delivery_->found = std::move(found);
    // The thread ends before the object does (the destructor joins it), so it may use cancel_.
    thread_ = std::thread([query = std::move(query), delivery = delivery_, context, &cancel = cancel_] {
      query(
          [&](Found item) {
            postTo(context, [delivery, item = std::move(item)] {
              if (delivery->open) delivery->found(item);
            });
          },
          cancel);
    });
  }
  // Cancels the query and waits for it to end, which is then at once; found is not called afterwards.
  ~BackgroundQuery() {
    delivery_->open = false;
    cancel_.cancel();
    thread_.join();
  }
  BackgroundQuery(const BackgroundQuery&) = delete;
  BackgroundQuery& operator=(const BackgroundQuery&) = delete;

 private:
  struct Delivery {
    std::atomic<bool> open{true};
    Deliver found;
  };
  std::shared_ptr<Delivery> delivery_;
  StopToken cancel_;
  std::thread thread_;
};

}  // namespace km::search
