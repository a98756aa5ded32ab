/*
 * Tests the singly linked list that holds device records. newitem wraps a record, pushFront
 * prepends it, delitem removes the first item with a given location ID and returns the new head,
 * and delAlltem empties a list; lookup, lookupWithModel and count walk it from the head. Each
 * function is checked on a null list or item as well. Records made by the fixture log their
 * location ID into released when destroyed, so tests can see which records were freed and in what
 * order.
 */
#include "DeviceSearch/USB/MyPrivateDataListFunc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace km {
namespace {

// Builds lists whose records report their own destruction: each record holds a device handle whose
// deleter logs the record's location ID (the handle type is opaque here, so the pointer is null).
class MyPrivateDataListFunc : public testing::Test {
 protected:
  std::unique_ptr<MyPrivateData> record(std::uint32_t locationID, std::string model = {}) {
    auto data = std::make_unique<MyPrivateData>();
    data->locationID = locationID;
    data->MDL = std::move(model);
    data->deviceInterface = std::shared_ptr<usb::Device>(
        static_cast<usb::Device*>(nullptr), [this, locationID](usb::Device*) { released.push_back(locationID); });
    return data;
  }

  // Items appear in the order given.
  MyPrivateDataList makeList(std::initializer_list<std::uint32_t> ids) {
    MyPrivateDataList list;
    // pushFront puts each item at the head, so the IDs are pushed backwards: for {1, 2, 3} it
    // pushes 3, then 2, then 1.
    std::vector<std::uint32_t> reversed(ids);
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
      pushFront(list, newitem(record(*it)));
    }
    return list;
  }

  static std::vector<std::uint32_t> ids(const MyPrivateDataItem* list) {
    std::vector<std::uint32_t> out;
    for (; list != nullptr; list = list->next.get()) {
      out.push_back(list->data->locationID);
    }
    return out;
  }

  std::vector<std::uint32_t> released;
};

TEST_F(MyPrivateDataListFunc, NewItemHoldsRecordWithoutSuccessor) {
  auto item = newitem(record(7));
  ASSERT_NE(item, nullptr);
  ASSERT_NE(item->data, nullptr);
  EXPECT_EQ(item->data->locationID, 7u);
  EXPECT_EQ(item->next, nullptr);
  // Wrapping a null record gives no item.
  EXPECT_EQ(newitem(nullptr), nullptr);
}

