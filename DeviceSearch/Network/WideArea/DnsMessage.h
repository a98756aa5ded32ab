#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

// Reading the answers of unicast DNS (RFC 1035) for DNS-SD (RFC 6763). Everything a server sends is
// untrusted: names, record counts, CNAME chains and TXT sizes are bounded here, before the records
// become services. DNS-SD needs an instance name's label as its octets (a dot or a space inside a
// label is part of the name, §4.3), so names are kept as label lists, never as escaped text.
namespace km::widearea {

enum class RecordType : std::uint16_t { A = 1, Cname = 5, Ptr = 12, Txt = 16, Aaaa = 28, Srv = 33 };

// A domain name as its labels, without the root's empty one.
using DnsName = std::vector<std::string>;

// RFC 1035 §2.3.4: 255 octets on the wire, 63 a label.
inline constexpr std::size_t kMaxNameOctets = 255;
inline constexpr std::size_t kMaxLabelOctets = 63;
// CNAMEs followed from the name asked to its records.
inline constexpr int kMaxCnameChain = 8;
// Records of one answer read; more makes the answer refused.
inline constexpr std::size_t kMaxAnswerRecords = 2048;
// A TXT record's octets: RFC 6763 §6.2 asks for 200 or less and under 1300 at most; the
// device-ID keys fit many times over.
inline constexpr std::size_t kMaxTxtOctets = 2048;

// Presentation text with the final dot; "." and "\" inside a label escaped with "\" (RFC 4343 §2.1)
// and octets outside printable ASCII as "\DDD". The root is ".".
std::string nameText(const DnsName& name);
// The reverse, for names people type: "example.com", "example.com." and "my\.host.example" read as
// their labels. Nothing for an empty label, a label over 63 octets or a name over 255.
std::optional<DnsName> parseName(std::string_view text);
// Equal in ASCII letter case (RFC 4343 §3).
bool sameName(const DnsName& a, const DnsName& b);
// name's labels followed by suffix's.
DnsName joinNames(DnsName name, const DnsName& suffix);

// A query for name and type in class IN, recursion desired, id 0 (the resolver sets its own).
Bytes queryMessage(const DnsName& name, RecordType type);

enum class AnswerError {
  None,
  Malformed,   // cut short, a bad label, a compression pointer forward or into itself, a name too long
  TooMany,     // more records than the answer may hold
  TooLarge,    // a TXT record over kMaxTxtOctets
  CnameChain,  // CNAMEs longer than kMaxCnameChain, or in a loop
};
const char* answerErrorText(AnswerError error);

// The response code of a message's header (RFC 1035 §4.1.1), or nothing when it has no header.
std::optional<int> responseCode(std::span<const std::uint8_t> message);

struct PtrAnswer {
  AnswerError error = AnswerError::None;
  std::vector<DnsName> targets;  // at most the limit asked, in the answer's order, without repeats
};
// The PTR records of name, following CNAMEs; past limit the answer is TooMany with the first limit.
PtrAnswer readPtrAnswer(std::span<const std::uint8_t> message, const DnsName& name, std::size_t limit);

struct SrvTarget {
  DnsName host;
  std::uint16_t port = 0;
};
struct SrvAnswer {
  AnswerError error = AnswerError::None;
  std::optional<SrvTarget> target;  // the lowest priority's heaviest; none for "." (RFC 2782: no service)
};
SrvAnswer readSrvAnswer(std::span<const std::uint8_t> message, const DnsName& name);

struct TxtAnswer {
  AnswerError error = AnswerError::None;
  std::optional<Bytes> txt;  // the first TXT record's data in wire form (RFC 6763 §6.1)
};
TxtAnswer readTxtAnswer(std::span<const std::uint8_t> message, const DnsName& name);

struct AddressAnswer {
  AnswerError error = AnswerError::None;
  std::vector<std::string> addresses;  // numeric, at most limit, without repeats
};
// The A (type A) or AAAA (type Aaaa) records of name.
AddressAnswer readAddressAnswer(std::span<const std::uint8_t> message, const DnsName& name, RecordType type,
                                std::size_t limit);

}  // namespace km::widearea
