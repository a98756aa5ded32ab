// The browse against a hostile DNS server of the test's own on loopback: floods, loops, oversize
// records, errors and silence each end within their bounds, told as the domain's problem.
#include "DeviceSearch/Network/WideArea/WideAreaBrowse.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "HostileDnsServer.h"
#include "TempDir.h"

namespace km::widearea {
namespace {

using namespace test;

// The service type every browse here asks for, as labels.
const DnsName kIpp = {"_ipp", "_tcp"};

// PTR data naming "label._ipp._tcp.<domain>" in wire form.
Bytes instanceData(const std::string& label, const DnsName& domain) { return wire(joinNames({label}, joinNames(kIpp, domain))); }

// The zone of the hostile server, by domain: what its _ipp._tcp PTR question gets.
std::optional<Bytes> hostileAnswer(const DnsName& name, RecordType type) {
  // The name is dotted with a final dot, as the comparisons below show.
  const std::string text = nameText(name);
  const auto is = [&](const char* suffix) { return text.ends_with(suffix); };
  // No answer makes the server drop the question, so the browse hears nothing back.
  if (is("silent.test.")) return std::nullopt;
  // Response code 2, SERVFAIL.
  if (is("fail.test.")) return response(name, type, 0, 2);
  // 1100 PTR records cannot fit in 512 octets, so the server sends UDP cut with TC and the answer
  // comes over TCP.
  if (type == RecordType::Ptr && text == "_ipp._tcp.flood.test.") {
    Bytes m = response(name, type, 1100);
    for (int i = 0; i < 1100; ++i) {
      // The length octet counts "s" and the digits: for i = 42 it is 3, then "s42", then a pointer
      // to the question's name.
      Bytes data{static_cast<std::uint8_t>(std::to_string(i).size() + 1)};
      const std::string label = "s" + std::to_string(i);
      data.insert(data.end(), label.begin(), label.end());
      // Offset 12 is where the question's name starts, right after the 12-octet header.
      const Bytes rest = pointer(12);
      data.insert(data.end(), rest.begin(), rest.end());
      record(m, pointer(12), type, data);
    }
    return m;
  }
  if (type == RecordType::Ptr && text == "_ipp._tcp.loop.test.") {
    // at is where the record starts; a 2-octet owner pointer plus type, class, TTL and length (10
    // octets) put the data at at + 12, so the pointer names its own offset.
    Bytes m = response(name, type, 1);
    const std::size_t at = m.size();
    record(m, pointer(12), type, pointer(at + 12));  // the data's name points to itself
    return m;
  }
  if (type == RecordType::Ptr && text == "_ipp._tcp.cname.test.") {
    // The PTR question is answered by a CNAME to alias.cname.test., whose CNAME points back at the
    // question: a cycle.
    Bytes m = response(name, type, 2);
    record(m, pointer(12), RecordType::Cname, wire({"alias", "cname", "test"}));
    record(m, wire({"alias", "cname", "test"}), RecordType::Cname, pointer(12));
    return m;
  }
  if (type == RecordType::Ptr && (text == "_ipp._tcp.big.test." || text == "_ipp._tcp.good.test.")) {
    Bytes m = response(name, type, 1);
    // Dropping "_ipp" and "_tcp" leaves the domain, so the instance is Printer in the asked
    // domain.
    record(m, pointer(12), type, instanceData("Printer", DnsName(name.begin() + 2, name.end())));
    return m;
  }
  if (type == RecordType::Ptr && text == "b._dns-sd._udp.many.test.") {
    // 20 browse domains d0 to d19, more than the browse keeps.
    Bytes m = response(name, type, 20);
    for (int i = 0; i < 20; ++i) record(m, pointer(12), type, wire({"d" + std::to_string(i), "many", "test"}));
    return m;
  }
  // SRV questions like Printer._ipp._tcp.good.test. have five labels; dropping three leaves the
  // domain, so the target is host.<domain> on port 631.
  if (type == RecordType::Srv && name.size() == 5) {
    Bytes m = response(name, type, 1);
    record(m, pointer(12), type, srvData(0, 0, 631, joinNames({"host"}, DnsName(name.begin() + 3, name.end()))));
    return m;
  }
  if (type == RecordType::Txt && name.size() == 5) {
    Bytes m = response(name, type, 1);
    const bool big = text.ends_with("big.test.");
    // Ten 250-octet strings make TXT data of over 2500 octets, the oversize record for big.test.
    record(m, pointer(12), type,
           big ? txtData(std::vector<std::string>(10, std::string(250, 'k'))) : txtData({"usb_MDL=KM-MFP 7700"}));
    return m;
  }
  // Every host.<domain> resolves to the same address.
  if (type == RecordType::A && name.front() == "host") {
    Bytes m = response(name, type, 1);
    record(m, pointer(12), type, Bytes{192, 0, 2, 10});
    return m;
  }
  // Anything else gets response code 3, NXDOMAIN, which is how gone.test. ends up Missing.
  return response(name, type, 0, 3);
}

// Members are built in order: dir_, then resolvConf_ in it, then the server, whose thread starts
// in its constructor.
class WideAreaBrowse : public ::testing::Test {
 protected:
  WideAreaListing browse(const std::vector<std::string>& domains, const StopToken* stop = nullptr,
                         std::chrono::milliseconds deadline = kWideAreaDeadline) {
    WideAreaRequest request;
    request.resolver = readResolverConfig(resolvConf_);
    request.port = server_.port();
    request.deadline = deadline;
    request.types = {"_ipp._tcp."};
    for (const std::string& domain : domains) request.domains.push_back({domain, "test"});
    return browseWideArea(request, [&](const WideAreaService& service) { found_.push_back(service); }, stop);
  }

