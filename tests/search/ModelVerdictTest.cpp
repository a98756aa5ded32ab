/*
 * Checks how judgeProbe picks one model from a probe's answers. Among the ways that answered
 * without failure, the first whose model is in the table wins and is marked supported. If none is
 * in the table, the first model named is returned unsupported, and with no table nothing is
 * supported. A model found in a device ID's MDL field counts as that way's model and is preferred
 * over its make-and-model text.
 */
#include "search/ModelVerdict.h"

#include <gtest/gtest.h>

#include "DeviceSearch/Network/Probe/ProbeFields.h"

namespace km::search {
namespace {

// The URI is the way's name plus a fixed documentation address; failure defaults to None, so the
// answer counts as answered.
KMProbeAnswer way(KMProbeWay type, const std::string& model, KMProbeFailure failure = KMProbeFailure::None) {
  KMProbeAnswer answer{type, failure, std::string(KMProbeWayName(type)) + "://192.0.2.10"};
  answer.model = model;
  return answer;
}

// As the probe reads a way that gives a device ID beside its make and model.
KMProbeAnswer wayWithDeviceId(KMProbeWay type, const std::string& deviceId, const std::string& makeAndModel) {
  // The model is left empty, so any model the case expects can only come from the device ID or the
  // make-and-model.
  KMProbeAnswer answer = way(type, "");
  answer.deviceId = deviceId;
  ProbeSetMakerAndModel(answer, deviceId, makeAndModel);
  return answer;
}

TEST(ModelVerdictTest, TheFirstSupportedModelOfTheAnsweredWaysElseTheFirstNamed) {
  using enum KMProbeWay;
  const std::optional<std::vector<std::string>> table{{"KM-MFP 5500", "KM-MFP 7700"}};
  struct Case {
    const char* what;
    std::vector<KMProbeAnswer> answers;
    std::optional<std::vector<std::string>> table;
    ModelVerdict expected;
  };
  // Order within each case is the order of preference: in the second case, IPP's KM-MFP 7700 wins
  // over SNMP's KM-MFP 5500 only because it comes first. In the fourth case, the timed-out IPP way
  // is skipped despite naming a supported model.
  const Case cases[] = {
      {"IPP names an unsupported model, SNMP a supported one",
       {way(Ipp, "KM-Other 1"), way(Escl, ""), way(Snmp, "KM-MFP 5500")}, table, {"KM-MFP 5500", true}},
      {"two supported models: the preferred way's",
       {way(Ipp, "KM-MFP 7700"), way(Snmp, "KM-MFP 5500")}, table, {"KM-MFP 7700", true}},
      {"none supported: the first named, unsupported",
       {way(Ipp, ""), way(Escl, "KM-Other 1"), way(Snmp, "KM-Other 2")}, table, {"KM-Other 1", false}},
      {"a way that failed names nothing",
       {way(Ipp, "KM-MFP 5500", KMProbeFailure::TimedOut), way(Snmp, "KM-Other 1")}, table, {"KM-Other 1", false}},
      {"the model only in the device ID",
       {wayWithDeviceId(Snmp, "MFG:Kelmot;MDL:KM-MFP 5500;SN:X1;", "")}, table, {"KM-MFP 5500", true}},
      {"the device ID's model over the make and model",
       {wayWithDeviceId(Ipp, "MFG:Kelmot;MDL:KM-MFP 5500;", "Kelmot KM-Other 1")}, table, {"KM-MFP 5500", true}},
      {"answers without a model", {way(Ipp, ""), way(Snmp, "")}, table, {"", false}},
      {"no answers", {}, table, {"", false}},
      {"nothing answered", {way(Ipp, "", KMProbeFailure::Refused), way(Snmp, "", KMProbeFailure::SnmpSilent)},
       table, {"", false}},
      {"no model table", {way(Ipp, "KM-MFP 5500")}, std::nullopt, {"KM-MFP 5500", false}},
  };
  // Each case gets a fresh result with the same host; its what text labels any failed expectation.
  for (const Case& c : cases) {
    KMProbeResult result;
    result.host = "192.0.2.10";
    result.answers = c.answers;
    EXPECT_EQ(judgeProbe(result, c.table), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace km::search
