#pragma once

#include <string>
#include <string_view>

namespace km {

// A UUID as results carry it: "urn:uuid:" (RFC 4122, 3) dropped in any case, lower case, blanks
// trimmed.
std::string UuidText(std::string_view text);

}  // namespace km
