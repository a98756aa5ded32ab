// The libusb host and the monitor under umockdev: a scripted printer in a mocked sysfs and
// /dev/bus/usb, whose usbfs requests are answered here. Runs under umockdev-wrapper, which
// preloads the library that redirects those paths into the testbed.
#include <gtest/gtest.h>
#include <linux/ioctl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceSearch/USB/KMUSBMonitor.h"
#include "TempDir.h"
#include "platform/RunLoop.h"
#include "platform/ThreadAnnotations.h"

namespace km {
namespace {

// Root hub of bus 1: device descriptor (9/0/1) and one configuration with a hub interface.
constexpr char kRootHubDescriptors[] =
    "12010002090001406b1d020006050302010109021900010100e0000904000001090000000705810304000c";
// The printer: vendor 0x2FE4, product 0x0001, strings 1/2/3; one configuration whose interface 0 is
// printer class 7/1/2 (bidirectional) with bulk OUT 0x01 and bulk IN 0x82 of 512 bytes.
constexpr char kPrinterDescriptors[] =
    "12010002000000"
    "40e42f0100000101020301"
    "09022000010100c001"
    "090400000207010200"
    "0705010200020007058202000200";

constexpr char kDeviceID[] = "MFG:ACME;MDL:Model 100;CMD:PJL;CLS:PRINTER;";

std::vector<std::uint8_t> stringDescriptor(std::u16string_view text) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// How the printer takes GET_DEVICE_ID: answers it, refuses it as usbfs does while a kernel driver
// holds the interface, or holds it unanswered until it is discarded, as a wedged device does.
enum class DeviceIDRequest { Answered, Refused, Held };

// Answers the usbfs ioctls of one device on the testbed's handler thread, as the kernel would:
// control URBs complete at once and are handed back by the next reap.
class ScriptedPrinter {
 public:
  explicit ScriptedPrinter(DeviceIDRequest deviceID) : deviceID_(deviceID) {
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&ScriptedPrinter::onIoctl), this);
  }
  ~ScriptedPrinter() {
    {
      // Last written on the handler thread.
      std::lock_guard lock(mutex_);
      for (auto* urb : completed_) umockdev_ioctl_data_unref(urb);
      for (auto* urb : held_) umockdev_ioctl_data_unref(urb);
    }
    g_object_unref(handler_);
  }
  UMockdevIoctlBase* handler() const { return handler_; }

