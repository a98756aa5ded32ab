#pragma once

#include <filesystem>
#include <memory>

#include "TempDir.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"

namespace km::test {

// A bundle with the application's interface files and translations and a model table of the test's own.
class AppTestBundle {
 public:
  explicit AppTestBundle(const Value& modelTable, const std::vector<std::string>& languages = {"en"},
                         bool translations = true) {
    namespace fs = std::filesystem;
    const fs::path shipped = KM_APP_RESOURCES;
    fs::copy(shipped, dir_.path(), fs::copy_options::recursive);
    if (!translations) fs::remove_all(dir_.path() / "translations");
    writePropertyList(dir_.path() / "ModelInfo.plist", modelTable);
    // The maker's own devices need no allow-list entry.
    writePropertyList(dir_.path() / "KMDeviceSearchID.plist", Value(Dictionary{}));
    bundle_ = std::make_shared<const Bundle>(dir_.path(), languages);
  }
  const std::shared_ptr<const Bundle>& bundle() const { return bundle_; }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::shared_ptr<const Bundle> bundle_;
};

inline Value modelRow(bool pro, bool sprint) {
  return Value(Dictionary{{"FineReader Pro", Value(pro)}, {"FineReader Sprint", Value(sprint)}});
}

}  // namespace km::test
