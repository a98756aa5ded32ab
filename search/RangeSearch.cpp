/*
 * Sweeps a list of addresses and probes each one that answers. Every sweep reply, probe result and
 * the sweep's end reach the caller as RangeNews through one deliver callback.
 */
#include "search/RangeSearch.h"

#include "platform/Settings.h"

namespace km::search {
namespace {

constexpr std::int64_t kMaxRangeRate = 10000;

}  // namespace

KMSweepOptions rangeSweepOptions(const Bundle& bundle) {
  KMSweepOptions sweep;
  const auto rate = setting(kSearchRangeRateSettingKey, bundle, kSystemSettingsPath);
  // A missing, non-integer or out-of-range rate keeps the sweep's default: 0 or 20000 leave
  // packetsPerSecond as it is.
  if (const auto packets = rate ? rate->integer() : std::nullopt; packets && *packets > 0 && *packets <= kMaxRangeRate) {
    sweep.packetsPerSecond = static_cast<int>(*packets);
  }
  return sweep;
}

void searchRange(const std::vector<std::string>& addresses, const AddressProbe& probe, KMSweepOptions sweep,
                 const BackgroundQuery<RangeNews>::Deliver& deliver, const StopToken& stop) {
  ProbeQueue probes(probe, [&](KMProbeResult result) { deliver(RangeNews{{}, std::move(result)}); }, stop);
  sweep.cancel = &stop;
  const KMSweepSummary summary = KMSweepAddresses(addresses, sweep, [&](const KMSweepReply& reply) {
    deliver(RangeNews{reply, {}});
    // The reply is delivered before its address is queued, so its news comes ahead of the probe's.
    if (reply.answered()) probes.add(reply.address);
  });
  // The end of the sweep is told before probes.finish, so probe results can still follow it.
  deliver(RangeNews{{}, {}, true, summary.complete});
  probes.finish();
}

}  // namespace km::search
