/*
 * Turns unicast DNS messages into bounded answers for DNS-SD, and builds the queries that ask for
 * them. readRecords walks the header and skips the questions. It then collects the answer
 * section's class IN records and follows CNAMEs from the name asked until records of the wanted
 * type turn up. The read*Answer functions then decode those records' data. readName is the one
 * place names are read, both owners and names inside record data, and it enforces the length
 * limits and the rule that compression pointers only go backward. nameText and parseName convert
 * between label lists and presentation text.
 */
#include "DeviceSearch/Network/WideArea/DnsMessage.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace km::widearea {
namespace {

constexpr std::size_t kHeaderOctets = 12;
constexpr std::uint16_t kClassIn = 1;

// Reads a big-endian 16-bit value at at; every caller has already checked that at + 1 lies inside
// the message.
std::uint16_t get16(std::span<const std::uint8_t> message, std::size_t at) {
  return static_cast<std::uint16_t>(message[at] << 8 | message[at + 1]);
}

// Compares octet by octet through std::tolower, so labels that differ only in letter case match;
// the lengths must agree first.
bool sameLabel(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Reads the name at *at (RFC 1035 §4.1.4) and moves *at past it. A compression pointer must point
// before every place the name was read from so far, so that a loop cannot be written.
bool readName(std::span<const std::uint8_t> message, std::size_t* at, DnsName* name) {
  name->clear();
  std::size_t position = *at;
  // earliest starts at the name's own offset, so the first pointer must point before it, and each
  // jump lowers it to the target, so pointers strictly decrease and the walk ends. Example: a name
  // at 40 pointing to 12 is read, but a name at 12 pointing to 40 is refused.
  std::size_t earliest = *at;
  std::size_t octets = 1;  // the root's
  bool jumped = false;
  while (true) {
    if (position >= message.size()) return false;
    const std::uint8_t length = message[position];
    if ((length & 0xC0) == 0xC0) {
      if (position + 1 >= message.size()) return false;
      const std::size_t target = (length & 0x3F) << 8 | message[position + 1];
      if (target >= earliest) return false;
      // *at moves only past the first pointer's two octets, because the rest of the name lives
      // elsewhere and the caller continues right after the pointer.
      if (!jumped) *at = position + 2;
      jumped = true;
      earliest = position = target;
      continue;
    }
    // 0x40 and 0x80: extended and reserved label types (RFC 6891 §5), which nothing here sends.
    if ((length & 0xC0) != 0) return false;
    if (length == 0) {
      if (!jumped) *at = position + 1;
      return true;
    }
    octets += 1 + length;
    if (octets > kMaxNameOctets || position + 1 + length > message.size()) return false;
    name->emplace_back(reinterpret_cast<const char*>(message.data() + position + 1), length);
    position += 1 + length;
  }
}

// An answer record's owner, its type and where its data lies in the message, so that data is
// decoded later and only for records that match.
struct Record {
  DnsName owner;
  std::uint16_t type = 0;
  std::size_t offset = 0;  // of the data
  std::size_t length = 0;
};

struct Records {
  AnswerError error = AnswerError::None;
  std::vector<Record> matching;  // of the type asked, owned by the name asked or its CNAME's target
};

// The answer section's records of type owned by name, after following CNAMEs from name.
Records readRecords(std::span<const std::uint8_t> message, const DnsName& name, RecordType type) {
  Records result;
  // The header's counts sit at octets 4–5 (questions) and 6–7 (answers). The answer count is
  // bounded before reserve, so a large count in the header cannot cause a large allocation.
  if (message.size() < kHeaderOctets) return {AnswerError::Malformed, {}};
  const std::size_t questions = get16(message, 4);
  const std::size_t answers = get16(message, 6);
  if (answers > kMaxAnswerRecords) return {AnswerError::TooMany, {}};
  std::size_t at = kHeaderOctets;
  DnsName owner;
  for (std::size_t i = 0; i < questions; ++i) {
    // Each question is a name followed by four octets of type and class, which are skipped unread.
    if (!readName(message, &at, &owner) || at + 4 > message.size()) return {AnswerError::Malformed, {}};
    at += 4;
  }
  std::vector<Record> records;
  records.reserve(answers);
  for (std::size_t i = 0; i < answers; ++i) {
    Record record;
    // Each answer is its owner, then ten octets (type, class, TTL, data length), then the data.
    if (!readName(message, &at, &record.owner) || at + 10 > message.size()) return {AnswerError::Malformed, {}};
    record.type = get16(message, at);
    const std::uint16_t recordClass = get16(message, at + 2) & 0x7FFF;  // the top bit: multicast DNS's cache flush
    record.length = get16(message, at + 8);
    record.offset = at + 10;
    if (record.offset + record.length > message.size()) return {AnswerError::Malformed, {}};
    at = record.offset + record.length;
    // Records of other classes are stepped over but kept out of the list.
    if (recordClass == kClassIn) records.push_back(std::move(record));
  }
  DnsName current = name;
  // Allows up to kMaxCnameChain + 1 rounds: the name asked plus eight aliases. A chain that is
  // longer, or that loops, runs out of rounds and ends as CnameChain.
  for (int link = 0; link <= kMaxCnameChain; ++link) {
    for (const Record& record : records) {
      if (record.type == static_cast<std::uint16_t>(type) && sameName(record.owner, current)) {
        result.matching.push_back(record);
      }
    }
    // Records found under the current name end the search; CNAMEs are followed only when there are
    // none.
    if (!result.matching.empty()) return result;
    const auto alias = std::find_if(records.begin(), records.end(), [&](const Record& record) {
      return record.type == static_cast<std::uint16_t>(RecordType::Cname) && sameName(record.owner, current);
    });
    // Only the first CNAME owned by the current name is followed. Without one, the result is empty
    // with no error.
    if (alias == records.end()) return result;
    std::size_t target = alias->offset;
    // The alias target must end inside the CNAME's data, though its compression pointers may lead
    // elsewhere in the message.
    if (!readName(message, &target, &current) || target > alias->offset + alias->length) {
      return {AnswerError::Malformed, {}};
    }
  }
  return {AnswerError::CnameChain, {}};
}

}  // namespace

// The root is "."; otherwise escapes "." and "\" with a backslash, and control octets and DEL as
// three decimal digits (octet 9 becomes \009). Other octets are copied as they are, and every
// label ends in a dot.
std::string nameText(const DnsName& name) {
  if (name.empty()) return ".";
  std::string text;
  for (const std::string& label : name) {
    for (const unsigned char c : label) {
      if (c == '.' || c == '\\') {
        text += '\\';
        text += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7F) {
        // Room for a backslash, three digits and the terminating zero.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\%03u", c);
        text += escaped;
      } else {
        text += static_cast<char>(c);
      }
    }
    text += '.';
  }
  return text;
}

std::optional<DnsName> parseName(std::string_view text) {
  DnsName name;
  if (text == ".") return name;
  std::string label;
  std::size_t octets = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      // A leading dot or ".." gives an empty label, which is refused. A trailing dot leaves label
      // empty at the end, so nothing more is pushed.
      if (label.empty()) return std::nullopt;
      octets += 1 + label.size();
      name.push_back(std::move(label));
      label.clear();
      continue;
    }
    // A backslash followed by three digits is one decimal octet (\046 is one octet; over 255 is
    // refused). Followed by anything else, that character is taken literally, so my\.host stays
    // one label. A backslash as the last character falls through and is kept as is.
    if (c == '\\' && i + 1 < text.size()) {
      if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
          std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
          std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
        const int value = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
        if (value > 255) return std::nullopt;
        label += static_cast<char>(value);
        i += 3;
      } else {
        label += text[++i];
      }
      continue;
    }
    label += c;
    // This check covers only plain characters; labels grown through escapes are checked after the
    // loop.
    if (label.size() > kMaxLabelOctets) return std::nullopt;
  }
  if (!label.empty()) {
    octets += 1 + label.size();
    name.push_back(std::move(label));
  }
  if (name.empty() || octets > kMaxNameOctets ||
      std::any_of(name.begin(), name.end(), [](const std::string& l) { return l.size() > kMaxLabelOctets; })) {
    return std::nullopt;
  }
  return name;
}

