/*
 * Builds download URLs from the host named in the bundle's info dictionary.
 */
#include "search/Downloads.h"

namespace km::search {

std::string downloadAddress(const char* path, const Bundle& bundle) {
  const Value* host = find(bundle.infoDictionary(), kDownloadServerKey);
  // A missing or non-string host value leaves the host part empty.
  return "http://" + (host && host->string() ? *host->string() : std::string()) + path;
}

}  // namespace km::search
