/*
 * Tests ProbeSetMakerAndModel, which fills an answer's maker, model and serial number from a
 * device ID string and otherwise splits a make-and-model text. The table covers long and short
 * keys (MFG/MANUFACTURER, MDL/MODEL, SN/SERN), a blank MDL giving way to a make-and-model text
 * whose spaces are trimmed, a one-word text becoming the model alone, and a serial number that is
 * already set being kept.
 */
#include "DeviceSearch/Network/Probe/ProbeFields.h"

#include <gtest/gtest.h>

namespace km {
namespace {

TEST(ProbeFields, MakerAndModelFromTheDeviceIdElseFromMakeAndModel) {
  const struct {
    const char* deviceId;
    const char* makeAndModel;
    const char* maker;
    const char* model;
    const char* serial;
  } cases[] = {
      {"MFG:Kelmot;MDL:KM-MFP 7700;SN:S-1;", "Other Thing", "Kelmot", "KM-MFP 7700", "S-1"},
      {"MANUFACTURER:Kelmot;MODEL:KM-Print 450;SERN:S-2;", "", "Kelmot", "KM-Print 450", "S-2"},
      {"MDL:KM-Print 450;", "", "", "KM-Print 450", ""},
      {"MFG:Kelmot;CMD:PWG;", "Kelmot KM-MFP 5500", "Kelmot", "KM-MFP 5500", ""},
      {"MFG:Kelmot;MDL: ;", "  Kelmot   KM-Scan 3200 ", "Kelmot", "KM-Scan 3200", ""},
      {"", "Kelmot KM-Color 1500", "Kelmot", "KM-Color 1500", ""},
      {"", "Printer", "", "Printer", ""},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.deviceId) + " | " + c.makeAndModel);
    KMProbeAnswer answer;
    ProbeSetMakerAndModel(answer, c.deviceId, c.makeAndModel);
    EXPECT_EQ(answer.maker, c.maker);
    EXPECT_EQ(answer.model, c.model);
    EXPECT_EQ(answer.serialNumber, c.serial);
  }
}

// A serial number that is already filled is never overwritten by the device ID's SN.
TEST(ProbeFields, KeepsASerialNumberAlreadyRead) {
  KMProbeAnswer answer;
  answer.serialNumber = "FROM-MIB";
  ProbeSetMakerAndModel(answer, "MFG:K;MDL:M;SN:FROM-ID;", "");
  EXPECT_EQ(answer.serialNumber, "FROM-MIB");
}

}  // namespace
}  // namespace km