bool sameName(const DnsName& a, const DnsName& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameLabel);
}

DnsName joinNames(DnsName name, const DnsName& suffix) {
  name.insert(name.end(), suffix.begin(), suffix.end());
  return name;
}

// Header: id 0, flags 0x0100 (recursion desired only), one question and no other records. Then
// each label as its length and octets, the root's zero, the type and class IN, all big-endian.
Bytes queryMessage(const DnsName& name, RecordType type) {
  Bytes query = {0, 0, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  for (const std::string& label : name) {
    query.push_back(static_cast<std::uint8_t>(label.size()));
    query.insert(query.end(), label.begin(), label.end());
  }
  query.push_back(0);
  const auto code = static_cast<std::uint16_t>(type);
  query.insert(query.end(), {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code), 0, kClassIn});
  return query;
}

const char* answerErrorText(AnswerError error) {
  switch (error) {
    case AnswerError::None:
      return "ok";
    case AnswerError::Malformed:
      return "malformed answer";
    case AnswerError::TooMany:
      return "too many records";
    case AnswerError::TooLarge:
      return "record too large";
    case AnswerError::CnameChain:
      return "CNAME chain too long";
  }
  // Reached only for values outside the enumeration.
  return "";
}

std::optional<int> responseCode(std::span<const std::uint8_t> message) {
  if (message.size() < kHeaderOctets) return std::nullopt;
  // The response code is the low four bits of the header's fourth octet.
  return message[3] & 0x0F;
}

