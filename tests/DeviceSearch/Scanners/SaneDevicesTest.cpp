// The child's answer is read as untrusted: only what this program's child writes is a listing.
#include "DeviceSearch/Scanners/SaneDevices.h"

#include <gtest/gtest.h>

#include "DeviceSearch/Network/Http/Exchange.h"

namespace km {
namespace {

// One device entry as the child writes it: four string fields, with defaults for the ones a case
// does not care about.
Value deviceValue(std::string name, std::string vendor = "Noname", std::string model = "frontend-tester",
                  std::string type = "virtual device") {
  return Value(Dictionary{{"name", Value(std::move(name))},
                          {"vendor", Value(std::move(vendor))},
                          {"model", Value(std::move(model))},
                          {"type", Value(std::move(type))}});
}

// The four top-level fields of a child's answer, with "none" as the failure when the listing
// worked.
Dictionary answer(Array devices, std::string failure = "none") {
  return Dictionary{{"devices", Value(std::move(devices))},
                    {"failure", Value(std::move(failure))},
                    {"subject", Value("")},
                    {"detail", Value("")}};
}

// Both a full listing and a failure listing (its subject and detail set) must survive encode then
// decode unchanged.
TEST(SaneDevicesTest, AListingComesBackAsItWasWritten) {
  SaneListing listing;
  listing.devices = {{"test:0", "Noname", "frontend-tester", "virtual device"},
                     {"escl:http://192.0.2.5:8080", "ACME", "Scan 9", "flatbed scanner"}};
  EXPECT_EQ(SaneDecode(SaneEncode(listing)), listing);
  SaneListing missing;
  missing.failure = SaneFailure::LibraryMissing;
  missing.subject = "libsane.so.1";
  missing.detail = "libsane1";
  EXPECT_EQ(SaneDecode(SaneEncode(missing)), missing);
}

TEST(SaneDevicesTest, AnswersNoChildOfOursWritesAreRefused) {
  // The well-formed answer that each bad case below alters.
  const std::string good = ExchangeEncode(Value(answer({deviceValue("test:0")})));
  ASSERT_TRUE(SaneDecode(good));
  Dictionary missingField = answer({});
  missingField.erase("detail");
  Dictionary notAList = answer({});
  notAList["devices"] = Value("test:0");
  // Each case changes one thing about a good answer; every one must make SaneDecode give nothing.
  const struct {
    const char* what;
    std::string output;
  } cases[] = {
      {"empty", ""},
      {"garbage", "device `test:0' is a Noname frontend-tester virtual device\n"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"cut by one octet", good.substr(0, good.size() - 1)},
      {"beyond the cap", good + std::string(kSaneMaxOutput, '\0')},
      {"not a dictionary", ExchangeEncode(Value(Array{deviceValue("test:0")}))},
      {"devices not a list", ExchangeEncode(Value(notAList))},
      {"a field missing", ExchangeEncode(Value(missingField))},
      {"a device not a dictionary", ExchangeEncode(Value(answer({Value("test:0")})))},
      {"a device without a name", ExchangeEncode(Value(answer({deviceValue("")})))},
      {"a name of another type", ExchangeEncode(Value(answer({Value(Dictionary{{"name", Value(7)},
                                                                                 {"vendor", Value("")},
                                                                                 {"model", Value("")},
                                                                                 {"type", Value("")}})})))},
      {"a field too long", ExchangeEncode(Value(answer({deviceValue("test:0", std::string(kSaneMaxField + 1, 'x'))})))},
      {"too many devices", ExchangeEncode(Value(answer(Array(kSaneMaxDevices + 1, deviceValue("test:0")))))},
      {"a failure no child tells", ExchangeEncode(Value(answer({}, "stopped")))},
  };
  for (const auto& c : cases) EXPECT_FALSE(SaneDecode(c.output)) << c.what;
}

// The encoder cuts and repairs fields, so what it writes is always accepted by the decoder, which
// refuses fields over kSaneMaxField.
TEST(SaneDevicesTest, WhatAChildWritesStaysWithinTheLimits) {
  SaneListing listing;
  // "é" across the cut: the field ends before the character rather than in it.
  listing.devices = {{"test:0", std::string(kSaneMaxField - 1, 'x') + "\xc3\xa9", "\xff model", ""}};
  const auto decoded = SaneDecode(SaneEncode(listing));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->devices.size(), 1u);
  EXPECT_EQ(decoded->devices[0].vendor, std::string(kSaneMaxField - 1, 'x'));
  // The stray 0xff octet, not valid UTF-8, becomes U+FFFD (EF BF BD).
  EXPECT_EQ(decoded->devices[0].model, "\xef\xbf\xbd model");
}

}  // namespace
}  // namespace km