  // Setup packets seen, as "bmRequestType bRequest wValue wIndex wLength" in hex.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool holding() const {
    std::lock_guard lock(mutex_);
    return !held_.empty();
  }
  int discarded() const {
    std::lock_guard lock(mutex_);
    return discarded_;
  }

 private:
  struct Answer {
    int status;  // negative errno of the URB, as usbfs reports it at reap
    std::vector<std::uint8_t> data;
  };

  Answer answer(const std::uint8_t* setup) const {
    const std::uint8_t type = setup[0];
    const std::uint8_t request = setup[1];
    const std::uint16_t value = static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
    if (type == 0xA1 && request == 0) {
      const std::size_t length = std::strlen(kDeviceID) + 2;
      std::vector<std::uint8_t> id{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
      id.insert(id.end(), kDeviceID, kDeviceID + std::strlen(kDeviceID));
      return {0, id};
    }
    if (type == 0x80 && request == 6 && value == 0x0100) {
      std::vector<std::uint8_t> descriptor(18);
      for (std::size_t i = 0; i < descriptor.size(); ++i) {
        descriptor[i] = static_cast<std::uint8_t>(std::stoul(std::string(kPrinterDescriptors + 2 * i, 2), nullptr, 16));
      }
      return {0, descriptor};
    }
    if (type == 0x80 && request == 6 && value == 0x0301) return {0, stringDescriptor(u"ACME")};
    if (type == 0x80 && request == 6 && value == 0x0302) return {0, stringDescriptor(u"Model 100")};
    if (type == 0x80 && request == 6 && value == 0x0303) return {0, stringDescriptor(u"X1")};
    return {-EPIPE, {}};
  }

  static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    handOffAcquire(self);
    return static_cast<ScriptedPrinter*>(self)->handle(client);
  }

  gboolean handle(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex_);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    switch (static_cast<unsigned long>(umockdev_ioctl_client_get_request(client))) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
        *reinterpret_cast<std::uint32_t*>(caps->data) = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        umockdev_ioctl_data_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_SUBMITURB: {
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
          umockdev_ioctl_data_unref(urbData);
          umockdev_ioctl_client_complete(client, -1, EINVAL);
          return TRUE;
        }
        UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
            urbData, G_STRUCT_OFFSET(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
        char line[40];
        std::snprintf(line, sizeof line, "%02x %02x %02x%02x %02x%02x %02x%02x", buffer->data[0], buffer->data[1],
                      buffer->data[3], buffer->data[2], buffer->data[5], buffer->data[4], buffer->data[7],
                      buffer->data[6]);
        requests_.push_back(line);
        const bool isDeviceID = buffer->data[0] == 0xA1 && buffer->data[1] == 0;
        if (isDeviceID && deviceID_ == DeviceIDRequest::Refused) {
          umockdev_ioctl_data_unref(buffer);
          umockdev_ioctl_data_unref(urbData);
          umockdev_ioctl_client_complete(client, -1, EBUSY);
          return TRUE;
        }
        if (isDeviceID && deviceID_ == DeviceIDRequest::Held) {
          umockdev_ioctl_data_unref(buffer);
          held_.push_back(urbData);
          umockdev_ioctl_client_complete(client, 0, 0);
          return TRUE;
        }
        const Answer reply = answer(buffer->data);
        const std::size_t wLength = static_cast<std::size_t>(buffer->data[6] | (buffer->data[7] << 8));
        const std::size_t room = std::min<std::size_t>(wLength, static_cast<std::size_t>(urb->buffer_length) - 8);
        const std::size_t n = std::min(room, reply.data.size());
        std::copy_n(reply.data.begin(), n, buffer->data + 8);
        urb->actual_length = static_cast<int>(n);
        urb->status = reply.status;
        umockdev_ioctl_data_unref(buffer);
        completed_.push_back(urbData);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY: {
        if (completed_.empty()) {
          umockdev_ioctl_client_complete(client, -1, EAGAIN);
          return TRUE;
        }
        UMockdevIoctlData* urbData = completed_.front();
        completed_.pop_front();
        UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
        umockdev_ioctl_data_set_ptr(pointer, 0, urbData);
        umockdev_ioctl_data_unref(pointer);
        umockdev_ioctl_data_unref(urbData);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_DISCARDURB:
        if (held_.empty()) {
          umockdev_ioctl_client_complete(client, -1, EINVAL);
          return TRUE;
        }
        // A killed URB is reaped with -ENOENT.
        reinterpret_cast<usbdevfs_urb*>(held_.front()->data)->status = -ENOENT;
        completed_.push_back(held_.front());
        held_.pop_front();
        ++discarded_;
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE:
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      default:
        return FALSE;
    }
  }

  const DeviceIDRequest deviceID_;
  UMockdevIoctlBase* handler_ = nullptr;
  mutable std::mutex mutex_;
  std::deque<UMockdevIoctlData*> completed_;
  std::deque<UMockdevIoctlData*> held_;
  int discarded_ = 0;
  std::vector<std::string> requests_;
};

struct Event {
  bool added;
  std::string MFG, MDL, URI, name;
  std::uint32_t location;
  std::string busAddress;
};

