#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"
#include "platform/Value.h"

namespace km {

// The object-level face of the SNMP client: variables named by dotted object identifier text
// ("1.3.6.1.2.1.1.5.0"), each with an information type, read from and written to one device by
// unicast through the device manager. No state; blocking, one request at a time.
class KMSNMPController {
 public:
  // Information types: what a variable holds.
  // INTEGER, Counter32, Gauge32 or TimeTicks: a 64-bit number
  static constexpr std::int64_t kInformationTypeNumber = 1;
  static constexpr std::int64_t kInformationTypeString = 2;  // OCTET STRING, UTF-8 text

  // Connection error status of a get, written only on failure.
  // No valid answer: silence, an answer that cannot be read or is too large, or no request could be made.
  static constexpr std::uint8_t kConnectionNoValidAnswer = 1;
  static constexpr std::uint8_t kConnectionSnmpError = 2;  // error-status not 0

  // An object identifier text must split into fewer elements than this (and at least 2).
  static constexpr std::size_t kOIDElemMaxCount = 256;
  // Tries of a set when the caller gives none.
  static constexpr int kCommunicationRetryTime = 5;

  // Table building: 0, or 1 when any entry failed (every entry is processed; failures are logged).
  // The KmOID builders expect each entry's oid.subids to point at room for kOIDElemMaxCount
  // sub-identifiers. Column keys point into objectIDs, which must outlive the table.
  int makeKmOIDWithObjectIDs(const std::vector<std::string>& objectIDs, const std::vector<std::int64_t>& informationTypes,
                             KmOID* oids) const;
  int makeKmOIDWithObjectIDs(const std::vector<std::string>& objectIDs, const std::vector<std::int64_t>& informationTypes,
                             KmOID* oids, std::size_t count) const;
  int makeKmTableColumnWithObjectIDs(const std::vector<std::string>& objectIDs,
                                     const std::vector<std::int64_t>& informationTypes, KmTableColumn* columns) const;
  int makeKmTableDescWithObjectIDs(const std::vector<std::string>& objectIDs,
                                   const std::vector<std::int64_t>& informationTypes, KmTableDesc table,
                                   std::size_t count) const;
  int makeKmTableDescWithObjectIDs(const std::vector<std::string>& objectIDs,
                                   const std::vector<std::int64_t>& informationTypes, KmTableDesc table) const;

  // Reads the variables (1 to 20) from the device at ipAddress: a dictionary from object id text to a
  // number or a string, or nothing. *connectionErrorStatus, which the caller sets to 0 before, then
  // says why a get failed. A variable that came with another type than asked is left out of the
  // dictionary, without a status; outcome (when given) tells every failure apart: the variables
  // refused, and the agent's error-status and error-index. Null arguments, arrays of different lengths, no or more
  // than 20 variables, and tables that cannot be built give nothing without traffic.
  std::optional<Dictionary> getDeviceInformationsWithObjectIDs(const std::vector<std::string>* objectIDs,
                                                               const std::vector<std::int64_t>* informationTypes,
                                                               const char* ipAddress,
                                                               std::uint8_t* connectionErrorStatus,
                                                               SnmpOutcome* outcome = nullptr,
                                                               const SnmpRequestOptions& options = {}) const;
  // One variable's value.
  std::optional<Value> getDeviceInformationWithObjectID(const char* objectID, std::optional<std::int64_t> informationType,
                                                        const char* ipAddress, std::uint8_t* connectionErrorStatus,
                                                        const SnmpRequestOptions& options = {}) const;

  // Writes one variable: setValue is an integer value for kInformationTypeNumber and a string for
  // kInformationTypeString. Up to tryNum tries, 1 second apart, none after a cancel or the options'
  // deadline; true once the device answered the set without error.
  bool setDeviceInformationsWithObjectID(const char* objectID, std::optional<std::int64_t> informationType,
                                         const Value* setValue, const char* ipAddress, int tryNum,
                                         const SnmpRequestOptions& options = {}) const;
  bool setDeviceInformationsWithObjectID(const char* objectID, std::optional<std::int64_t> informationType,
                                         const Value* setValue, const char* ipAddress) const;
};

}  // namespace km
