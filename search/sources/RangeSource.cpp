/*
 * Sweeps the configured address ranges, probes the hosts that answer, and reports each answering
 * way as a Range finding and each range's progress as status. The constructor keeps only the
 * ranges that parse. start merges every range into one ordered list of distinct addresses and runs
 * searchRange on a background query, whose news arrives in heard. In heard, the sweep raises each
 * range's present count, and answering addresses wait in probing_ until their probe result comes
 * back. tellState shows waiting until both the sweep and the probes are over, then each range's
 * count. ended records in the remembered file whether any device in each range answered.
 */
#include "search/sources/RangeSource.h"

#include <arpa/inet.h>

#include <unordered_set>

#include "search/Addresses.h"
#include "search/ModelVerdict.h"
#include "search/sources/AddressSource.h"

namespace km::search {
namespace {

std::optional<std::uint32_t> ipv4(const std::string& text) {
  in_addr parsed{};
  // Only dotted IPv4 text parses, so IPv6 addresses and names give nullopt and belong to no range.
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
  // Host byte order lets addresses compare as numbers against a range's first and last.
  return ntohl(parsed.s_addr);
}

}  // namespace

RangeSource::RangeSource(std::vector<std::string> ranges, AddressProbe probe,
                         std::optional<std::vector<std::string>> supportedModels,
                         std::optional<std::filesystem::path> remembered, KMSweepOptions sweep)
    : probe_(std::move(probe)),
      supportedModels_(std::move(supportedModels)),
      rememberedFile_(std::move(remembered)),
      sweep_(sweep) {
  for (auto& text : ranges) {
    const KMRangeParse parse = KMParseAddressRange(text);
    // Text that does not parse is dropped, so it takes no part in status or counting.
    if (parse.ok()) ranges_.push_back({std::move(text), parse.range});
  }
}

void RangeSource::start(SourceSink& sink, const StopToken& stop) {
  sink_ = &sink;
  stop_ = &stop;
  tellState();
  // Each address once, however many ranges hold it, in the order the ranges give them.
  std::vector<std::string> addresses;
  std::unordered_set<std::string> known;
  for (const auto& range : ranges_) {
    for (auto& address : range.addresses.addresses()) {
      if (known.insert(address).second) addresses.push_back(std::move(address));
    }
  }
  // The query captures copies of the addresses, probe and sweep options rather than this.
  running_.emplace(
      [addresses = std::move(addresses), probe = probe_, sweep = sweep_](
          const BackgroundQuery<RangeNews>::Deliver& deliver, const StopToken& stop) {
        searchRange(addresses, probe, sweep, deliver, stop);
      },
      [this](RangeNews news) { heard(news); }, [this] { ended(); }, stop);
}

void RangeSource::stop() {
  if (running_) running_->close();
}

template <typename Each>
void RangeSource::eachRangeOf(const std::string& address, Each each) {
  const auto number = ipv4(address);
  if (!number) return;
  // Every range that contains the address is visited, so an address in two ranges counts in both.
  for (auto& range : ranges_) {
    // Both bounds are inclusive.
    if (*number >= range.addresses.first && *number <= range.addresses.last) each(range);
  }
}

void RangeSource::heard(const RangeNews& news) {
  // complete_ is kept from the sweep's end because ended counts remembered ranges only when it is
  // set.
  if (news.sweepEnded) {
    sweeping_ = false;
    complete_ = news.complete;
  }
  if (news.swept) {
    // An address that answered is told at its first answer; one that only refused, at the end of
    // its wait: each once.
    eachRangeOf(news.swept->address, [](Range& range) { ++range.present; });
    // An answering address waits in probing_ until its probe result, which keeps the status at
    // waiting.
    if (news.swept->answered()) probing_.insert(news.swept->address);
  }
  if (news.probed) {
    const KMProbeResult& result = *news.probed;
    // A result for a host that is not in probing_ is still reported.
    if (const auto at = probing_.find(result.host); at != probing_.end()) probing_.erase(at);
    if (result.answered()) eachRangeOf(result.host, [](Range& range) { range.deviceAnswered = true; });
    const std::string model = judgeProbe(result, supportedModels_).model;
    for (const auto& answer : result.answers) {
      if (!answer.answered()) continue;
      Finding finding = probedFinding(result, answer, model);
      // The finding is built as the address source builds its own, then relabelled as this
      // source's.
      finding.source = SourceKind::Range;
      sink_->found(std::move(finding));
    }
  }
  // Status is told again after every piece of news.
  tellState();
}

void RangeSource::ended() {
  // As the address source counts its remembered devices: only a search that heard every address out.
  if (rememberedFile_ && complete_ && !stop_->cancelled()) {
    std::vector<std::string> answered;
    std::vector<std::string> silent;
    // A range counts as answered if any device in it answered, and its text is what goes into the
    // file.
    for (const auto& range : ranges_) (range.deviceAnswered ? answered : silent).push_back(range.text);
    countAnswers(answered, silent, *rememberedFile_);
  }
  sink_->done();
}

void RangeSource::tellState() {
  std::vector<SourceProblem> problems;
  // While the sweep runs or any probe is outstanding, one waiting problem names every range.
  if (sweeping_ || !probing_.empty()) {
    std::string texts;
    for (const auto& range : ranges_) texts += (texts.empty() ? "" : ", ") + range.text;
    problems.push_back({SourceProblemKind::RangeWaiting, texts, ""});
  } else {
    for (const auto& range : ranges_) {
      // Each range shows its present addresses over its size, so 3 present out of 254 gives
      // "3/254".
      problems.push_back({SourceProblemKind::RangeSwept, range.text,
                          std::to_string(range.present) + "/" + std::to_string(range.addresses.size())});
    }
  }
  sink_->status(std::move(problems), {});
}

}  // namespace km::search
