#pragma once

#include <QString>

#include "platform/Bundle.h"

namespace km::app {

// The bundle's text for key; the key itself, or the fallback when one is given, when it has none.
inline QString localized(const Bundle& bundle, const char* key, const char* fallback = "") {
  return QString::fromStdString(bundle.localizedString(key, fallback));
}

}  // namespace km::app
