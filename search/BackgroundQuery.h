#pragma once

#include <glib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/RunLoop.h"
#include "platform/StopToken.h"
#include "search/Worker.h"

namespace km::search {

// Runs a query that waits on the network on a thread of its own, so that its waits hold up neither
// the caller nor the events of the caller's run loop, and hands what it finds to found, and then its
// end to ended, on the thread that iterates context. Made and destroyed on that thread.
template <typename Found>
class BackgroundQuery {
 public:
  using Deliver = std::function<void(Found)>;
  // Ends at once when stop is cancelled (from another thread).
  using Query = std::function<void(const Deliver& found, const StopToken& stop)>;

  // A query of its own, stopped when the object goes.
  BackgroundQuery(Query query, Deliver found, GMainContext* context = currentRunLoop())
      : BackgroundQuery(std::move(query), std::move(found), nullptr, own_, context) {}
  // A query of a search, stopped with it: stop outlives the object.
  BackgroundQuery(Query query, Deliver found, std::function<void()> ended, const StopToken& stop,
                  GMainContext* context = currentRunLoop())
      : delivery_(std::make_shared<Delivery>()) {
    delivery_->found = std::move(found);
    delivery_->ended = std::move(ended);
    thread_ = std::thread([query = std::move(query), delivery = delivery_, context, &stop] {
      query(
          [&](Found item) {
            postTo(context, [delivery, item = std::move(item)] {
              if (delivery->open) delivery->found(item);
            });
          },
          stop);
      postTo(context, [delivery] {
        if (delivery->open && delivery->ended) delivery->ended();
      });
    });
  }
  // Waits for the query, which has ended, or ends at once when its stop is cancelled (its own is
  // cancelled here).
  ~BackgroundQuery() {
    close();
    own_.cancel();
    thread_.join();
  }
  BackgroundQuery(const BackgroundQuery&) = delete;
  BackgroundQuery& operator=(const BackgroundQuery&) = delete;

  // Nothing is delivered from now on.
  void close() { delivery_->open = false; }

 private:
  struct Delivery {
    std::atomic<bool> open{true};
    Deliver found;
    std::function<void()> ended;
  };
  StopToken own_;
  std::shared_ptr<Delivery> delivery_;
  std::thread thread_;
};

}  // namespace km::search
