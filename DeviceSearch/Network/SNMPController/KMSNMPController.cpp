/*
 * Turns dotted object identifier text and information types into the manager's query tables, then
 * reads or writes one device by unicast through the manager. A get checks its arguments, sets
 * aside a TableStorage on the stack, fills the names and the columns, and calls
 * KMSNMPManagerCreateNetDeviceUnicast. It then maps outcome.failure to a connection error status
 * and removes the connection and address keys. A set wraps the value in a one-entry dictionary and
 * rebuilds the table on each try, with a 1 second pause between tries. The builders return 0 or 1
 * and go on past a failed entry, so every fault is logged.
 */
#include "DeviceSearch/Network/SNMPController/KMSNMPController.h"

#include <array>
#include <span>
#include <string_view>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPOidText.h"
#include "platform/Log.h"
#include "platform/Wait.h"

namespace km {
namespace {

constexpr char kOidElementCountInvalid[] = "! OID element count is invalid";
constexpr char kUnknownInformationType[] = "! Detect Unknown InformationType";
constexpr char kOidTextInvalid[] = "! OID text is invalid";

// Storage of a query table for up to 20 variables, set aside for one call.
struct TableStorage {
  // Each name's subids pointer is set by table() to its row in subids, so these names are usable
  // only while this storage lives.
  std::array<KmOID, kSnmpMaxVarBinds> oids{};
  // Each row has room for kOIDElemMaxCount sub-identifiers; kmFillOid parses into at most
  // kOIDElemMaxCount - 1 of them.
  std::array<std::array<std::uint16_t, KMSNMPController::kOIDElemMaxCount>, kSnmpMaxVarBinds> subids{};
  std::array<KmTableColumn, kSnmpMaxVarBinds> columns{};

  // Only the first count entries are pointed at their rows and counted in the descriptor, although
  // the arrays always hold kSnmpMaxVarBinds entries.
  KmTableDesc table(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) oids[i].oid.subids = subids[i].data();
    return KmTableDesc{oids.data(), static_cast<std::int32_t>(count), columns.data()};
  }
};

// A types array shorter than the names gives nullopt here. A nullopt never equals either
// information type, so the builders log it as an unknown type.
std::optional<std::int64_t> kmInformationType(const std::vector<std::int64_t>& types, std::size_t i) {
  return i < types.size() ? std::optional(types[i]) : std::nullopt;
}

// Fills one entry's name from its text; false (logged) for anything but dotted decimal
// sub-identifiers of 0..65535, at least 2 and fewer than kOIDElemMaxCount of them.
bool kmFillOid(std::string_view text, oidm& oid) {
  // A name with no room for sub-identifiers is refused without a log line.
  if (oid.subids == nullptr) return false;
  std::size_t count = 0;
  const auto result =
      SnmpParseOidText(text, std::span(oid.subids, KMSNMPController::kOIDElemMaxCount - 1), count);
  // A refused text leaves no name behind.
  oid.count = result == SnmpOidTextResult::Ok ? static_cast<std::uint16_t>(count) : 0;
  oid.size = oid.count;
  // A wrong element count gets its own log text; any other parse failure is logged as invalid
  // text.
  if (result == SnmpOidTextResult::TooFewElements || result == SnmpOidTextResult::TooManyElements) {
    logMessage(LogLevel::Error, kOidElementCountInvalid);
    return false;
  }
  if (result != SnmpOidTextResult::Ok) {
    logMessage(LogLevel::Error, kOidTextInvalid);
    return false;
  }
  return true;
}

// The pause between tries, cut short by a cancel.
void kmPause(const StopToken* cancel) { waitFor({}, cancel, Deadline::in(std::chrono::seconds(1))); }

}  // namespace

int KMSNMPController::makeKmOIDWithObjectIDs(const std::vector<std::string>& objectIDs,
                                             const std::vector<std::int64_t>& informationTypes, KmOID* oids) const {
  // Builds names for every object id.
  return makeKmOIDWithObjectIDs(objectIDs, informationTypes, oids, objectIDs.size());
}

