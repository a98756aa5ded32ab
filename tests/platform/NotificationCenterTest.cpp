/*
 * Tests NotificationCenter, which keys observers by an owner pointer and a name and calls their
 * blocks synchronously from post. The local ints serve only as distinct owner addresses. The tests
 * check delivery order, payloads carried in std::any, and removal by owner or by owner and name,
 * including removal from inside a running delivery.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Value.h"

namespace km {
namespace {

TEST(NotificationCenter, DeliversSynchronouslyInRegistrationOrder) {
  NotificationCenter center;
  std::vector<std::string> calls;
  int first = 0;
  int second = 0;
  center.addObserver(&first, "add", [&](const Notification& n) {
    const auto* record = std::any_cast<Dictionary>(&n.userInfo);
    // A payload of another type makes the pointer form of any_cast return null, so this observer
    // records '?' rather than throwing.
    calls.push_back("first:" + (record ? *find(*record, "USB_MDL")->string() : std::string("?")));
  });
  center.addObserver(&second, "add", [&](const Notification& n) {
    // Another poster's payload under the same name is told apart by its type.
    calls.push_back(std::any_cast<Dictionary>(&n.userInfo) ? "second:record" : "second:other");
  });
  center.addObserver(&second, "remove", [&](const Notification&) { calls.push_back("second:remove"); });

  center.post("add", Dictionary{{"USB_MDL", Value("X-1")}});
  EXPECT_EQ(calls, (std::vector<std::string>{"first:X-1", "second:record"}));

  calls.clear();
  center.post("add", std::string("a service"));
  // A name with no observers is dropped without any call.
  center.post("unknown");
  EXPECT_EQ(calls, (std::vector<std::string>{"first:?", "second:other"}));
}

TEST(NotificationCenter, RemovalTakesEffectAtOnceEvenDuringDelivery) {
  NotificationCenter center;
  int a = 0;
  int b = 0;
  std::vector<std::string> calls;
  center.addObserver(&a, "add", [&](const Notification&) {
    calls.push_back("a");
    // Removing b while a's block runs stops b's 'add' block within this same post, and b's
    // 'remove' block as well, so only "a" is recorded.
    center.removeObserver(&b);
  });
  center.addObserver(&b, "add", [&](const Notification&) { calls.push_back("b"); });
  center.addObserver(&b, "remove", [&](const Notification&) { calls.push_back("b-remove"); });
  center.post("add");
  center.post("remove");
  EXPECT_EQ(calls, (std::vector<std::string>{"a"}));

  calls.clear();
  center.addObserver(&b, "remove", [&](const Notification&) { calls.push_back("b-remove"); });
  // Removing by owner and name drops only that one registration, so b's fresh 'remove' observer
  // still runs.
  center.removeObserver(&a, "add");
  center.post("add");
  center.post("remove");
  EXPECT_EQ(calls, (std::vector<std::string>{"b-remove"}));
}

}  // namespace
}  // namespace km
