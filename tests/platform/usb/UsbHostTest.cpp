/*
 * Tests how a bus number and port path become a location ID and how sysfs device names are formed.
 * It also checks how the IEEE 1284 device ID and a device attribute are read from a sysfs tree
 * built in a temporary directory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "TempDir.h"
#include "platform/usb/UsbHost.h"
#include "platform/usb/UsbSysfs.h"

namespace km::usb {
namespace {

TEST(UsbLocationID, NibblePerPortFromTheRoot) {
  struct Row {
    std::uint8_t bus;
    std::vector<std::uint8_t> ports;
    std::uint32_t expected;
  };
  // The bus goes in the top byte, then one nibble per port from the root: bus 1 with ports 2 then
  // 4 gives 0x01240000, and six ports fill every nibble.
  const Row rows[] = {
      {1, {}, 0x01000000},
      {1, {2}, 0x01200000},
      {1, {2, 4}, 0x01240000},
      {0x14, {1, 2, 3, 4, 5, 6}, 0x14123456},
      {0xFA, {1, 2}, 0xFA120000},
      {3, {15, 15}, 0x03FF0000},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(locationIDFromPortPath(row.bus, row.ports), row.expected) << int(row.bus);
  }
}

// Paths that do not fit nibbles must neither look like a nibble path nor collide with each other.
TEST(UsbLocationID, PathsThatDoNotFitStayDistinct) {
  // Each path breaks the nibble scheme once: a port above 15, a port 0, or seven ports.
  const std::vector<std::vector<std::uint8_t>> paths = {
      {16}, {17}, {1, 16}, {16, 1}, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 8}, {0}, {255, 255}};
  std::vector<std::uint32_t> ids;
  for (const auto& path : paths) {
    const std::uint32_t id = locationIDFromPortPath(2, path);
    // The bus byte survives even when the ports do not fit.
    EXPECT_EQ(id >> 24, 2u);
    EXPECT_EQ(id & 0x00F00000u, 0u) << "a fitted path never has a zero first nibble";
    EXPECT_NE(id & 0x000FFFFFu, 0u) << "and zero is the root hub";
    EXPECT_EQ(id, locationIDFromPortPath(2, path)) << "stable";
    // Each id is compared with every earlier one, so no two paths may share one.
    for (const std::uint32_t other : ids) EXPECT_NE(id, other);
    ids.push_back(id);
  }
}

TEST(UsbSysfs, DeviceNames) {
  const std::uint8_t two[] = {2, 4};
  const std::uint8_t one[] = {7};
  // The root hub is named after its bus alone; a device is the bus, a dash, and its ports joined
  // by dots.
  EXPECT_EQ(sysfs::deviceName(1, {}), "usb1");
  EXPECT_EQ(sysfs::deviceName(1, one), "1-7");
  EXPECT_EQ(sysfs::deviceName(3, two), "3-2.4");
}

TEST(UsbSysfs, DeviceIDThatUsblpPublished) {
  TempDir root;
  const auto device = root.path() / "devices" / "usb1" / "1-2";
  // Interface directories are named device:configuration.interface; the calls below ask
  // configuration 1 with interfaces 0, 1 and 2.
  std::filesystem::create_directories(device / "1-2:1.0");
  std::filesystem::create_directories(device / "1-2:1.1");
  std::filesystem::create_directories(root.path() / "bus" / "usb" / "devices");
  std::filesystem::create_directory_symlink(device, root.path() / "bus" / "usb" / "devices" / "1-2");
  std::ofstream(device / "1-2:1.0" / "ieee1284_id") << "MFG:ACME;MDL:Model 100;";
  std::ofstream(device / "1-2:1.1" / "ieee1284_id");  // bound, but the device sent no ID
  std::ofstream(device / "product") << "Model 100\n";

  EXPECT_EQ(sysfs::ieee1284DeviceID(root.path(), "1-2", 1, 0), "MFG:ACME;MDL:Model 100;");
  // An empty file counts as no ID, as do a missing interface and a missing device.
  EXPECT_EQ(sysfs::ieee1284DeviceID(root.path(), "1-2", 1, 1), std::nullopt);
  EXPECT_EQ(sysfs::ieee1284DeviceID(root.path(), "1-2", 1, 2), std::nullopt);
  EXPECT_EQ(sysfs::ieee1284DeviceID(root.path(), "1-3", 1, 0), std::nullopt);
  // The trailing newline is dropped.
  EXPECT_EQ(sysfs::deviceAttribute(root.path(), "1-2", "product"), "Model 100");
}

}  // namespace
}  // namespace km::usb
