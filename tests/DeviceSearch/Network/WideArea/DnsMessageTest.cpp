// The readers of DNS answers against well-formed and hostile messages: every bound they claim.
#include "DeviceSearch/Network/WideArea/DnsMessage.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>

#include "DnsBuilder.h"

namespace km::widearea {
namespace {

using namespace test;

// The service type most cases ask for; its wire name in the question is what pointer(12) refers
// to.
const DnsName kType = {"_ipp", "_tcp", "example", "com"};

// "Office._ipp._tcp.example.com." written as a label and a pointer to the question's name.
Bytes instance(const std::string& label) {
  // The result is one label followed by a pointer to the question's name, so a reader must follow
  // the pointer to get five labels.
  Bytes out{static_cast<std::uint8_t>(label.size())};
  out.insert(out.end(), label.begin(), label.end());
  const Bytes rest = pointer(12);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// count PTR records, each owned by the question's name, with targets P0, P1 and so on.
Bytes ptrAnswer(int count) {
  Bytes message = response(kType, RecordType::Ptr, static_cast<std::uint16_t>(count));
  for (int i = 0; i < count; ++i) record(message, pointer(12), RecordType::Ptr, instance("P" + std::to_string(i)));
  return message;
}

struct PtrCase {
  const char* what;
  std::function<Bytes()> message;
  std::size_t limit;
  AnswerError error;
  std::vector<std::string> instances;  // the targets' first labels
};

// gtest prints the case's description instead of its bytes.
void PrintTo(const PtrCase& c, std::ostream* out) { *out << c.what; }

class PtrAnswers : public ::testing::TestWithParam<PtrCase> {};

// Every target must be its instance label followed by the four labels of kType; the first labels
// are compared in order.
TEST_P(PtrAnswers, ReadWithinBounds) {
  const PtrCase& c = GetParam();
  const Bytes message = c.message();
  const PtrAnswer answer = readPtrAnswer(message, kType, c.limit);
  EXPECT_EQ(answer.error, c.error) << answerErrorText(answer.error);
  std::vector<std::string> instances;
  for (const DnsName& target : answer.targets) {
    ASSERT_EQ(target.size(), 5u);
    EXPECT_TRUE(sameName(DnsName(target.begin() + 1, target.end()), kType));
    instances.push_back(target.front());
  }
  EXPECT_EQ(instances, c.instances);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, PtrAnswers,
    ::testing::Values(
        PtrCase{"two, compressed", [] { return ptrAnswer(2); }, 10, AnswerError::None, {"P0", "P1"}},
        PtrCase{"a dot and a space inside the label",
                [] {
                  Bytes m = response(kType, RecordType::Ptr, 1);
                  record(m, pointer(12), RecordType::Ptr, instance("Floor 2. Printer"));
                  return m;
                },
                10, AnswerError::None, {"Floor 2. Printer"}},
        PtrCase{"the same target twice counts once",
                [] {
                  Bytes m = response(kType, RecordType::Ptr, 2);
                  record(m, pointer(12), RecordType::Ptr, instance("A"));
                  // Names compare without regard to case, so "a" repeats "A" and only the first is
                  // kept.
                  record(m, pointer(12), RecordType::Ptr, instance("a"));
                  return m;
                },
                10, AnswerError::None, {"A"}},
        PtrCase{"more than the limit", [] { return ptrAnswer(5); }, 3, AnswerError::TooMany, {"P0", "P1", "P2"}},
        PtrCase{"a count beyond any answer",
                [] {
                  // Octets 6 and 7 hold the answer count, written by response() after the id, the
                  // flags and the question count; 0xFFFF claims more records than the message
                  // holds.
                  Bytes m = ptrAnswer(1);
                  m[6] = 0xFF;
                  m[7] = 0xFF;
                  return m;
                },
                10, AnswerError::TooMany, {}},
        PtrCase{"cut in the header", [] { return Bytes{0, 0, 0x81, 0x80, 0, 1}; }, 10, AnswerError::Malformed, {}},
        PtrCase{"cut in a record",
                [] {
                  // Dropping 3 octets cuts into the second record's data.
                  Bytes m = ptrAnswer(2);
                  m.resize(m.size() - 3);
                  return m;
                },
                10, AnswerError::Malformed, {}},
        PtrCase{"data length past the end",
                [] {
                  Bytes m = ptrAnswer(1);
                  // The data is "P0" as a label (3 octets) and a pointer (2 octets), so the
                  // length's low octet sits 6 from the end and its high octet 7; 0x40 makes the
                  // length 0x4005, far past the end.
                  m[m.size() - 7] = 0x40;  // the record's data length, high octet (its data: "P0" and a pointer)
                  return m;
                },
                10, AnswerError::Malformed, {}},
        PtrCase{"a pointer to itself",
                [] {
                  Bytes m = response(kType, RecordType::Ptr, 1);
                  // owner is where the record starts, so its owner name points at itself.
                  const std::size_t owner = m.size();
                  record(m, pointer(owner), RecordType::Ptr, instance("P"));
                  return m;
                },
                10, AnswerError::Malformed, {}},
        PtrCase{"a loop of two pointers",
                [] {
                  Bytes m = response(kType, RecordType::Ptr, 1);
                  // A record's owner pointer (2), type (2), class (2), TTL (4) and data length (2)
                  // take 12 octets, so its data starts at at + 12.
                  const std::size_t at = m.size();
                  // The data's name points to the owner, whose pointer points forward to the data.
                  record(m, pointer(at + 12), RecordType::Ptr, pointer(at));
                  return m;
                },
                10, AnswerError::Malformed, {}},
        PtrCase{"a name over 255 octets through pointers",
                [] {
                  Bytes m = response(kType, RecordType::Ptr, 1);
                  // Questions of a label of 60 octets and a pointer to the question before: the
                  // fourth names 266 octets.
                  std::size_t previous = 12;
                  // Each extra question adds a 60-octet label and a pointer to the question before
                  // it, 61 octets apiece, on top of the question's name.
                  for (int i = 0; i < 4; ++i) {
                    const std::size_t at = m.size();
                    m.push_back(60);
                    m.insert(m.end(), 60, 'x');
                    const Bytes back = pointer(previous);
                    m.insert(m.end(), back.begin(), back.end());
                    // Type 12 and class 1, the same pair the query test below writes for a PTR
                    // question.
                    m.insert(m.end(), {0, 12, 0, 1});
                    previous = at;
                  }
                  // Octet 5 is the low octet of the question count: the first question and these
                  // four make 5.
                  m[5] = 5;
                  // The record's data points at the last question, the name that chains back
                  // through all four.
                  record(m, pointer(12), RecordType::Ptr, pointer(previous));
                  return m;
                },
                10, AnswerError::Malformed, {}},
        PtrCase{"an extended label type",
                [] {
                  Bytes m = response(kType, RecordType::Ptr, 1);
                  // 0x41 has the top bits 01, so it is neither a label length (00) nor a pointer
                  // (11) as RFC 1035 lays them out.
                  record(m, pointer(12), RecordType::Ptr, Bytes{0x41, 0x00});
                  return m;
                },
                10, AnswerError::Malformed, {}},
        PtrCase{"records of another name only",
                [] {
                  Bytes m = response(kType, RecordType::Ptr, 1);
                  // Only the owner differs from the question (_ipps for _ipp), so the record is
                  // skipped without an error.
                  record(m, wire({"_ipps", "_tcp", "example", "com"}), RecordType::Ptr, instance("Other"));
                  return m;
                },
                10, AnswerError::None, {}}),
    [](const auto& info) {
      // Parameter names may hold only letters, digits and underscores, so every other character of
      // the description becomes '_'.
      std::string name = info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// Through a CNAME (RFC 1034 §3.6.2) to the records of its target; a loop or a long chain is refused.
TEST(DnsAnswers, CnameChainsFollowedWithinBounds) {
  // Builds links CNAMEs from kType through alias0, alias1 and so on. Without loop, the last alias
  // owns one PTR, hence links + 1 answers; with loop, the last CNAME points back to kType.
  const auto chain = [](int links, bool loop) {
    Bytes m = response(kType, RecordType::Ptr, static_cast<std::uint16_t>(links + (loop ? 0 : 1)));
    DnsName owner = kType;
    for (int i = 0; i < links; ++i) {
      const DnsName next = (loop && i == links - 1) ? kType : DnsName{"alias" + std::to_string(i), "example", "com"};
      record(m, wire(owner), RecordType::Cname, wire(next));
      owner = next;
    }
    if (!loop) record(m, wire(owner), RecordType::Ptr, wire(joinNames({"Office"}, kType)));
    return m;
  };
  EXPECT_EQ(readPtrAnswer(chain(3, false), kType, 10).targets.size(), 1u);
  // Exactly kMaxCnameChain links are followed; one more is refused.
  EXPECT_EQ(readPtrAnswer(chain(kMaxCnameChain, false), kType, 10).error, AnswerError::None);
  EXPECT_EQ(readPtrAnswer(chain(kMaxCnameChain + 1, false), kType, 10).error, AnswerError::CnameChain);
  // kType to alias0 and back to kType: a loop.
  EXPECT_EQ(readPtrAnswer(chain(2, true), kType, 10).error, AnswerError::CnameChain);
}

TEST(DnsAnswers, SrvTakesTheLowestPriorityAndNoServiceForTheRoot) {
  const DnsName name = joinNames({"Office"}, kType);
  // Three SRV records follow, one with priority 20 and two with priority 10.
  Bytes m = response(name, RecordType::Srv, 3);
  record(m, pointer(12), RecordType::Srv, srvData(20, 0, 9100, {"backup", "example", "com"}));
  record(m, pointer(12), RecordType::Srv, srvData(10, 5, 631, {"light", "example", "com"}));
  record(m, pointer(12), RecordType::Srv, srvData(10, 50, 632, {"heavy", "example", "com"}));
  // Priority 10 beats 20, and between the two at 10 the one of weight 50 is expected over the one
  // of weight 5.
  const SrvAnswer answer = readSrvAnswer(m, name);
  ASSERT_TRUE(answer.target);
  EXPECT_EQ(nameText(answer.target->host), "heavy.example.com.");
  EXPECT_EQ(answer.target->port, 632);

  Bytes none = response(name, RecordType::Srv, 1);
  // An SRV target of the root name means no service, so no target is returned.
  record(none, pointer(12), RecordType::Srv, srvData(0, 0, 0, {}));
  EXPECT_FALSE(readSrvAnswer(none, name).target);

  Bytes cut = response(name, RecordType::Srv, 1);
  // 3 octets cannot hold even the priority, weight and port, which take 6 before the target.
  record(cut, pointer(12), RecordType::Srv, Bytes{0, 1, 0});
  EXPECT_EQ(readSrvAnswer(cut, name).error, AnswerError::Malformed);
}

TEST(DnsAnswers, TxtIsTheRecordsWireFormWithinItsBound) {
  const DnsName name = joinNames({"Office"}, kType);
  // Each string is a length octet followed by its text.
  const Bytes data = txtData({"usb_MFG=Kelmot", "usb_MDL=KM-MFP 7700"});
  Bytes m = response(name, RecordType::Txt, 1);
  record(m, pointer(12), RecordType::Txt, data);
  EXPECT_EQ(readTxtAnswer(m, name).txt, data);

  Bytes large = response(name, RecordType::Txt, 1);
  // 9 strings of 250 octets take 9 × 251 = 2259 octets; the answer is refused as TooLarge and txt
  // stays empty.
  record(large, pointer(12), RecordType::Txt, txtData(std::vector<std::string>(9, std::string(250, 'k'))));
  const TxtAnswer refused = readTxtAnswer(large, name);
  EXPECT_EQ(refused.error, AnswerError::TooLarge);
  EXPECT_FALSE(refused.txt);
}

TEST(DnsAnswers, AddressesOfTheirLengthOnly) {
  const DnsName host = {"printer", "example", "com"};
  Bytes m = response(host, RecordType::Aaaa, 2);
  // 16 octets with fd first and 10 last, written as fd00::10.
  Bytes v6(16, 0);
  v6[0] = 0xfd;
  v6[15] = 0x10;
  record(m, pointer(12), RecordType::Aaaa, v6);
  // The same address twice is returned once.
  record(m, pointer(12), RecordType::Aaaa, v6);
  EXPECT_EQ(readAddressAnswer(m, host, RecordType::Aaaa, 16).addresses, std::vector<std::string>{"fd00::10"});

  Bytes wrong = response(host, RecordType::A, 1);
  // An A record's data of 3 octets is not an address's length, so the answer is Malformed.
  record(wrong, pointer(12), RecordType::A, Bytes{192, 0, 2});
  EXPECT_EQ(readAddressAnswer(wrong, host, RecordType::A, 16).error, AnswerError::Malformed);

  Bytes many = response(host, RecordType::A, 20);
  // 20 addresses against a limit of 16: 16 are kept and the error is TooMany.
  for (std::uint8_t i = 0; i < 20; ++i) record(many, pointer(12), RecordType::A, Bytes{192, 0, 2, i});
  const AddressAnswer bounded = readAddressAnswer(many, host, RecordType::A, 16);
  EXPECT_EQ(bounded.error, AnswerError::TooMany);
  EXPECT_EQ(bounded.addresses.size(), 16u);
}

TEST(DnsNames, TextAndLabels) {
  struct Row {
    std::string text;
    std::optional<DnsName> labels;
    const char* canonical;
  };
  // A backslash escapes a dot inside a label, and \DDD is a decimal octet, so \032 is a space; the
  // canonical text escapes a tab as \009 but not a space. An empty label, an empty name, \300
  // (over 255) and a 64-octet label are refused.
  const Row rows[] = {
      {"example.com", DnsName{"example", "com"}, "example.com."},
      {"Example.COM.", DnsName{"Example", "COM"}, "Example.COM."},
      {"my\\.printer.example", DnsName{"my.printer", "example"}, "my\\.printer.example."},
      {"a\\032b.example", DnsName{"a b", "example"}, "a b.example."},
      {"tab\\009.example", DnsName{"tab\t", "example"}, "tab\\009.example."},
      {"a..b", std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
      {"\\300.example", std::nullopt, nullptr},
      {std::string(64, 'x') + ".example", std::nullopt, nullptr},
  };
  for (const Row& row : rows) {
    const auto name = parseName(row.text);
    EXPECT_EQ(name, row.labels) << row.text;
    if (name) EXPECT_EQ(nameText(*name), row.canonical) << row.text;
  }
  std::string tooLong;
  // Five labels of 60 take 5 × 61 + 1 = 306 octets in wire form, over 255.
  for (int i = 0; i < 5; ++i) tooLong += std::string(60, 'y') + ".";
  EXPECT_FALSE(parseName(tooLong));
  // Comparison ignores case but needs the same number of labels.
  EXPECT_TRUE(sameName({"Example", "COM"}, {"example", "com"}));
  EXPECT_FALSE(sameName({"example"}, {"example", "com"}));
}

TEST(DnsQueries, QuestionInWireForm) {
  const Bytes query = queryMessage({"b", "_dns-sd", "_udp", "example"}, RecordType::Ptr);
  // Id 0, flags 0x0100 (recursion desired), one question and no other records, then the name in
  // wire form, type 12 and class 1.
  const Bytes expected = {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'b', 7, '_', 'd', 'n', 's', '-', 's', 'd', 4, '_',
                          'u', 'd', 'p', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 12, 0, 1};
  EXPECT_EQ(query, expected);
}

}  // namespace
}  // namespace km::widearea
