#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"
#include "DeviceSearch/Network/SNMPController/KMSNMPController.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Json.h"

namespace km::kmdev {
namespace {

// Exit statuses beyond the shared ones: the controller's two reasons for a failed get.
constexpr int kExitNoAnswer = 3;
constexpr int kExitSnmpError = 4;

constexpr char kSysName[] = "1.3.6.1.2.1.1.5.0";

struct Variable {
  std::string oid;
  std::int64_t type;  // KMSNMPController information type
};

std::optional<std::int64_t> parseType(std::string_view text) {
  if (text == "int") return KMSNMPController::kInformationTypeNumber;
  if (text == "string") return KMSNMPController::kInformationTypeString;
  return std::nullopt;
}

// Dotted decimal sub-identifiers of 0..65535, at least two; the library would cut larger ones.
bool validOid(std::string_view text) {
  std::size_t elements = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view element = text.substr(0, dot);
    if (element.empty() || element.size() > 5) return false;
    unsigned long value = 0;
    for (const char c : element) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 0xFFFF) return false;
    ++elements;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return elements >= 2 && elements < KMSNMPController::kOIDElemMaxCount;
}

bool badOid(std::string_view oid) {
  if (validOid(oid)) return false;
  std::fprintf(stderr, "kmdev snmp: '%.*s' is not an object identifier (dotted numbers 0 to 65535, at least two)\n",
               static_cast<int>(oid.size()), oid.data());
  return true;
}

// OID:int or OID:string, at most 20 of them.
std::optional<std::vector<Variable>> parseVariables(const std::vector<std::string>& arguments, std::size_t first) {
  std::vector<Variable> variables;
  for (std::size_t i = first; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const std::size_t colon = argument.rfind(':');
    const auto type = colon == std::string::npos ? std::nullopt : parseType(std::string_view(argument).substr(colon + 1));
    if (!type) {
      std::fprintf(stderr, "kmdev snmp: '%s' must be OID:int or OID:string\n", argument.c_str());
      return std::nullopt;
    }
    std::string oid = argument.substr(0, colon);
    if (badOid(oid)) return std::nullopt;
    variables.push_back({std::move(oid), *type});
  }
  if (variables.empty()) return std::nullopt;
  if (variables.size() > kSnmpMaxVarBinds) {
    std::fprintf(stderr, "kmdev snmp: at most %zu variables per request\n", kSnmpMaxVarBinds);
    return std::nullopt;
  }
  return variables;
}

std::string text(const Value* value) {
  if (value == nullptr) return "(none)";
  if (const std::string* s = value->string()) return *s;
  if (const auto n = value->integer()) return std::to_string(*n);
  return toJson(*value);
}

// The variables of a device dictionary in the order asked, as JSON entries.
Value jsonVariables(const std::vector<Variable>& variables, const Dictionary& values) {
  Array entries;
  for (const Variable& variable : variables) {
    const Value* value = find(values, variable.oid);
    Dictionary entry{{"oid", Value(variable.oid)},
                     {"type", Value(variable.type == KMSNMPController::kInformationTypeNumber ? "int" : "string")}};
    if (value != nullptr) entry.emplace("value", *value);
    entries.emplace_back(std::move(entry));
  }
  return Value(std::move(entries));
}

void printVariables(const std::vector<Variable>& variables, const Dictionary& values, const char* indent) {
  for (const Variable& variable : variables) {
    const std::string value = text(find(values, variable.oid));
    std::printf("%s%s = ", indent, variable.oid.c_str());
    std::fwrite(value.data(), 1, value.size(), stdout);
    std::printf("\n");
  }
}

// Room for a query table built by the controller.
struct Table {
  std::array<KmOID, kSnmpMaxVarBinds> oids{};
  std::array<std::array<std::uint16_t, KMSNMPController::kOIDElemMaxCount>, kSnmpMaxVarBinds> subids{};
  std::array<KmTableColumn, kSnmpMaxVarBinds> columns{};
  std::vector<std::string> objectIDs;
  std::vector<std::int64_t> types;

