/*
 * Implements the SNMP commands: get and set on one numeric address, discovery of the agents that
 * answer, and a search for a device by its system name. Each command validates its arguments
 * first; prepare then applies the timing and community options to the shared SNMP settings, and
 * only after that does a request go out through KMSNMPController or the manager. Requests name
 * variables as OID:int or OID:string, and a Table holds the OID storage a query descriptor points
 * into. Results print as text or JSON, and each failure kind maps to its own exit status.
 */
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPOidText.h"
#include "DeviceSearch/Network/SNMPController/KMSNMPController.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Json.h"
#include "tools/kmdev/NetworkText.h"
#include "tools/kmdev/SnmpDiscovery.h"

namespace km::kmdev {
namespace {

// Exit statuses beyond the shared ones: why a get failed.
constexpr int kExitNoAnswer = 3;
// Each SnmpFailure kind gets its own status in reportFailure; discover and find-node also use
// kExitNoAnswer when nothing answers.
constexpr int kExitSnmpError = 4;
constexpr int kExitMalformedAnswer = 5;
constexpr int kExitAnswerTooLarge = 6;
constexpr int kExitTypeMismatch = 7;

// The two variables discoverSnmpAgents asks every agent for; runSnmpFindNode matches on kSysName.
constexpr char kSysDescr[] = "1.3.6.1.2.1.1.1.0";
constexpr char kSysName[] = "1.3.6.1.2.1.1.5.0";
// Read by applyCommunity after --community and --community-file.
constexpr char kCommunityEnvironment[] = "KM_SNMP_COMMUNITY";

struct Variable {
  std::string oid;
  std::int64_t type;  // KMSNMPController information type
};

// Maps a type word to the controller's information type; anything but int or string is refused.
std::optional<std::int64_t> parseType(std::string_view text) {
  if (text == "int") return KMSNMPController::kInformationTypeNumber;
  if (text == "string") return KMSNMPController::kInformationTypeString;
  return std::nullopt;
}

// Any type other than the number type prints as string.
const char* typeName(std::int64_t type) { return type == KMSNMPController::kInformationTypeNumber ? "int" : "string"; }

// The library's parser decides; this only says why it refused.
bool badOid(std::string_view oid) {
  // SnmpParseOidText writes the parsed numbers and their count here; only its result is used.
  std::array<std::uint16_t, KMSNMPController::kOIDElemMaxCount - 1> subids{};
  std::size_t count = 0;
  const char* why = nullptr;
  switch (SnmpParseOidText(oid, subids, count)) {
    case SnmpOidTextResult::Ok: return false;
    case SnmpOidTextResult::BadSyntax: why = "dotted decimal numbers only"; break;
    case SnmpOidTextResult::SubidTooLarge: why = "numbers from 0 to 65535"; break;
    case SnmpOidTextResult::TooFewElements: why = "at least two numbers"; break;
    case SnmpOidTextResult::TooManyElements: why = "at most 255 numbers"; break;
  }
  // The OID is escaped because it is still the user's unchecked text.
  std::fprintf(stderr, "kmdev snmp: '%s' is not an object identifier (%s)\n", terminalText(oid).c_str(), why);
  return true;
}

// OID:int or OID:string, at most 20 of them.
std::optional<std::vector<Variable>> parseVariables(const std::vector<std::string>& arguments, std::size_t first) {
  std::vector<Variable> variables;
  for (std::size_t i = first; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The last colon splits, so "1.3.6.1.2.1.1.5.0:string" gives that OID with the string type,
    // and an argument without a colon is refused.
    const std::size_t colon = argument.rfind(':');
    const auto type = colon == std::string::npos ? std::nullopt : parseType(std::string_view(argument).substr(colon + 1));
    if (!type) {
      std::fprintf(stderr, "kmdev snmp: '%s' must be OID:int or OID:string\n", terminalText(argument).c_str());
      return std::nullopt;
    }
    std::string oid = argument.substr(0, colon);
    if (badOid(oid)) return std::nullopt;
    variables.push_back({std::move(oid), *type});
  }
  // No variables fails without a message; callers turn it into a usage error.
  if (variables.empty()) return std::nullopt;
  // The count is checked after all arguments, so a malformed one is reported before a count that
  // is too high.
  if (variables.size() > kSnmpMaxVarBinds) {
    std::fprintf(stderr, "kmdev snmp: at most %zu variables per request\n", kSnmpMaxVarBinds);
    return std::nullopt;
  }
  return variables;
}

// A value for the terminal: strings from the device escaped.
std::string text(const Value* value) {
  // A missing value prints as (none), an integer in decimal, and any other kind as its JSON text.
  if (value == nullptr) return "(none)";
  if (const std::string* s = value->string()) return terminalText(*s);
  if (const auto n = value->integer()) return std::to_string(*n);
  return toJson(*value);
}

// The variables of a device dictionary in the order asked, as JSON entries; a variable without its
// value says so.
Value jsonVariables(const std::vector<Variable>& variables, const Dictionary& values) {
  // Entries follow the asked order, not the dictionary's; a missing key adds an error field in
  // place of the value.
  Array entries;
  for (const Variable& variable : variables) {
    const Value* value = find(values, variable.oid);
    Dictionary entry{{"oid", Value(variable.oid)}, {"type", Value(typeName(variable.type))}};
    if (value != nullptr) {
      entry.emplace("value", *value);
    } else {
      entry.emplace("error", Value("missing or of another type"));
    }
    entries.emplace_back(std::move(entry));
  }
  return Value(std::move(entries));
}

void printVariables(const std::vector<Variable>& variables, const Dictionary& values, const char* indent) {
  for (const Variable& variable : variables) {
    // OIDs print unescaped because badOid let only dotted decimal through.
    std::printf("%s%s = %s\n", indent, variable.oid.c_str(), text(find(values, variable.oid)).c_str());
  }
}

// Room for a query table built by the controller.
struct Table {
  // One OID slot, one row of sub-identifier storage and one column per variable, up to
  // kSnmpMaxVarBinds; parseVariables keeps requests within that.
  std::array<KmOID, kSnmpMaxVarBinds> oids{};
  std::array<std::array<std::uint16_t, KMSNMPController::kOIDElemMaxCount>, kSnmpMaxVarBinds> subids{};
  std::array<KmTableColumn, kSnmpMaxVarBinds> columns{};
  std::vector<std::string> objectIDs;
  std::vector<std::int64_t> types;

