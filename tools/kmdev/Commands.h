/*
 * Declares the handlers that the command table's run pointers call, one per verb. Each takes the
 * parsed Options, with the command's own words already removed from the positional arguments, and
 * returns an exit status.
 */
#pragma once

#include "tools/kmdev/Command.h"

namespace km::kmdev {

// One handler per row of the command table; the command's words are not among the arguments.
int runDeviceId(const Options& options);
int runNetif(const Options& options);
int runUsbList(const Options& options);
int runUsbWatch(const Options& options);
int runDnssdBrowse(const Options& options);
int runDnssdLookup(const Options& options);
int runDnssdResolve(const Options& options);
int runDnssdResolveURI(const Options& options);
int runNetworkSearch(const Options& options);
int runSearch(const Options& options);
int runQueues(const Options& options);
int runProbe(const Options& options);
int runReport(const Options& options);
int runRemembered(const Options& options);
int runScanners(const Options& options);
int runWideArea(const Options& options);
// runDnssdBrowse hands off to this handler when --domain is given.
int runDnssdBrowseDomain(const Options& options);
int runForget(const Options& options);
int runSnmpGet(const Options& options);
int runSnmpSet(const Options& options);
int runSnmpDiscover(const Options& options);
int runSnmpFindNode(const Options& options);
int runWsdProbe(const Options& options);

}  // namespace km::kmdev