  std::optional<KmTableDesc> build(const std::vector<Variable>& variables) {
    for (const Variable& variable : variables) {
      objectIDs.push_back(variable.oid);
      types.push_back(variable.type);
    }
    for (std::size_t i = 0; i < variables.size(); ++i) oids[i].oid.subids = subids[i].data();
    const KmTableDesc table{oids.data(), static_cast<std::int32_t>(variables.size()), columns.data()};
    if (KMSNMPController().makeKmTableDescWithObjectIDs(objectIDs, types, table) != 0) return std::nullopt;
    return table;
  }
};

// --community replaces the configured community for this run; it is never printed.
void applyCommunity(const Options& options) {
  if (const std::string* community = options.value("--community")) setSnmpRWCommunityString(community->c_str());
}

bool triesOutsideSet(const Options& options) {
  if (options.value("--tries") == nullptr) return false;
  std::fprintf(stderr, "kmdev snmp: --tries applies to set only\n");
  return true;
}

int get(const Options& options) {
  if (options.arguments.size() < 3 || triesOutsideSet(options)) return kExitUsage;
  const std::string& address = options.arguments[1];
  const auto variables = parseVariables(options.arguments, 2);
  if (!variables) return kExitUsage;
  applyCommunity(options);

  std::vector<std::string> objectIDs;
  std::vector<std::int64_t> types;
  for (const Variable& variable : *variables) {
    objectIDs.push_back(variable.oid);
    types.push_back(variable.type);
  }
  std::uint8_t status = 0;
  const auto values = KMSNMPController().getDeviceInformationsWithObjectIDs(&objectIDs, &types, address.c_str(), &status);
  if (!values) {
    if (status == KMSNMPController::kConnectionNoValidAnswer) {
      std::fprintf(stderr, "kmdev snmp: no valid answer from %s (not a numeric address, no agent, or another community)\n",
                   address.c_str());
      return kExitNoAnswer;
    }
    if (status == KMSNMPController::kConnectionSnmpError) {
      std::fprintf(stderr, "kmdev snmp: %s answered with an SNMP error (no such variable, or not readable)\n",
                   address.c_str());
      return kExitSnmpError;
    }
    std::fprintf(stderr, "kmdev snmp: %s answered with values of other types than asked\n", address.c_str());
    return kExitFailure;
  }
  if (options.json) {
    std::printf("%s\n", toJson(Value(Dictionary{{"address", Value(address)},
                                                {"variables", jsonVariables(*variables, *values)}}))
                            .c_str());
  } else {
    printVariables(*variables, *values, "");
  }
  return kExitOk;
}

int set(const Options& options) {
  if (options.arguments.size() != 5) return kExitUsage;
  const std::string& address = options.arguments[1];
  const std::string& oid = options.arguments[2];
  const auto type = parseType(options.arguments[3]);
  const std::string& text = options.arguments[4];
  if (!type) {
    std::fprintf(stderr, "kmdev snmp: the type must be int or string\n");
    return kExitUsage;
  }
  if (badOid(oid)) return kExitUsage;
  const auto tries = integerOption(options, "--tries", KMSNMPController::kCommunicationRetryTime, 1, 100);
  if (!tries) return kExitUsage;
  Value value(text);
  if (*type == KMSNMPController::kInformationTypeNumber) {
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || number < INT32_MIN || number > INT32_MAX) {
      std::fprintf(stderr, "kmdev snmp: an int value must be a whole number from %d to %d\n", INT32_MIN, INT32_MAX);
      return kExitUsage;
    }
    value = Value(number);
  }
  applyCommunity(options);
  const bool accepted = KMSNMPController().setDeviceInformationsWithObjectID(oid.c_str(), *type, &value,
                                                                              address.c_str(), static_cast<int>(*tries));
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
  if (!options.json) std::printf("%s = %s\n", oid.c_str(), text.c_str());
  return kExitOk;
}

int discover(const Options& options) {
  if (options.arguments.size() < 2 || triesOutsideSet(options)) return kExitUsage;
  const auto variables = parseVariables(options.arguments, 1);
  if (!variables) return kExitUsage;
  applyCommunity(options);
  Table storage;
  const auto table = storage.build(*variables);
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
  if (options.json) std::printf("%s\n", toJson(Value(Dictionary{{"devices", Value(std::move(entries))}})).c_str());
  if (devices.empty()) {
    std::fprintf(stderr, "kmdev snmp: no device answered\n");
    return kExitNoAnswer;
  }
  return kExitOk;
}

int findNode(const Options& options) {
  if (options.arguments.size() != 2 || triesOutsideSet(options)) return kExitUsage;
  const std::string& name = options.arguments[1];
  applyCommunity(options);
  std::array<std::uint16_t, KMSNMPController::kOIDElemMaxCount> subids{};
  std::array<KmOID, 1> oids{KmOID{kBerTagOctetString, oidm{0, 0, subids.data()}}};
  const std::vector<std::string> objectIDs{kSysName};
  if (KMSNMPController().makeKmOIDWithObjectIDs(objectIDs, {KMSNMPController::kInformationTypeString}, oids.data()) != 0) {
    return kExitFailure;
  }
  std::array<KmTableColumn, 1> columns{KmTableColumn{kKMSnmpNodeKey, KMSNMPManagerAddString}};
  const KmTableDesc table{oids.data(), 1, columns.data()};
  const auto device = KMSNMPManagerCreateMatchedNetDeviceByNode(&table, name.c_str());
  if (!device) {
    if (options.json) std::printf("%s\n", toJson(Value(Dictionary{{"node", Value(name)}})).c_str());
    std::fprintf(stderr, "kmdev snmp: no device named '%s' answered\n", name.c_str());
    return kExitNoAnswer;
  }
  const std::string address = text(find(*device, kKMSnmpIPaddressKey));
  if (options.json) {
    std::printf("%s\n", toJson(Value(Dictionary{{"node", Value(name)}, {"address", Value(address)}})).c_str());
  } else {
    std::printf("%s %s\n", name.c_str(), address.c_str());
  }
  return kExitOk;
}

}  // namespace

int runSnmp(const Options& options) {
  const std::string_view action = options.arguments.empty() ? std::string_view() : options.arguments[0];
  if (action == "get") return get(options);
  if (action == "set") return set(options);
  if (action == "discover") return discover(options);
  if (action == "find-node") return findNode(options);
  return kExitUsage;
}

}  // namespace km::kmdev
