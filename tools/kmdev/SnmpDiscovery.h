#pragma once

#include "platform/Value.h"

namespace km::kmdev {

// A broadcast get of sysName and sysDescr on every local IPv4 network with the configured
// community: each answer's sender and values. The community itself appears nowhere in it.
Array discoverSnmpAgents();

}  // namespace km::kmdev