int KMSNMPController::makeKmOIDWithObjectIDs(const std::vector<std::string>& objectIDs,
                                             const std::vector<std::int64_t>& informationTypes, KmOID* oids,
                                             std::size_t count) const {
  // Asking for more entries than there are ids is refused at once. A shorter informationTypes only
  // makes the missing entries fail one by one.
  if (oids == nullptr || count > objectIDs.size()) return 1;
  int result = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // result stays 1 once set, and the loop goes on so that each bad entry gets logged.
    if (!kmFillOid(objectIDs[i], oids[i].oid)) result = 1;
    const auto type = kmInformationType(informationTypes, i);
    if (type == kInformationTypeNumber) {
      oids[i].type = kBerTagInteger;
    } else if (type == kInformationTypeString) {
      oids[i].type = kBerTagOctetString;
    } else {
      logMessage(LogLevel::Error, kUnknownInformationType);
      result = 1;
    }
  }
  return result;
}

// Each key is objectIDs[i].c_str(), so the strings must stay alive and unchanged while the columns
// are used. The loop covers all of objectIDs, so columns needs room for that many entries.
int KMSNMPController::makeKmTableColumnWithObjectIDs(const std::vector<std::string>& objectIDs,
                                                     const std::vector<std::int64_t>& informationTypes,
                                                     KmTableColumn* columns) const {
  if (columns == nullptr) return 1;
  int result = 0;
  for (std::size_t i = 0; i < objectIDs.size(); ++i) {
    columns[i].key = objectIDs[i].c_str();
    const auto type = kmInformationType(informationTypes, i);
    if (type == kInformationTypeNumber) {
      columns[i].handler = KMSNMPManagerAddNumber;
    } else if (type == kInformationTypeString) {
      columns[i].handler = KMSNMPManagerAddString;
    } else {
      // Never used: the table is not run when any entry failed.
      columns[i].handler = nullptr;
      logMessage(LogLevel::Error, kUnknownInformationType);
      result = 1;
    }
  }
  return result;
}

int KMSNMPController::makeKmTableDescWithObjectIDs(const std::vector<std::string>& objectIDs,
                                                   const std::vector<std::int64_t>& informationTypes, KmTableDesc table,
                                                   std::size_t count) const {
  // The columns are built only when every name was built, so a failed name leaves the columns
  // untouched.
  if (const int result = makeKmOIDWithObjectIDs(objectIDs, informationTypes, table.oids, count); result != 0) {
    return result;
  }
  return makeKmTableColumnWithObjectIDs(objectIDs, informationTypes, table.columns);
}

int KMSNMPController::makeKmTableDescWithObjectIDs(const std::vector<std::string>& objectIDs,
                                                   const std::vector<std::int64_t>& informationTypes,
                                                   KmTableDesc table) const {
  if (const int result = makeKmOIDWithObjectIDs(objectIDs, informationTypes, table.oids); result != 0) return result;
  return makeKmTableColumnWithObjectIDs(objectIDs, informationTypes, table.columns);
}

std::optional<Dictionary> KMSNMPController::getDeviceInformationsWithObjectIDs(
    const std::vector<std::string>* objectIDs, const std::vector<std::int64_t>* informationTypes, const char* ipAddress,
    std::uint8_t* connectionErrorStatus, SnmpOutcome* given, const SnmpRequestOptions& options) const {
  // A null argument returns nothing before any status is written.
  if (objectIDs == nullptr || informationTypes == nullptr || ipAddress == nullptr || connectionErrorStatus == nullptr) {
    return std::nullopt;
  }
  const std::size_t n = objectIDs->size();
  // The manager's table, like a message, holds at most 20 variables; more is refused, not split.
  if (n != informationTypes->size() || n == 0 || n > kSnmpMaxVarBinds) return std::nullopt;
  // The storage lives on this stack frame until the manager call has returned, which the table's
  // pointers need.
  TableStorage storage;
  const KmTableDesc table = storage.table(n);
  if (makeKmTableDescWithObjectIDs(*objectIDs, *informationTypes, table, n) != 0) return std::nullopt;

  SnmpOutcome local;
  // A local outcome stands in when the caller gave none, so the switch below always has an outcome
  // to read.
  SnmpOutcome& outcome = given != nullptr ? *given : local;
  std::uint8_t failed = 0;
  auto device = KMSNMPManagerCreateNetDeviceUnicast(&table, ipAddress, &failed, nullptr, nullptr, &outcome, options);
  // Silence, an unreadable or oversized answer, or no request at all count as "no valid answer".
  // An agent error-status gets its own code.
  switch (outcome.failure) {
    case SnmpFailure::None:
      break;
    case SnmpFailure::Unusable:
    case SnmpFailure::NoAnswer:
    case SnmpFailure::Malformed:
    case SnmpFailure::TooLarge:
      *connectionErrorStatus = kConnectionNoValidAnswer;
      return std::nullopt;
    case SnmpFailure::ErrorStatus:
      *connectionErrorStatus = kConnectionSnmpError;
      return std::nullopt;
    case SnmpFailure::TypeMismatch:
      // Not a connection failure: the variables of the asked type are kept, the others left out.
      break;
  }
  // Even with no failure or only a type mismatch, a missing dictionary gives nothing and leaves
  // the status as the caller set it.
  if (!device) return std::nullopt;
  // Drops the connection and IP address entries, which are not among the asked variables.
  device->erase(kKMSnmpConnectionKey);
  device->erase(kKMSnmpIPaddressKey);
  return device;
}