  // A later problem for the same domain replaces an earlier one.
  static std::map<std::string, DomainProblem> byDomain(const WideAreaListing& listing) {
    std::map<std::string, DomainProblem> problems;
    for (const DomainProblem& problem : listing.problems) problems[problem.domain] = problem;
    return problems;
  }

  TempDir dir_;
  // Reading this through readResolverConfig gives the single server 127.0.0.1.
  std::filesystem::path resolvConf_ = [this] {
    const auto path = dir_.path() / "resolv.conf";
    std::ofstream(path) << "nameserver 127.0.0.1\n";
    return path;
  }();
  HostileDnsServer server_{hostileAnswer};
  std::vector<WideAreaService> found_;
};

// Each domain's trouble is reported for that domain alone, while good.test. and big.test. still
// yield their services.
TEST_F(WideAreaBrowse, EachDomainsTroubleNamedWhileTheOthersAreBrowsed) {
  const WideAreaListing listing =
      browse({"good.test", "loop.test", "cname.test", "big.test", "fail.test", "silent.test", "gone.test"});
  const auto problems = byDomain(listing);
  struct Row {
    const char* domain;
    DomainTrouble trouble;
    const char* detail;
  };
  const Row rows[] = {
      {"loop.test.", DomainTrouble::LeftOut, "_ipp._tcp.loop.test.: malformed answer"},
      {"cname.test.", DomainTrouble::LeftOut, "_ipp._tcp.cname.test.: CNAME chain too long"},
      {"big.test.", DomainTrouble::LeftOut, "Printer._ipp._tcp.big.test.: record too large"},
      {"fail.test.", DomainTrouble::Failed, "127.0.0.1: SERVFAIL for b._dns-sd._udp.fail.test."},
      {"silent.test.", DomainTrouble::NoAnswer, "127.0.0.1"},
      {"gone.test.", DomainTrouble::Missing, "127.0.0.1: NXDOMAIN"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(problems.contains(row.domain)) << row.domain;
    EXPECT_EQ(problems.at(row.domain).trouble, row.trouble) << row.domain;
    EXPECT_EQ(problems.at(row.domain).detail, row.detail) << row.domain;
  }
  // The good domain gives no problem at all.
  EXPECT_FALSE(problems.contains("good.test."));
  // The oversize TXT leaves its service without one; the good one comes with its own.
  ASSERT_EQ(listing.services.size(), 2u);
  // The callback is called once for each listed service.
  EXPECT_EQ(found_.size(), 2u);
  for (const WideAreaService& service : listing.services) {
    EXPECT_EQ(service.name, "Printer");
    EXPECT_EQ(service.host, "host." + service.domain);
    EXPECT_EQ(service.port, 631);
    EXPECT_EQ(service.addresses, std::vector<std::string>{"192.0.2.10"});
    // Only big.test.'s service comes without TXT, its record having been too large.
    EXPECT_EQ(service.txt.empty(), service.domain == "big.test.") << service.domain;
  }
}

// 1100 services in one answer, which comes over TCP: the first 1000 are resolved, the rest told.
TEST_F(WideAreaBrowse, AFloodOfServicesIsCut) {
  // The 100 services past the cap are not resolved and come back as one LeftOut problem.
  const WideAreaListing listing = browse({"flood.test"});
  EXPECT_EQ(listing.services.size(), kMaxServicesPerDomain);
  ASSERT_EQ(listing.problems.size(), 1u);
  EXPECT_EQ(listing.problems[0].trouble, DomainTrouble::LeftOut);
  EXPECT_EQ(listing.problems[0].detail, "more than 1000 services");
}

// many.test. offers 20 domains, more than kMaxDomains (16).
TEST_F(WideAreaBrowse, BrowseDomainsAreBounded) {
  const WideAreaListing listing = browse({"many.test"});
  EXPECT_EQ(listing.domains.size(), kMaxDomains);
  // A found domain carries as its origin the browse query that named it.
  EXPECT_EQ(listing.domains[1], (BrowseDomain{"d0.many.test.", "b._dns-sd._udp.many.test."}));
  ASSERT_FALSE(listing.problems.empty());
  EXPECT_EQ(listing.problems[0].detail, "more than 16 domains");
}

// A stop ends the waits on a silent server at once, long before the deadline, and tells nothing
// about the servers: they were not heard out.
TEST_F(WideAreaBrowse, StopEndsTheWaits) {
  // The stopper waits until the server has seen a question, so the cancel lands while the browse
  // is waiting on silence.
  StopToken stop;
  std::thread stopper([&] {
    while (server_.questions() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.cancel();
  });
  // With a ten-minute deadline, only the stop can end this call within the test's time.
  const WideAreaListing listing = browse({"silent.test"}, &stop, std::chrono::minutes(10));
  stopper.join();
  EXPECT_TRUE(listing.stopped);
  EXPECT_TRUE(listing.problems.empty());
}

}  // namespace
}  // namespace km::widearea
