#include "app/Downloads.h"

namespace km::app {

std::string downloadAddress(const char* path, const Bundle& bundle) {
  const Value* host = find(bundle.infoDictionary(), kDownloadServerKey);
  return "http://" + (host && host->string() ? *host->string() : std::string()) + path;
}

}  // namespace km::app
