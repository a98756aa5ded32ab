#include "DeviceSearch/USB/PrtDrv/USBDeviceURI.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "DeviceSearch/USB/PrtDrv/USBUtil.h"
#include "platform/usb/MemoryUsbBus.h"

namespace km {
namespace {

using usb::test::deviceIDAnswer;
using usb::test::makePrinter;
using usb::test::MemoryDevice;
using usb::test::PrinterScript;
using usb::test::stringDescriptor;

// Serves both as the scripted device's location and as the location passed to createDeviceURI.
// When no serial is known it appears in the URI as lower-case hex, fa120000.
constexpr std::uint32_t kLocation = 0xFA120000;

// A printer whose device-ID answer is id, where nullopt makes that request fail as the "ID
// refused" row relies on. Its manufacturer, product and serial strings sit at indexes 1, 2 and 3;
// rows set an index to 0 to give the device no such string.
PrinterScript printer(std::optional<Bytes> id) {
  PrinterScript script;
  script.identity = {0x2FE4, 0x0001, kLocation, "Model 100"};
  script.deviceIDAnswer = std::move(id);
  script.manufacturerIndex = 1;
  script.productIndex = 2;
  script.serialNumberIndex = 3;
  // Each string descriptor is keyed by its index, so erasing a key makes that read fail and
  // replacing it changes what the device answers.
  script.strings = {{1, stringDescriptor(u"ACME")}, {2, stringDescriptor(u"Model 100")}, {3, stringDescriptor(u"X1")}};
  return script;
}

std::optional<std::string> uriOf(const std::shared_ptr<MemoryDevice>& device) {
  // Only the first interface is used, so every script here must give the device at least one.
  usb::Interface interface(device, device->interfaces().front());
  return createDeviceURI(&interface, kLocation);
}

std::size_t stringReads(const MemoryDevice& device) {
  std::size_t n = 0;
  // The high byte of a GET_DESCRIPTOR's wValue is the descriptor type, and type 3 is a string
  // descriptor, so this counts string reads only.
  for (const auto& request : device.requests()) n += (request.setup.wValue >> 8) == 3 ? 1 : 0;
  return n;
}

TEST(USBDeviceURI, Formation) {
  struct Row {
    const char* name;
    PrinterScript script;
    std::optional<std::string> expected;
  };
  // Copies the script, lets change edit the copy and returns it, so a row can vary one field of
  // printer() without repeating the rest.
  auto with = [](PrinterScript script, auto change) {
    change(script);
    return script;
  };
  // Values in the ID win; an ID that is short, refused or not UTF-8 falls back to the string
  // descriptors. A zero serial index puts the location in serial=, an empty serial string puts it
  // in location=, and a failed string read gives no URI at all.
  const Row rows[] = {
      {"ID names everything", printer(deviceIDAnswer("MFG:ACME;CMD:PJL;MDL:Model 100;SN:AB~12;")),
       "usb://ACME/Model%20100?serial=AB%7E12"},
      {"no serial string: location in lower-case hex",
       with(printer(deviceIDAnswer("MFG:ACME;CMD:PJL;MDL:Model 100;")), [](auto& s) { s.serialNumberIndex = 0; }),
       "usb://ACME/Model%20100?serial=fa120000"},
      {"ID shorter than its length bytes: strings fill in", printer(Bytes{0x00}), "usb://ACME/Model%20100?serial=X1"},
      {"ID refused: strings fill in", printer(std::nullopt), "usb://ACME/Model%20100?serial=X1"},
      {"ID not UTF-8: strings fill in", printer(deviceIDAnswer("MFG:\xC3;MDL:M;SN:1;")), "usb://ACME/Model%20100?serial=X1"},
      {"slash stays", printer(deviceIDAnswer("MFG:ACME;MDL:A/B;")), "usb://ACME/A/B?serial=X1"},
      {"alternate keys", printer(deviceIDAnswer("MANUFACTURER:ACME;MODEL:M 1;SN:7;")), "usb://ACME/M%201?serial=7"},
      {"keys only where a field starts", printer(deviceIDAnswer("XMDL:Wrong Model;MFG:ACME;MDL:Model 100;SN:1;")),
       "usb://ACME/Model%20100?serial=1"},
      {"empty serial string: location",
       with(printer(deviceIDAnswer("MFG:ACME;MDL:M;")), [](auto& s) { s.strings[3] = stringDescriptor(u""); }),
       "usb://ACME/M?location=fa120000"},
      {"no product or manufacturer string",
       with(printer(std::nullopt), [](auto& s) { s.productIndex = s.manufacturerIndex = 0; }),
       "usb://Unknown/Unknown?serial=X1"},
      {"a failed string read makes no URI",
       with(printer(deviceIDAnswer("MFG:ACME;MDL:M;")), [](auto& s) { s.strings.erase(3); }), std::nullopt},
      {"ID ends at a zero byte", printer(deviceIDAnswer(std::string("MFG:ACME;MDL:M;SN:Z9", 20) + std::string("\0junk", 5))),
       "usb://ACME/M?serial=Z9"},
  };
  // The row name is streamed into the failure message so a failing row can be told apart from the
  // others.
  for (const auto& row : rows) {
    EXPECT_EQ(uriOf(makePrinter(row.script)), row.expected) << row.name;
  }
}

// When the ID names maker, model and serial, one control request is enough and no string
// descriptor is read.
TEST(USBDeviceURI, CompleteIDNeedsNoDescriptors) {
  auto device = makePrinter(printer(deviceIDAnswer("MFG:ACME;MDL:M;SN:1;")));
  ASSERT_TRUE(uriOf(device));
  ASSERT_EQ(device->requests().size(), 1u);
  // GET_DEVICE_ID of configuration index 0, interface 0, alternate setting 0.
  EXPECT_EQ(device->requests()[0].setup.bmRequestType, 0xA1);
  EXPECT_EQ(device->requests()[0].setup.wValue, 0);
  EXPECT_EQ(device->requests()[0].setup.wIndex, 0);
}

TEST(USBDeviceURI, NoInterfaceOrNoDeviceDescriptorMakesNoURI) {
  // A null interface gives no URI.
  EXPECT_EQ(createDeviceURI(nullptr, kLocation), std::nullopt);
  auto device = makePrinter(printer(deviceIDAnswer("MFG:ACME;MDL:M;")));
  // Only class requests get the ID; every other request, including the device descriptor read,
  // fails with EPIPE, and that failure alone must leave no URI.
  device->setResponder([](const usb::ControlSetup& setup, std::size_t, const StopToken*) {
    return setup.bmRequestType == 0xA1 ? usb::test::ControlAnswer{0, deviceIDAnswer("MFG:ACME;MDL:M;")}
                                       : usb::test::ControlAnswer{EPIPE, {}};
  });
  EXPECT_EQ(uriOf(device), std::nullopt);
}

// Declared lengths up to 253 come from the first 256-byte read; from 254 on, a second read asks
// for exactly the declared length.
TEST(USBDeviceURI, LongIDsAreReadAgainWithTheirLength) {
  // The answer's first two bytes hold its length, so the text is declared minus 2 characters: for
  // 254 that is 252, of which head takes 15, tail 9 and the filler 228.
  for (const std::size_t declared : {253u, 254u, 256u, 300u, 1024u}) {
    const std::string head = "MFG:ACME;MDL:M;";
    const std::string tail = ";SN:LATE;";
    const std::string text = head + std::string(declared - 2 - head.size() - tail.size(), 'x') + tail;
    auto device = makePrinter(printer(deviceIDAnswer(text)));
    // The serial sits at the very end, so it is found only when the whole declared length was
    // read.
    EXPECT_EQ(uriOf(device), "usb://ACME/M?serial=LATE") << declared;
    std::vector<std::size_t> lengths;
    for (const auto& request : device->requests()) lengths.push_back(request.length);
    const std::vector<std::size_t> expected =
        declared <= 253 ? std::vector<std::size_t>{256} : std::vector<std::size_t>{256, declared};
    EXPECT_EQ(lengths, expected) << declared;
  }
}

// A device that declares more than it sends: only what arrived is read.
TEST(USBDeviceURI, DeclaredLengthBeyondTransferIsNotRead) {
  Bytes answer = deviceIDAnswer("MFG:ACME;MDL:M;SN:1");
  // The two length bytes, high byte first, now declare 200 bytes, far more than the answer holds.
  answer[0] = 0x00;
  answer[1] = 200;
  auto device = makePrinter(printer(answer));
  EXPECT_EQ(uriOf(device), "usb://ACME/M?serial=1");
  // The shortened ID still names everything, so no string descriptor fallback is needed.
  EXPECT_EQ(stringReads(*device), 0u);
}

TEST(USBDeviceURI, StringDescriptors) {
  struct Row {
    const char* name;
    Bytes descriptor;
    std::optional<std::string> expected;
  };
  // Each descriptor is a length byte, type 3, then UTF-16LE units. A length of 7 leaves room for
  // two whole units after the header, so the third unit is dropped. A length beyond the transfer
  // is cut at what arrived, and a length below 2 or nothing sent gives nullopt. A high and a low
  // surrogate join into one four-byte UTF-8 character, while an unpaired one becomes the
  // replacement character.
  const Row rows[] = {
      {"length byte 7: two characters", {7, 3, 'A', 0, 'B', 0, 'C', 0}, "AB"},
      {"length byte beyond the transfer", {0xFE, 3, 'X', 0, '1', 0}, "X1"},
      {"length byte below 2", {1, 3, 'A', 0}, std::nullopt},
      {"nothing sent", {}, std::nullopt},
      {"surrogate pair", {6, 3, 0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
      {"unpaired surrogate", {6, 3, 0x3D, 0xD8, 'a', 0}, "\xEF\xBF\xBD" "a"},
  };
  for (const auto& row : rows) {
    // Index 5 is not in printer()'s strings, so each row's descriptor is the only thing read
    // there.
    PrinterScript script = printer(std::nullopt);
    script.strings[5] = row.descriptor;
    auto device = makePrinter(script);
    usb::Interface interface(device, device->interfaces().front());
    // Starts non-empty so every row shows that GetUSBString overwrites the result, even with
    // nullopt while still returning 0.
    std::optional<std::string> text = "stale";
    EXPECT_EQ(GetUSBString(&interface, 5, text), 0) << row.name;
    EXPECT_EQ(text, row.expected) << row.name;
  }
  auto device = makePrinter(printer(std::nullopt));
  usb::Interface interface(device, device->interfaces().front());
  std::optional<std::string> text;
  // Index 0 is refused with -1; index 9 has no scripted string, and the device's EPIPE is returned
  // as it came, with text left empty.
  EXPECT_EQ(GetUSBString(&interface, 0, text), -1);
  EXPECT_EQ(GetUSBString(&interface, 9, text), EPIPE);
  EXPECT_EQ(text, std::nullopt);
}

TEST(USBDeviceURI, RequestsNeverOverrunTheirBuffer) {
  std::uint8_t buffer[4] = {};
  // Asks 18 bytes of the device descriptor into a buffer that holds only 4.
  USBDeviceRequest request{0x80, 6, 0x0100, 0, 18, buffer};
  // A null interface is refused with -1.
  EXPECT_EQ(DeviceRequest(nullptr, request), -1);
  auto device = makePrinter(printer(std::nullopt));
  usb::Interface interface(device, device->interfaces().front());
  // The oversize request is refused with EINVAL before it reaches the device, as the empty request
  // log shows.
  EXPECT_EQ(DeviceRequest(&interface, request), EINVAL);
  EXPECT_TRUE(device->requests().empty());
}

TEST(USBUtil, PercentEncoding) {
  struct Row {
    std::string_view in;
    std::optional<std::string> out;
  };
  // Spaces, tildes, quotes, brackets and control bytes become %XX in upper-case hex. URI marks
  // stay as they are, and an existing %20 is not encoded again. A multi-byte UTF-8 character is
  // encoded byte by byte, while a lone lead byte is not valid UTF-8 and gives nullopt.
  const Row rows[] = {
      {"Model 100", "Model%20100"},
      {"A/B", "A/B"},
      {"AB~12", "AB%7E12"},
      {"a%20b", "a%20b"},
      {"-_.!*'()", "-_.!*'()"},
      {";/?:&=+$,@", ";/?:&=+$,@"},
      {"\"#<>{}|\\^`[]", "%22%23%3C%3E%7B%7D%7C%5C%5E%60%5B%5D"},
      {"\x01\x7F", "%01%7F"},
      {"\xC3\xA9", "%C3%A9"},
      {"\xC3", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(CreateEncodedCFString(row.in), row.out) << row.in;
}

}  // namespace
}  // namespace km
