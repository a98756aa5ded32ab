/*
 * Tests the mDNS service helpers that build a service-instance record from name, type and domain,
 * fold a resolve reply's TXT record into that record, read one TXT value as text, and form dnssd
 * device URIs. They also cover the event loop and event source when no descriptor exists. The
 * record from kmCreateServiceInstanceDict is what kmCompensationServiceInstanceDictWithTXTRecord
 * adds to, so each TXT case compares the result with the created record plus the expected
 * additions.
 */
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSService.h"

#include <gtest/gtest.h>

#include <string>

#include "IsolatedBus.h"
#include "TxtRecord.h"

namespace km {
namespace {

using test::txtRecord;

// Null when the key is absent; otherwise whatever Value::string gives for the stored value.
const std::string* stringAt(const Dictionary& record, const char* key) {
  const Value* value = find(record, key);
  return value ? value->string() : nullptr;
}

// Keeps the given order, because the expected key list is compared element by element.
Array strings(std::initializer_list<const char*> texts) {
  Array array;
  for (const char* text : texts) array.emplace_back(text);
  return array;
}

// model set to nullopt means the model key must be absent from the result. location is always
// expected, as an empty string when no note item is present.
struct TxtCase {
  const char* what;
  Bytes txt;
  std::optional<std::string> model;
  std::string location;
  Dictionary entries;  // TXT entries expected in the record, with the key list
};

TEST(KMmDNSServiceTest, ResolveReplyFillsModelLocationAndEveryTxtEntry) {
  // With "n=" in front this makes a 255-byte item, the most a single length byte can announce.
  const std::string longValue(253, 'v');
  // Each case traces a parsing rule. A key whose value is not UTF-8 stays in the key list but gets
  // no entry. An item without "=" is listed but gets no entry. An item with an empty key ("=x") is
  // skipped. A repeated key ("a=2") keeps its first value. An item whose length byte (9) runs past
  // the one byte left ends parsing after "a=1". Bytes{0} is one zero-length item and yields an
  // empty key list.
  const TxtCase cases[] = {
      {"entries with, without and with an empty value", txtRecord({"usb_MDL=Model X", "note=", "duplex"}), "Model X", "",
       Dictionary{{"usb_MDL", Value("Model X")},
                  {"note", Value("")},
                  {kKMmDNSServiceTXTRecordKeysKey, Value(strings({"usb_MDL", "note", "duplex"}))}}},
      {"no note", txtRecord({"pdl=application/pdf"}), std::nullopt, "",
       Dictionary{{"pdl", Value("application/pdf")}, {kKMmDNSServiceTXTRecordKeysKey, Value(strings({"pdl"}))}}},
      {"value not UTF-8", txtRecord({"usb_MDL=\xFF", "note=Lab"}), std::nullopt, "Lab",
       Dictionary{{"note", Value("Lab")}, {kKMmDNSServiceTXTRecordKeysKey, Value(strings({"usb_MDL", "note"}))}}},
      {"255-byte item", txtRecord({"n=" + longValue}), std::nullopt, "",
       Dictionary{{"n", Value(longValue)}, {kKMmDNSServiceTXTRecordKeysKey, Value(strings({"n"}))}}},
      {"empty record", Bytes{0}, std::nullopt, "", Dictionary{{kKMmDNSServiceTXTRecordKeysKey, Value(Array{})}}},
      {"first of two items with one key", txtRecord({"a=1", "=x", "a=2", "b"}), std::nullopt, "",
       Dictionary{{"a", Value("1")}, {kKMmDNSServiceTXTRecordKeysKey, Value(strings({"a", "b"}))}}},
      {"item overruns the record", Bytes{3, 'a', '=', '1', 9, 'b'}, std::nullopt, "",
       Dictionary{{"a", Value("1")}, {kKMmDNSServiceTXTRecordKeysKey, Value(strings({"a"}))}}},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, so no case sees entries left over from an earlier one.
    Dictionary record = kmCreateServiceInstanceDict("Office", "_ipp._tcp.", "local.");
    // The copy taken before merging lets the expectation demand that every field of the created
    // record survives the merge unchanged.
    const Dictionary created = record;
    // A null host means no address lookup, which the check below relies on.
    kmCompensationServiceInstanceDictWithTXTRecord(nullptr, 631, static_cast<std::uint16_t>(c.txt.size()), c.txt.data(),
                                                   &record);
    Dictionary expected = created;
    if (c.model) expected.insert_or_assign(kKMmDNSServiceModelNameKey, Value(*c.model));
    expected.insert_or_assign(kKMmDNSServiceLocationInfoKey, Value(c.location));
    // insert_or_assign lets the case's own entries replace anything already in the expectation.
    for (const auto& [key, value] : c.entries) expected.insert_or_assign(key, value);
    EXPECT_EQ(record, expected) << c.what;
    EXPECT_FALSE(KMmDNSServiceGetInstanceIPAddress(&record)) << c.what;
  }
}

TEST(KMmDNSServiceTest, ResolveReplyLooksTheHostUp) {
  Dictionary record;
  const Bytes txt = txtRecord({"a=1"});
  // The record starts empty here, so the merge must work without the fields that
  // kmCreateServiceInstanceDict adds.
  kmCompensationServiceInstanceDictWithTXTRecord("localhost", 631, static_cast<std::uint16_t>(txt.size()), txt.data(),
                                                 &record);
  const std::string* address = stringAt(record, kKMmDNSServiceAddressKey);
  ASSERT_TRUE(address);
  // Either loopback form is accepted, since the lookup of "localhost" may give IPv4 or IPv6.
  EXPECT_TRUE(*address == "127.0.0.1" || *address == "::1") << *address;
}

TEST(KMmDNSServiceTest, TxtValueAsText) {
  // Only the first item of a key counts (RFC 6763 §6.4), also when it has no value.
  const Bytes txt = txtRecord({"a=1", "b", "c=", "d=\xC3", "a=2", "b=2", "d=ok"});
  // Here b has no value and gives nullopt, while c has an empty value and gives "". A lone \xC3 is
  // invalid UTF-8 and gives nullopt, and the later d=ok does not rescue it.
  const auto value = [&](const char* key) {
    return kmCopyCFStringFromTXTRecordValue(static_cast<std::uint16_t>(txt.size()), txt.data(), key);
  };
  EXPECT_EQ(value("a"), "1");
  EXPECT_EQ(value("b"), std::nullopt);
  EXPECT_EQ(value("c"), "");
  EXPECT_EQ(value("d"), std::nullopt);
  EXPECT_EQ(value("z"), std::nullopt);
  EXPECT_EQ(value(nullptr), std::nullopt);
  // Null data gives nullopt even when the length claims 4 bytes.
  EXPECT_EQ(kmCopyCFStringFromTXTRecordValue(4, nullptr, "a"), std::nullopt);
}

TEST(KMmDNSServiceTest, InstanceRecordAndDeviceURI) {
  const Dictionary record = kmCreateServiceInstanceDict("Office 1", "_pdl-datastream._tcp.", "local.");
  // The instance name is stored as given, space included.
  EXPECT_EQ(*KMmDNSServiceGetInstanceDevName(&record)->string(), "Office 1");
  // The space becomes %20, and the _pdl-datastream type adds "/?bidi".
  EXPECT_EQ(*KMmDNSServiceGetInstanceDeviceURI(&record)->string(),
            "dnssd://Office%201._pdl-datastream._tcp.local./?bidi");
  // A fresh record counts one reference, and a null record counts none.
  EXPECT_EQ(KMmDNSServiceGetReferenceCount(&record), 1);
  EXPECT_EQ(KMmDNSServiceGetReferenceCount(nullptr), 0);
  EXPECT_FALSE(KMmDNSServiceGetInstanceModelName(&record));

  // The raw-socket test is a substring test here.
  EXPECT_EQ(KMmDNSServiceCreateDeviceURImDNS("A", "x_pdl-datastream._tcp.y.", "local."),
            "dnssd://A.x_pdl-datastream._tcp.y.local./?bidi");
  // Both the space and "/" are percent-encoded, and an _ipp type gets no "/?bidi" suffix.
  EXPECT_EQ(KMmDNSServiceCreateDeviceURImDNS("A B/C", "_ipp._tcp.", "local."), "dnssd://A%20B%2FC._ipp._tcp.local.");
  // Trailing dots missing from the type and the domain are added in the URI.
  EXPECT_EQ(KMmDNSServiceCreateDeviceURImDNS("A", "_pdl-datastream._tcp", "local"),
            "dnssd://A._pdl-datastream._tcp.local./?bidi");
  // A null name or a name that is not UTF-8 yields no URI, and in the latter case an empty record.
  EXPECT_FALSE(KMmDNSServiceCreateDeviceURImDNS(nullptr, "_ipp._tcp.", "local."));
  EXPECT_FALSE(KMmDNSServiceCreateDeviceURImDNS("\xFF", "_ipp._tcp.", "local."));
  EXPECT_TRUE(kmCreateServiceInstanceDict("\xFF", "_ipp._tcp.", "local.").empty());
}

TEST(KMmDNSServiceTest, BlockingLoopHonoursAFlagAlreadySetAndAMissingDescriptor) {
  // A stop flag that is already nonzero makes the loop return at once and leave the flag as it
  // was.
  std::atomic<std::int32_t> stop{5};
  KMmDNSHandleEvents(nullptr, &stop);
  EXPECT_EQ(stop, 5);
  stop = 0;
  // With the flag at zero and no descriptor, the loop sets the flag to 1 and returns instead of
  // blocking.
  KMmDNSHandleEvents(nullptr, &stop);
  EXPECT_EQ(stop, 1);
}

TEST(KMmDNSServiceTest, EventSourceWithoutDescriptorIsNotAttached) {
  // Without a descriptor, adding the source attaches neither a socket nor a run-loop source, yet
  // removing it still calls its free callback.
  KMmDNSEventSource source;
  KMmDNSHandleEventsAddSource(g_main_context_default(), &source);
  EXPECT_FALSE(source.socketRef);
  EXPECT_FALSE(source.runLoopSource);
  bool freed = false;
  source.free = [&] { freed = true; };
  KMmDNSHandleEventsRemoveSource(&source);
  EXPECT_TRUE(freed);
}

}  // namespace
}  // namespace km