PtrAnswer readPtrAnswer(std::span<const std::uint8_t> message, const DnsName& name, std::size_t limit) {
  // An error from readRecords comes with an empty matching list, so it is returned as is.
  Records records = readRecords(message, name, RecordType::Ptr);
  PtrAnswer answer{records.error, {}};
  for (const Record& record : records.matching) {
    std::size_t at = record.offset;
    DnsName target;
    if (!readName(message, &at, &target) || at > record.offset + record.length) return {AnswerError::Malformed, {}};
    // Repeats are skipped before the limit check, so they do not count toward it. With limit 2 and
    // targets a, a, b, c, the answer is a, b with TooMany.
    if (std::any_of(answer.targets.begin(), answer.targets.end(),
                    [&](const DnsName& known) { return sameName(known, target); })) {
      continue;
    }
    if (answer.targets.size() == limit) {
      answer.error = AnswerError::TooMany;
      break;
    }
    answer.targets.push_back(std::move(target));
  }
  return answer;
}

SrvAnswer readSrvAnswer(std::span<const std::uint8_t> message, const DnsName& name) {
  Records records = readRecords(message, name, RecordType::Srv);
  SrvAnswer answer{records.error, {}};
  int bestPriority = -1, bestWeight = -1;
  for (const Record& record : records.matching) {
    // The data is priority, weight and port (two octets each) followed by a target name of at
    // least one octet, so seven octets at the least.
    if (record.length < 7) return {AnswerError::Malformed, {}};
    const int priority = get16(message, record.offset);
    const int weight = get16(message, record.offset + 2);
    std::size_t at = record.offset + 6;
    SrvTarget target{{}, get16(message, record.offset + 4)};
    if (!readName(message, &at, &target.host) || at > record.offset + record.length)
      return {AnswerError::Malformed, {}};
    // RFC 2782: the lowest priority first; of those, a deterministic pick of the heaviest.
    if (bestPriority < 0 || priority < bestPriority || (priority == bestPriority && weight > bestWeight)) {
      bestPriority = priority;
      bestWeight = weight;
      answer.target = std::move(target);
    }
  }
  // A best target of the root "." reads as no labels and is dropped, leaving no target.
  if (answer.target && answer.target->host.empty()) answer.target.reset();
  return answer;
}

TxtAnswer readTxtAnswer(std::span<const std::uint8_t> message, const DnsName& name) {
  Records records = readRecords(message, name, RecordType::Txt);
  // Only the first matching record is used; its data is returned whole as length-prefixed strings,
  // not split.
  if (records.error != AnswerError::None || records.matching.empty()) return {records.error, {}};
  const Record& record = records.matching.front();
  if (record.length > kMaxTxtOctets) return {AnswerError::TooLarge, {}};
  const auto data = message.subspan(record.offset, record.length);
  return {AnswerError::None, Bytes(data.begin(), data.end())};
}

AddressAnswer readAddressAnswer(std::span<const std::uint8_t> message, const DnsName& name, RecordType type,
                                std::size_t limit) {
  Records records = readRecords(message, name, type);
  AddressAnswer answer{records.error, {}};
  // Any type other than A is read as AAAA. The record data must be exactly 4 or 16 octets.
  const int family = type == RecordType::A ? AF_INET : AF_INET6;
  const std::size_t octets = type == RecordType::A ? 4 : 16;
  for (const Record& record : records.matching) {
    if (record.length != octets) return {AnswerError::Malformed, {}};
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(family, message.data() + record.offset, text, sizeof text)) return {AnswerError::Malformed, {}};
    // Repeats are found by comparing the text form and are skipped; as with PTR, they do not count
    // toward limit.
    if (std::find(answer.addresses.begin(), answer.addresses.end(), text) != answer.addresses.end()) continue;
    if (answer.addresses.size() == limit) {
      answer.error = AnswerError::TooMany;
      break;
    }
    answer.addresses.emplace_back(text);
  }
  return answer;
}

}  // namespace km::widearea
