#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Bundle.h"

namespace km::search {

// The DNS-SD service types the search browses: the information property list's own type first,
// then those of the setting KMSearchServiceTypes, each type once ("_ipp._tcp" and "_ipp._tcp."
// are one type). Entries that are not service types are left out.
std::vector<std::string> searchServiceTypes(const Bundle& bundle);
// Those entries, as written, so that the user can be told which ones were passed over.
std::vector<std::string> refusedServiceTypes(const Bundle& bundle);

// "_name._tcp" or "_name._udp", with or without the final dot, the name as RFC 6335 §5.1 allows it.
bool isServiceType(std::string_view type);

}  // namespace km::search
