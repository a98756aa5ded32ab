/*
 * Tests ProbeReadPrinterAttributes against IPP responses built in memory with the CUPS ipp API,
 * with no network involved. response() adds each attribute as a string value to a new ipp_t, owned
 * by a unique_ptr whose deleter calls ippDelete. The reader takes its functions from
 * LazyLibrary<CupsLibrary>::open(). The tests check which printer-group attributes it takes, which
 * syntaxes it refuses, and that it returns false when nothing usable was read.
 */
#include "DeviceSearch/Network/Probe/ProbeIppAttributes.h"

#include <gtest/gtest.h>

#include <memory>

namespace km {
namespace {

// The object comes from ippNew, so it is freed with ippDelete and not with delete.
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

struct Attribute {
  ipp_tag_t group;
  ipp_tag_t syntax;
  const char* name;
  const char* value;
};

Ipp response(std::initializer_list<Attribute> attributes) {
  Ipp ipp(ippNew());
  // Every value is added as a string with the language left null, and each attribute gives its own
  // syntax tag, so one helper builds text, name, uri and keyword values.
  for (const auto& a : attributes) ippAddString(ipp.get(), a.group, a.syntax, a.name, nullptr, a.value);
  return ipp;
}

constexpr ipp_tag_t P = IPP_TAG_PRINTER;

TEST(ProbeIppAttributes, ReadsThePrinterDescription) {
  const Ipp ipp = response({
      {IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", "utf-8"},
      {P, IPP_TAG_TEXT, "printer-make-and-model", "Kelmot KM-MFP 7700"},
      {P, IPP_TAG_TEXT, "printer-device-id", "MFG:Kelmot;MDL:KM-MFP 7700;SN:S-1;"},
      {P, IPP_TAG_URI, "printer-uuid", "urn:uuid:ABCDEF01-0000-1000-8000-000000000001"},
      {P, IPP_TAG_NAME, "printer-name", "office"},
      {P, IPP_TAG_TEXT, "printer-info", "Second floor"},
      {P, IPP_TAG_URI, "printer-more-info", "http://192.0.2.1/"},
  });
  KMProbeAnswer answer;
  ASSERT_TRUE(ProbeReadPrinterAttributes(*LazyLibrary<CupsLibrary>::open().functions(), ipp.get(), answer));
  // The maker, model and serial number come from the device ID, not from printer-make-and-model.
  EXPECT_EQ(answer.maker, "Kelmot");
  EXPECT_EQ(answer.model, "KM-MFP 7700");
  EXPECT_EQ(answer.serialNumber, "S-1");
  // The uuid comes out in lower case with its "urn:uuid:" prefix removed.
  EXPECT_EQ(answer.uuid, "abcdef01-0000-1000-8000-000000000001");
  EXPECT_EQ(answer.deviceId, "MFG:Kelmot;MDL:KM-MFP 7700;SN:S-1;");
  EXPECT_EQ(answer.name, "office");
  EXPECT_EQ(answer.info, "Second floor");
  EXPECT_EQ(answer.moreInfo, "http://192.0.2.1/");
}

// A make-and-model is taken only as text or text-with-language, only in the printer group, and
// only when it is valid UTF-8. printer-uuid must have uri syntax and printer-name must have name
// syntax. A device ID on its own is enough for a true result.
TEST(ProbeIppAttributes, LeavesOutValuesOfAnotherSyntaxGroupOrEncoding) {
  const struct {
    const char* name;
    Attribute attribute;
    bool read;
    const char* model;
  } cases[] = {
      {"text", {P, IPP_TAG_TEXT, "printer-make-and-model", "K M"}, true, "M"},
      {"text with language", {P, IPP_TAG_TEXTLANG, "printer-make-and-model", "K M"}, true, "M"},
      {"keyword", {P, IPP_TAG_KEYWORD, "printer-make-and-model", "K M"}, false, ""},
      {"operation group", {IPP_TAG_OPERATION, IPP_TAG_TEXT, "printer-make-and-model", "K M"}, false, ""},
      {"not UTF-8", {P, IPP_TAG_TEXT, "printer-make-and-model", "K \xff"}, false, ""},
      {"uuid as text", {P, IPP_TAG_TEXT, "printer-uuid", "urn:uuid:1"}, false, ""},
      {"name as text", {P, IPP_TAG_TEXT, "printer-name", "office"}, false, ""},
      {"device ID alone", {P, IPP_TAG_TEXT, "printer-device-id", "MDL:M;"}, true, "M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ipp ipp = response({c.attribute});
    KMProbeAnswer answer;
    EXPECT_EQ(ProbeReadPrinterAttributes(*LazyLibrary<CupsLibrary>::open().functions(), ipp.get(), answer), c.read);
    EXPECT_EQ(answer.model, c.model);
  }
}

// An ipp_t with no attributes gives false and leaves uuid empty.
TEST(ProbeIppAttributes, AnEmptyResponseIsNotAPrinter) {
  const Ipp ipp(ippNew());
  KMProbeAnswer answer;
  EXPECT_FALSE(ProbeReadPrinterAttributes(*LazyLibrary<CupsLibrary>::open().functions(), ipp.get(), answer));
  EXPECT_EQ(answer.uuid, "");
}

}  // namespace
}  // namespace km