std::optional<Value> KMSNMPController::getDeviceInformationWithObjectID(const char* objectID,
                                                                        std::optional<std::int64_t> informationType,
                                                                        const char* ipAddress,
                                                                        std::uint8_t* connectionErrorStatus,
                                                                        const SnmpRequestOptions& options) const {
  if (objectID == nullptr || !informationType || ipAddress == nullptr) return std::nullopt;
  const std::vector<std::string> objectIDs{objectID};
  const std::vector<std::int64_t> types{*informationType};
  const auto values =
      getDeviceInformationsWithObjectIDs(&objectIDs, &types, ipAddress, connectionErrorStatus, nullptr, options);
  // A variable that came back with another type is left out of the dictionary, so find yields null
  // and the result is nothing, with no status written.
  const Value* value = values ? find(*values, objectIDs[0]) : nullptr;
  return value ? std::optional(*value) : std::nullopt;
}

bool KMSNMPController::setDeviceInformationsWithObjectID(const char* objectID,
                                                         std::optional<std::int64_t> informationType,
                                                         const Value* setValue, const char* ipAddress,
                                                         int tryNum, const SnmpRequestOptions& options) const {
  if (objectID == nullptr || ipAddress == nullptr) return false;
  // Without a value of the type's kind the set type stays 0, which the table builder refuses (and
  // logs) on every try.
  std::int64_t setType = 0;
  std::optional<Dictionary> values;
  // A string is sent as the bytes of its text; a number is converted to std::int32_t. Any other
  // combination leaves setType 0 and values empty.
  if (informationType == kInformationTypeString && setValue != nullptr && setValue->string() != nullptr) {
    const std::string& text = *setValue->string();
    setType = kInformationTypeString;
    values = Dictionary{{objectID, Value(Bytes(text.begin(), text.end()))}};
  } else if (informationType == kInformationTypeNumber && setValue != nullptr && setValue->integer()) {
    setType = kInformationTypeNumber;
    values = Dictionary{{objectID, Value(static_cast<std::int32_t>(*setValue->integer()))}};
  }
  // Zero or negative tries return false with no traffic.
  if (tryNum < 1) return false;

  const std::vector<std::string> objectIDs{objectID};
  const std::vector<std::int64_t> types{setType};
  // The first try always runs. Later tries run only while SnmpMayTryAgain(options) allows them.
  // Example: tryNum 5 gives at most 5 tries and 4 pauses.
  for (int attempt = 1; attempt <= tryNum && (attempt == 1 || SnmpMayTryAgain(options)); ++attempt) {
    // The table is rebuilt on each try because it points into this iteration's storage, which ends
    // with the iteration.
    TableStorage storage;
    const KmTableDesc table = storage.table(1);
    if (makeKmTableDescWithObjectIDs(objectIDs, types, table) == 0) {
      std::uint8_t commFailed = 0;
      if (KMSNMPManagerSetAndCreateNetDeviceUnicast(&table, ipAddress, &commFailed, values ? &*values : nullptr, nullptr,
                                                    options)) {
        return true;
      }
    }
    // No pause after the last try: nothing follows it.
    if (attempt < tryNum) kmPause(options.cancel);
  }
  return false;
}

bool KMSNMPController::setDeviceInformationsWithObjectID(const char* objectID,
                                                         std::optional<std::int64_t> informationType,
                                                         const Value* setValue, const char* ipAddress) const {
  // Uses kCommunicationRetryTime tries and default request options.
  return setDeviceInformationsWithObjectID(objectID, informationType, setValue, ipAddress, kCommunicationRetryTime);
}

}  // namespace km