TEST_F(MyPrivateDataListFunc, DelItemMiddleKeepsFirstItem) {
  auto list = makeList({1, 2, 3});
  const MyPrivateDataItem* first = list.get();
  // delitem takes the list and returns its head. Removing a middle item keeps the same head and
  // frees only record 2.
  list = delitem(std::move(list), 2);
  EXPECT_EQ(list.get(), first);
  EXPECT_EQ(ids(list.get()), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(released, (std::vector<std::uint32_t>{2}));
}

TEST_F(MyPrivateDataListFunc, DelItemFirstReturnsSecond) {
  auto list = makeList({1, 2, 3});
  const MyPrivateDataItem* second = list->next.get();
  // Removing the head returns the second item as the new head.
  list = delitem(std::move(list), 1);
  EXPECT_EQ(list.get(), second);
  EXPECT_EQ(ids(list.get()), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(released, (std::vector<std::uint32_t>{1}));
}

TEST_F(MyPrivateDataListFunc, DelItemRemovesOnlyFirstMatch) {
  auto list = makeList({5, 6, 5});
  // In {5, 6, 5} only the first 5 goes, leaving 6, 5.
  list = delitem(std::move(list), 5);
  EXPECT_EQ(ids(list.get()), (std::vector<std::uint32_t>{6, 5}));
}

TEST_F(MyPrivateDataListFunc, DelItemUnknownIDChangesNothing) {
  auto list = makeList({1, 2, 3});
  const MyPrivateDataItem* first = list.get();
  list = delitem(std::move(list), 99);
  EXPECT_EQ(list.get(), first);
  EXPECT_EQ(ids(list.get()), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE(released.empty());

  EXPECT_EQ(delitem(nullptr, 1), nullptr);
}

TEST_F(MyPrivateDataListFunc, DelAllFreesEveryRecordFirstToLast) {
  auto list = makeList({1, 2, 3});
  // delAlltem returns 0, sets the head to null and frees records from head to tail; an empty list
  // gives the same result.
  EXPECT_EQ(delAlltem(list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(released, (std::vector<std::uint32_t>{1, 2, 3}));

  MyPrivateDataList empty;
  EXPECT_EQ(delAlltem(empty), 0);
  EXPECT_EQ(empty, nullptr);
}

TEST_F(MyPrivateDataListFunc, DestroyingListFreesEveryRecord) {
  { auto list = makeList({1, 2, 3}); }
  EXPECT_EQ(released, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(MyPrivateDataListFunc, DestroyingLongListDoesNotRecurse) {
  // Deep enough that one stack frame per item would overflow the stack.
  MyPrivateDataList list;
  // These items have default records with no logging deleter; only the depth matters here.
  for (int i = 0; i < 1'000'000; ++i) {
    auto item = std::make_unique<MyPrivateDataItem>();
    item->next = std::move(list);
    list = std::move(item);
  }
  EXPECT_EQ(count(list.get()), 1'000'000);
  list.reset();
  EXPECT_EQ(list, nullptr);
}

TEST_F(MyPrivateDataListFunc, PushFrontMakesNewestRecordWinLookup) {
  MyPrivateDataList list;
  pushFront(list, newitem(record(4, "old")));
  pushFront(list, newitem(record(4, "new")));
  // A null item is ignored, so the count stays 2.
  pushFront(list, nullptr);
  ASSERT_NE(lookup(list.get(), 4), nullptr);
  // The last record pushed sits nearest the head, so lookup finds "new" before "old".
  EXPECT_EQ(lookup(list.get(), 4)->data->MDL, "new");
  EXPECT_EQ(count(list.get()), 2);
}

TEST_F(MyPrivateDataListFunc, LookupByLocationID) {
  auto list = makeList({10, 20, 30});
  ASSERT_NE(lookup(list.get(), 20), nullptr);
  // lookup returns the item itself, here the second.
  EXPECT_EQ(lookup(list.get(), 20), list->next.get());
  EXPECT_EQ(lookup(list.get(), 40), nullptr);
  EXPECT_EQ(lookup(static_cast<MyPrivateDataItem*>(nullptr), 10), nullptr);
}

TEST_F(MyPrivateDataListFunc, LookupWithModelIsCaseSensitiveSubstring) {
  MyPrivateDataList list;
  pushFront(list, newitem(record(3, "XYZ-100")));
  pushFront(list, newitem(record(2, "xyz-100")));
  pushFront(list, newitem(record(1, "")));  // an empty model matches nothing

  // A record matches when its model appears inside the query. "XYZ-100" is inside "XYZ-100
  // series", while "xyz-100" differs in case. The query "XYZ-10" is too short to contain
  // "XYZ-100", so it finds nothing.
  const MyPrivateDataItem* found = lookupWithModel(list.get(), "XYZ-100 series");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->data->locationID, 3u);
  EXPECT_EQ(lookupWithModel(list.get(), "ABC"), nullptr);
  EXPECT_EQ(lookupWithModel(list.get(), "XYZ-10"), nullptr);
  EXPECT_EQ(lookupWithModel(static_cast<MyPrivateDataItem*>(nullptr), "XYZ-100"), nullptr);
}

TEST_F(MyPrivateDataListFunc, Count) {
  EXPECT_EQ(count(nullptr), 0);
  auto list = makeList({1, 2, 3});
  EXPECT_EQ(count(list.get()), 3);
}

}  // namespace
}  // namespace km