class LibusbUmockdev : public testing::Test {
 protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload")) GTEST_SKIP() << "needs umockdev-wrapper (LD_PRELOAD of libumockdev-preload)";
    testbed_ = umockdev_testbed_new();
    const std::string rootHub = std::string(
                                    "P: /devices/usb1\n"
                                    "N: bus/usb/001/001\n"
                                    "E: SUBSYSTEM=usb\n"
                                    "E: DEVTYPE=usb_device\n"
                                    "E: DEVNAME=/dev/bus/usb/001/001\n"
                                    "E: BUSNUM=001\n"
                                    "E: DEVNUM=001\n"
                                    "A: busnum=1\\n\n"
                                    "A: devnum=1\\n\n"
                                    "A: bConfigurationValue=1\\n\n"
                                    "A: speed=480\\n\n"
                                    "H: descriptors=") +
                                kRootHubDescriptors + "\n";
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, rootHub.c_str(), nullptr));
    context_.addCallBack = [this](const MyPrivateData& r) { return record(true, r); };
    context_.removeCallBack = [this](const MyPrivateData& r) { return record(false, r); };
  }

  void TearDown() override {
    KMUsBMonitoringEnd();
    printer_.reset();
    if (testbed_) g_object_unref(testbed_);
  }

  int record(bool added, const MyPrivateData& r) {
    events.push_back({added, r.MFG, r.MDL, r.deviceURI, r.deviceName, r.locationID, r.busAddress});
    return 0;
  }

  // Adds the printer at port 1 of bus 1, with usblp's copy of its ID when withUsblp.
  void plugPrinter(DeviceIDRequest deviceID, bool withUsblp) {
    printer_ = std::make_unique<ScriptedPrinter>(deviceID);
    // The testbed's handler thread gets the printer through a GLib context of its own.
    handOffRelease(printer_.get());
    // The handler must be in place before the device node appears.
    ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed_, "/dev/bus/usb/001/002", printer_->handler(), nullptr));
    std::string device =
        "P: /devices/usb1/1-1\n"
        "N: bus/usb/001/002\n"
        "E: SUBSYSTEM=usb\n"
        "E: DEVTYPE=usb_device\n"
        "E: DEVNAME=/dev/bus/usb/001/002\n"
        "E: BUSNUM=001\n"
        "E: DEVNUM=002\n"
        "A: busnum=1\\n\n"
        "A: devnum=2\\n\n"
        "A: bConfigurationValue=1\\n\n"
        "A: speed=480\\n\n"
        "A: product=Model 100\\n\n"
        "H: descriptors=" +
        std::string(kPrinterDescriptors) + "\n";
    if (withUsblp) {
      device += std::string("\nP: /devices/usb1/1-1/1-1:1.0\n"
                            "E: SUBSYSTEM=usb\n"
                            "E: DEVTYPE=usb_interface\n"
                            "E: DRIVER=usblp\n"
                            "A: bAlternateSetting= 0\\n\n"
                            "A: ieee1284_id=") +
                "MFG:ACME;MDL:Model 100;SN:FROMSYSFS;\n";
    }
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, device.c_str(), nullptr));
  }

  void unplugPrinter() { umockdev_testbed_uevent(testbed_, "/sys/devices/usb1/1-1", "remove"); }

  bool runUntil(std::size_t count) {
    // A bound against a hang, not a measure: the events come as soon as libusb's udev thread sees them.
    return runRunLoopUntil([&] { return events.size() >= count; }, std::chrono::seconds(20));
  }

  std::int32_t start(std::shared_ptr<const StopToken> stop = nullptr) {
    return KMUSBMonitoringStart(
        &context_, {nullptr, nullptr, [this](const KMUSBDroppedDevice& d) { dropped.push_back(d); }, {}, std::move(stop)});
  }

  std::vector<Event> events;
  std::vector<KMUSBDroppedDevice> dropped;
  std::unique_ptr<ScriptedPrinter> printer_;

 private:
  UMockdevTestbed* testbed_ = nullptr;
  KMUSBServiceContext context_;
};

