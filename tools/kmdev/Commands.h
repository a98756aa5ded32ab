#pragma once

#include "tools/kmdev/Command.h"

namespace km::kmdev {

int runDeviceId(const Options& options);
int runNetif(const Options& options);

}  // namespace km::kmdev
