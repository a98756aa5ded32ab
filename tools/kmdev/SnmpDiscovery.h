#pragma once

#include "platform/StopToken.h"
#include "platform/Value.h"

namespace km::kmdev {

// A broadcast get of sysName and sysDescr on every local IPv4 network with the configured
// community: each agent's address and the values of its first answer. The community itself
// appears nowhere in it. Ends at once, with the answers so far, when cancel is cancelled.
Array discoverSnmpAgents(const StopToken& cancel);

}  // namespace km::kmdev
