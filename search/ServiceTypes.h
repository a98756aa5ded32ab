#pragma once

#include <string>
#include <vector>

#include "platform/Bundle.h"

namespace km::search {

// The DNS-SD service types the search browses: the information property list's own type first,
// then those of the setting KMSearchServiceTypes, each type once ("_ipp._tcp" and "_ipp._tcp."
// are one type).
std::vector<std::string> searchServiceTypes(const Bundle& bundle);

}  // namespace km::search
