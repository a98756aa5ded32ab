#pragma once

// The USB monitor's per-device record and the singly linked list it keeps them in, keyed by the
// device's USB location ID. Every item owns its record; records own their strings.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace km::usb {
class Device;
class Interface;
}  // namespace km::usb

namespace km {

struct MyPrivateData {
  std::uint32_t notification = 0;                        // monitor's id of the departure registration
  std::shared_ptr<usb::Device> deviceInterface;          // opened device
  std::shared_ptr<usb::Interface> interfaceInterface;    // interface 0 (closed)
  std::string deviceName;                                // empty when the name cannot be read
  std::string MFG;                                       // from the IEEE 1284 device ID
  std::string MDL;                                       // from the IEEE 1284 device ID
  std::string deviceURI;
  std::uint32_t locationID = 0;                          // the list's search key
  std::string busAddress;                                // usb::Device::busAddress
  std::uint8_t bulkInPipeRef = 0;                        // first bulk IN pipe of interface 0, 0 if none
  std::uint8_t bulkOutPipeRef = 0;                       // first bulk OUT pipe of interface 0, 0 if none
  std::uint16_t bulkInMaxPacketSize = 0;
  std::uint16_t bulkOutMaxPacketSize = 0;
};

struct MyPrivateDataItem {
  std::unique_ptr<MyPrivateData> data;
  std::unique_ptr<MyPrivateDataItem> next;

  // Frees the rest of the chain in a loop, record by record from this one onward, so that a long
  // list cannot exhaust the stack through nested destructors.
  ~MyPrivateDataItem();
};

// Owning pointer to the first item; empty when the list is.
using MyPrivateDataList = std::unique_ptr<MyPrivateDataItem>;

// A new item holding data, with no successor; empty when data is null or memory is exhausted.
MyPrivateDataList newitem(std::unique_ptr<MyPrivateData> data);

// Puts item (and any chain hanging from it) in front of list. The front is O(1) and, should a stale
// record for a location ID still be listed, makes lookup find the most recently added one first.
void pushFront(MyPrivateDataList& list, MyPrivateDataList item);

// Removes and frees the first item whose record has locationID; returns the list, whose first item
// changes only when that one was removed. An unknown ID leaves the list as it was.
MyPrivateDataList delitem(MyPrivateDataList list, std::uint32_t locationID);

// Frees every item and its record, first to last, leaving list empty. Returns 0.
int delAlltem(MyPrivateDataList& list);

// First item whose record has locationID, or null. The item stays owned by the list.
const MyPrivateDataItem* lookup(const MyPrivateDataItem* list, std::uint32_t locationID);
MyPrivateDataItem* lookup(MyPrivateDataItem* list, std::uint32_t locationID);

// First item whose record's MDL is non-empty and occurs inside model (case-sensitive), or null;
// a model string such as "XYZ-100 series" finds the record for "XYZ-100".
const MyPrivateDataItem* lookupWithModel(const MyPrivateDataItem* list, std::string_view model);
MyPrivateDataItem* lookupWithModel(MyPrivateDataItem* list, std::string_view model);

// Number of items; 0 for an empty list.
std::int32_t count(const MyPrivateDataItem* list);

}  // namespace km