TEST_F(LibusbUmockdev, PrinterIsEnumeratedGetsItsURIAndItsRemovalIsReported) {
  plugPrinter(DeviceIDRequest::Answered, false);
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].added);
  EXPECT_EQ(events[0].MFG, "ACME");
  EXPECT_EQ(events[0].MDL, "Model 100");
  EXPECT_EQ(events[0].URI, "usb://ACME/Model%20100?serial=X1");
  EXPECT_EQ(events[0].name, "Model 100");
  EXPECT_EQ(events[0].location, 0x01100000u);
  // As SANE's libusb backends would name it: "BACKEND:libusb:001:002".
  EXPECT_EQ(events[0].busAddress, "001:002");
  // The root hub is another vendor's and not in any allow-list.
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].reason, KMUSBDropReason::NotAccepted);
  // The monitor's GET_DEVICE_ID, the URI's, then the device and serial-number descriptors.
  EXPECT_EQ(printer_->requests(),
            (std::vector<std::string>{"a1 00 0000 0000 0100", "a1 00 0000 0000 0100", "80 06 0100 0000 0012",
                                      "80 06 0303 0409 0102"}));

  unplugPrinter();
  ASSERT_TRUE(runUntil(2));
  EXPECT_FALSE(events[1].added);
  EXPECT_EQ(events[1].URI, events[0].URI);
  EXPECT_EQ(count(KMUSBMonitorReportedDevices()), 0);
}

TEST_F(LibusbUmockdev, PrinterArrivingWhileMonitoringIsReportedOnTheRunLoop) {
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(events.empty());
  plugPrinter(DeviceIDRequest::Answered, false);
  ASSERT_TRUE(runUntil(1));
  EXPECT_EQ(events[0].URI, "usb://ACME/Model%20100?serial=X1");
  unplugPrinter();
  ASSERT_TRUE(runUntil(2));
  EXPECT_FALSE(events[1].added);
}

// usbfs refuses GET_DEVICE_ID while usblp holds the interface; usblp's copy in sysfs stands in.
TEST_F(LibusbUmockdev, RefusedDeviceIDIsReadFromUsblpInSysfs) {
  plugPrinter(DeviceIDRequest::Refused, true);
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].URI, "usb://ACME/Model%20100?serial=FROMSYSFS");
  unplugPrinter();
  ASSERT_TRUE(runUntil(2));
}

TEST_F(LibusbUmockdev, StoppingEndsTheRequestADeviceHolds) {
  plugPrinter(DeviceIDRequest::Held, false);
  auto stop = std::make_shared<StopToken>();
  std::thread stopper([&] {
    while (!printer_->holding()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop->cancel();
  });
  // Returns once the held request is discarded, though the device never answers it.
  const std::int32_t status = start(stop);
  stopper.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printer_->discarded(), 1);
  EXPECT_TRUE(events.empty());
  // Only the root hub, which is no printer, is dropped: a device cut short is not.
  for (const auto& d : dropped) EXPECT_EQ(d.reason, KMUSBDropReason::NotAccepted) << d.locationID;
}

// The tool itself, in child processes that share the testbed through the environment.
TEST_F(LibusbUmockdev, KmdevListsThePrinterAndWatchEndsOnSigint) {
  plugPrinter(DeviceIDRequest::Answered, false);

  std::FILE* list = popen(KM_KMDEV " usb list --json", "r");
  ASSERT_NE(list, nullptr);
  std::string out;
  char chunk[512];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, list)) > 0;) out.append(chunk, n);
  const int listStatus = pclose(list);
  EXPECT_TRUE(WIFEXITED(listStatus) && WEXITSTATUS(listStatus) == 0) << listStatus;
  EXPECT_NE(out.find("\"uri\":\"usb://ACME/Model%20100?serial=X1\""), std::string::npos) << out;

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execl(KM_KMDEV, KM_KMDEV, "usb", "watch", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  // The printer's arrival line shows that the tool is monitoring; then it is interrupted.
  std::string line;
  pollfd ready{pipeFds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&ready, 1, 20000) == 1) {
    const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    line.append(chunk, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  EXPECT_NE(line.find("+ 2fe4:0001"), std::string::npos) << line;
  kill(child, SIGINT);
  int watchStatus = 0;
  ASSERT_EQ(waitpid(child, &watchStatus, 0), child);
  EXPECT_TRUE(WIFEXITED(watchStatus)) << watchStatus;
  EXPECT_EQ(WEXITSTATUS(watchStatus), 0);
}

}  // namespace
}  // namespace km