  // Returns a descriptor whose OIDs point into this object's arrays, so the Table must outlive
  // every use of it; each call appends to objectIDs and types, so a Table is built once.
  std::optional<KmTableDesc> build(const std::vector<Variable>& variables) {
    for (const Variable& variable : variables) {
      objectIDs.push_back(variable.oid);
      types.push_back(variable.type);
    }
    // Each OID gets its own row of sub-identifier storage before the controller fills the table.
    for (std::size_t i = 0; i < variables.size(); ++i) oids[i].oid.subids = subids[i].data();
    const KmTableDesc table{oids.data(), static_cast<std::int32_t>(variables.size()), columns.data()};
    // A nonzero result from the controller means the table could not be made.
    if (KMSNMPController().makeKmTableDescWithObjectIDs(objectIDs, types, table) != 0) return std::nullopt;
    return table;
  }
};

// The first line of a file, without its line end; nothing when it cannot be read.
std::optional<std::string> firstLine(const std::string& path) {
  // The e in the mode opens the file close-on-exec, keeping it out of child processes.
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return std::nullopt;
  std::string line;
  // Reads byte by byte up to the first newline or end of file; an empty file gives an empty line,
  // not a failure.
  for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) line += static_cast<char>(c);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  // A CRLF line end loses its carriage return too, so "abc\r\n" gives "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The community of this run: --community, else the first line of --community-file, else
// $KM_SNMP_COMMUNITY, else the setting. The latter two keep it out of the process list. It is never
// printed.
bool applyCommunity(const Options& options) {
  std::optional<std::string> community;
  if (const std::string* given = options.value("--community")) {
    community = *given;
  } else if (const std::string* path = options.value("--community-file")) {
    community = firstLine(*path);
    if (!community) {
      std::fprintf(stderr, "kmdev snmp: cannot read the community from %s\n", terminalText(*path).c_str());
      return false;
    }
  } else if (const char* environment = std::getenv(kCommunityEnvironment)) {
    community = environment;
  }
  // With no source given nothing is set, and the SNMP code keeps its current community.
  if (community) setSnmpRWCommunityString(community->c_str());
  return true;
}

// --timeout SECONDS (the wait for each answer) and --retries N (attempts after the first).
bool applyTiming(const Options& options) {
  if (const std::string* text = options.value("--timeout")) {
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(text->c_str(), &end);
    // The whole text must be a number from 0.001 to 3600; the negated range test also refuses NaN,
    // which compares false.
    if (text->empty() || *end != '\0' || errno != 0 || !(seconds >= 0.001 && seconds <= 3600)) {
      std::fprintf(stderr, "kmdev snmp: --timeout must be a number of seconds from 0.001 to 3600\n");
      return false;
    }
    // Rounded to whole milliseconds, so 0.25 becomes 250 ms and 0.0015 becomes 2 ms.
    SnmpSetWait(std::chrono::milliseconds(std::lround(seconds * 1000)));
  }
  // The default keeps the current setting: with 3 attempts configured it is 2 retries, and
  // --retries 0 means a single attempt.
  const auto retries = integerOption(options, "--retries", SnmpAttempts() - 1, 0, 20);
  if (!retries) return false;
  SnmpSetAttempts(static_cast<int>(*retries) + 1);
  return true;
}

// Timing goes first; when it fails the community is left untouched.
bool prepare(const Options& options) { return applyTiming(options) && applyCommunity(options); }

bool badAddress(const std::string& address) {
  // Anything SnmpNumericAddress refuses is a usage error, so host names are turned away here.
  if (SnmpNumericAddress(address)) return false;
  std::fprintf(stderr, "kmdev snmp: '%s' is not a numeric IPv4 or IPv6 address\n", terminalText(address).c_str());
  return true;
}

// RFC 1157 4.1.1 error-status names.
std::string errorStatusName(std::uint32_t status) {
  static constexpr const char* kNames[] = {"noError", "tooBig", "noSuchName", "badValue", "readOnly", "genErr"};
  // Statuses 0 to 5 have names, so 2 gives "noSuchName" and 9 gives "error 9".
  return status < std::size(kNames) ? kNames[status] : "error " + std::to_string(status);
}

// Says why a get failed and returns its exit status.
int reportFailure(const std::string& address, const SnmpOutcome& outcome, const std::vector<Variable>& variables) {
  // The address is printed raw since badAddress already required it to be numeric.
  const char* to = address.c_str();
  switch (outcome.failure) {
    case SnmpFailure::None:
      return kExitOk;
    case SnmpFailure::Unusable:
      std::fprintf(stderr, "kmdev snmp: no request could be sent to %s\n", to);
      return kExitFailure;
    case SnmpFailure::NoAnswer: {
      // The wait is in milliseconds and prints as seconds with three decimals, so 1500 shows as
      // 1.500 s.
      const auto wait = SnmpWait().count();
      // An SNMPv1 agent drops a request with a community it does not know without a word.
      std::fprintf(stderr, "kmdev snmp: no answer from %s (%d attempt%s of %lld.%03lld s; no agent there, or it "
                   "ignores this community)\n", to, SnmpAttempts(), SnmpAttempts() == 1 ? "" : "s",
                   static_cast<long long>(wait / 1000), static_cast<long long>(wait % 1000));
      return kExitNoAnswer;
    }
    case SnmpFailure::Malformed:
      std::fprintf(stderr, "kmdev snmp: %s answered with a malformed message, or not about the variables asked\n",
                   to);
      return kExitMalformedAnswer;
    case SnmpFailure::TooLarge:
      std::fprintf(stderr, "kmdev snmp: the answer of %s is larger than a request can hold (a datagram over 1500 "
                   "octets, over 20 variables, 1500 octets of strings or 128 sub-identifiers)\n", to);
      return kExitAnswerTooLarge;
    case SnmpFailure::ErrorStatus: {
      const std::uint32_t index = outcome.errorIndex;
      // The SNMP error index counts from 1: with three variables, index 2 names the second OID,
      // while 0 or an index past the list names none.
      const std::string variable =
          index >= 1 && index <= variables.size() ? " at " + variables[index - 1].oid : std::string();
      std::fprintf(stderr, "kmdev snmp: %s answered with SNMP error %s (%u), index %u%s\n", to,
                   errorStatusName(outcome.errorStatus).c_str(), outcome.errorStatus, index, variable.c_str());
      return kExitSnmpError;
    }
    case SnmpFailure::TypeMismatch:
      for (std::size_t i = 0; i < variables.size(); ++i) {
        // Bit i of refused marks the i-th variable, in request order, as absent or of the wrong
        // type.
        if (!outcome.refused.test(i)) continue;
        std::fprintf(stderr, "kmdev snmp: %s gave no %s value for %s (none, or of another type)\n", to,
                     typeName(variables[i].type), variables[i].oid.c_str());
      }
      return kExitTypeMismatch;
  }
  return kExitFailure;
}

}  // namespace

int runSnmpGet(const Options& options) {
  // The address comes first, followed by at least one OID:type.
  if (options.arguments.size() < 2) return kExitUsage;
  const std::string& address = options.arguments[0];
  const auto variables = parseVariables(options.arguments, 1);
  // Variables are parsed before the address is checked, so bad variables are reported first.
  if (!variables || badAddress(address)) return kExitUsage;
  // Shared settings change only after every argument has passed.
  if (!prepare(options)) return kExitUsage;

  std::vector<std::string> objectIDs;
  std::vector<std::int64_t> types;
  for (const Variable& variable : *variables) {
    objectIDs.push_back(variable.oid);
    types.push_back(variable.type);
  }
  std::uint8_t status = 0;
  SnmpOutcome outcome;
  const auto values =
      KMSNMPController().getDeviceInformationsWithObjectIDs(&objectIDs, &types, address.c_str(), &status, &outcome);
  // A type mismatch still shows the variables that came.
  if (values) {
    if (options.json) {
      std::printf("%s\n", toJson(Value(Dictionary{{"address", Value(address)},
                                                  {"variables", jsonVariables(*variables, *values)}}))
                              .c_str());
    } else {
      printVariables(*variables, *values, "");
    }
  }
  // With no values and no failure recorded, reportFailure would return success, so this gives a
  // plain failure; with values and no failure, reportFailure returns kExitOk.
  if (!values && outcome.failure == SnmpFailure::None) return kExitFailure;
  return reportFailure(address, outcome, *variables);
}

int runSnmpSet(const Options& options) {
  // Exactly address, OID, type and value.
  if (options.arguments.size() != 4) return kExitUsage;
  const std::string& address = options.arguments[0];
  const std::string& oid = options.arguments[1];
  const auto type = parseType(options.arguments[2]);
  const std::string& text = options.arguments[3];
  if (!type) {
    std::fprintf(stderr, "kmdev snmp: the type must be int or string\n");
    return kExitUsage;
  }
  if (badOid(oid) || badAddress(address)) return kExitUsage;
  // --tries, from 1 to 100, defaults to the controller's retry count.
  const auto tries = integerOption(options, "--tries", KMSNMPController::kCommunicationRetryTime, 1, 100);
  if (!tries) return kExitUsage;
  // The value starts as the text and is replaced by a number for the int type.
  Value value(text);
  if (*type == KMSNMPController::kInformationTypeNumber) {
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    // Trailing characters, overflow and anything outside 32 bits are refused, so "12x" and
    // "3000000000" are both usage errors.
    if (text.empty() || *end != '\0' || errno != 0 || number < INT32_MIN || number > INT32_MAX) {
      std::fprintf(stderr, "kmdev snmp: an int value must be a whole number from %d to %d\n", INT32_MIN, INT32_MAX);
      return kExitUsage;
    }
    value = Value(number);
  }
  // prepare runs only after all validation.
  if (!prepare(options)) return kExitUsage;
  const bool accepted = KMSNMPController().setDeviceInformationsWithObjectID(oid.c_str(), *type, &value,
                                                                              address.c_str(), static_cast<int>(*tries));
  // The JSON result is printed whether or not the set was accepted.
  if (options.json) {
    std::printf("%s\n", toJson(Value(Dictionary{{"address", Value(address)}, {"oid", Value(oid)},
                                                {"accepted", Value(accepted)}}))
                            .c_str());
  }
  if (!accepted) {
    std::fprintf(stderr, "kmdev snmp: %s did not accept the set after %ld tries (no answer, an SNMP error, or a "
                 "read-only community)\n", address.c_str(), *tries);
    return kExitFailure;
  }
  // The text form prints the value only once the device has accepted it.
  if (!options.json) std::printf("%s = %s\n", oid.c_str(), terminalText(text).c_str());
  return kExitOk;
}

// Returns an empty array when the table cannot be built; answers that are not dictionaries are
// skipped.
Array discoverSnmpAgents(const StopToken& cancel) {
  const std::vector<Variable> variables{{kSysName, KMSNMPController::kInformationTypeString},
                                        {kSysDescr, KMSNMPController::kInformationTypeString}};
  Table storage;
  const auto table = storage.build(variables);
  Array answers;
  if (!table) return answers;
  SnmpRequestOptions options;
  options.cancel = &cancel;
  // This form passes the system's interfaces and the cancel token to the manager.
  for (const Value& device : KMSNMPManagerCreateNetDevice(&*table, systemNetworkInterfaces(), options)) {
    const Dictionary* values = device.dictionary();
    if (values == nullptr) continue;
    // The address is read from the manager's IP address key and rendered through text, so a
    // missing one reads (none).
    answers.emplace_back(Dictionary{{"address", Value(text(find(*values, kKMSnmpIPaddressKey)))},
                                    {"variables", jsonVariables(variables, *values)}});
  }
  return answers;
}

int runSnmpDiscover(const Options& options) {
  if (options.arguments.empty()) return kExitUsage;
  const auto variables = parseVariables(options.arguments, 0);
  if (!variables || !prepare(options)) return kExitUsage;
  Table storage;
  const auto table = storage.build(*variables);
  // A failed table build is a general failure, not a usage error.
  if (!table) return kExitFailure;
  const Array devices = KMSNMPManagerCreateNetDevice(&*table);

  Array entries;
  for (const Value& device : devices) {
    const Dictionary* values = device.dictionary();
    if (values == nullptr) continue;
    const std::string address = text(find(*values, kKMSnmpIPaddressKey));
    if (options.json) {
      entries.emplace_back(Dictionary{{"address", Value(address)}, {"variables", jsonVariables(*variables, *values)}});
    } else {
      std::printf("%s\n", address.c_str());
      printVariables(*variables, *values, "  ");
    }
  }
  // The JSON is printed even when no device answered, before the stderr message.
  if (options.json) std::printf("%s\n", toJson(Value(Dictionary{{"devices", Value(std::move(entries))}})).c_str());
  if (devices.empty()) {
    std::fprintf(stderr, "kmdev snmp: no device answered\n");
    return kExitNoAnswer;
  }
  return kExitOk;
}

int runSnmpFindNode(const Options& options) {
  if (options.arguments.size() != 1 || !prepare(options)) return kExitUsage;
  const std::string& name = options.arguments[0];
  std::array<std::uint16_t, KMSNMPController::kOIDElemMaxCount> subids{};
  // The single OID carries the octet-string tag and points at subids, which the controller fills
  // from kSysName.
  std::array<KmOID, 1> oids{KmOID{kBerTagOctetString, oidm{0, 0, subids.data()}}};
  const std::vector<std::string> objectIDs{kSysName};
  if (KMSNMPController().makeKmOIDWithObjectIDs(objectIDs, {KMSNMPController::kInformationTypeString}, oids.data()) != 0) {
    return kExitFailure;
  }
  // The answer goes into the device dictionary under kKMSnmpNodeKey through
  // KMSNMPManagerAddString.
  std::array<KmTableColumn, 1> columns{KmTableColumn{kKMSnmpNodeKey, KMSNMPManagerAddString}};
  const KmTableDesc table{oids.data(), 1, columns.data()};
  const auto device = KMSNMPManagerCreateMatchedNetDeviceByNode(&table, name.c_str());
  // Nothing comes back when no answering device matched the name.
  if (!device) {
    // In JSON a miss still prints the node alone, without an address.
    if (options.json) std::printf("%s\n", toJson(Value(Dictionary{{"node", Value(name)}})).c_str());
    std::fprintf(stderr, "kmdev snmp: no device named '%s' answered\n", terminalText(name).c_str());
    return kExitNoAnswer;
  }
  const std::string address = text(find(*device, kKMSnmpIPaddressKey));
  if (options.json) {
    std::printf("%s\n", toJson(Value(Dictionary{{"node", Value(name)}, {"address", Value(address)}})).c_str());
  } else {
    // The name is escaped here; the address already came through text.
    std::printf("%s %s\n", terminalText(name).c_str(), address.c_str());
  }
  return kExitOk;
}

}  // namespace km::kmdev
