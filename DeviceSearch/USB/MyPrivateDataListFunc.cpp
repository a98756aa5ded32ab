/*
 * Implements the record list. newitem wraps a record in a node, and pushFront splices a node chain
 * onto the head. delitem and delAlltem unlink and free nodes, and the lookups walk from a given
 * node by location ID or by model. Nodes own their successors through unique_ptr, so every free
 * first moves next out of the node that is about to die.
 */
#include "DeviceSearch/USB/MyPrivateDataListFunc.h"

#include <new>
#include <utility>

namespace km {

MyPrivateDataItem::~MyPrivateDataItem() {
  data.reset();
  // Each step detaches the successor before the current node dies, so no destructor nests.
  for (auto rest = std::move(next); rest;) {
    rest = std::move(rest->next);
  }
}

MyPrivateDataList newitem(std::unique_ptr<MyPrivateData> data) {
  if (!data) {
    return nullptr;
  }
  // Out of memory is reported as an empty result, like every other failure here.
  MyPrivateDataList item(new (std::nothrow) MyPrivateDataItem);
  if (item) {
    item->data = std::move(data);
  }
  return item;
}

void pushFront(MyPrivateDataList& list, MyPrivateDataList item) {
  if (!item) {
    return;
  }
  // The item may carry a chain of its own, so the old list is hung behind that chain's last node:
  // item A→B pushed onto list C gives A→B→C.
  MyPrivateDataItem* last = item.get();
  while (last->next) {
    last = last->next.get();
  }
  last->next = std::move(list);
  list = std::move(item);
}

MyPrivateDataList delitem(MyPrivateDataList list, std::uint32_t locationID) {
  // link points at the owning pointer of the current node (the head or a next field), so unlinking
  // the first node works the same as unlinking a later one.
  for (MyPrivateDataList* link = &list; *link; link = &(*link)->next) {
    if ((*link)->data && (*link)->data->locationID == locationID) {
      MyPrivateDataList removed = std::move(*link);
      *link = std::move(removed->next);
      break;
    }
  }
  return list;
}

int delAlltem(MyPrivateDataList& list) {
  while (list) {
    // The successor is moved out before the old head is freed, so the freed node has no chain left
    // and its destructor does not recurse.
    list = std::move(list->next);
  }
  return 0;
}

const MyPrivateDataItem* lookup(const MyPrivateDataItem* list, std::uint32_t locationID) {
  for (; list != nullptr; list = list->next.get()) {
    if (list->data && list->data->locationID == locationID) {
      return list;
    }
  }
  return nullptr;
}

MyPrivateDataItem* lookup(MyPrivateDataItem* list, std::uint32_t locationID) {
  // The non-const overloads reuse the const search; the cast only gives back the constness the
  // caller already had.
  return const_cast<MyPrivateDataItem*>(lookup(static_cast<const MyPrivateDataItem*>(list), locationID));
}

const MyPrivateDataItem* lookupWithModel(const MyPrivateDataItem* list, std::string_view model) {
  for (; list != nullptr; list = list->next.get()) {
    if (list->data && !list->data->MDL.empty() && model.find(list->data->MDL) != std::string_view::npos) {
      return list;
    }
  }
  return nullptr;
}

MyPrivateDataItem* lookupWithModel(MyPrivateDataItem* list, std::string_view model) {
  return const_cast<MyPrivateDataItem*>(lookupWithModel(static_cast<const MyPrivateDataItem*>(list), model));
}

std::int32_t count(const MyPrivateDataItem* list) {
  std::int32_t n = 0;
  for (; list != nullptr; list = list->next.get()) {
    ++n;
  }
  return n;
}

}  // namespace km
