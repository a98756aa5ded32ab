#pragma once

#include "tools/kmdev/Command.h"

namespace km::kmdev {

int runDeviceId(const Options& options);
int runNetif(const Options& options);
// "usb list" and "usb watch": runUsb dispatches on the first argument.
int runUsb(const Options& options);
int runUsbList(const Options& options);
int runUsbWatch(const Options& options);
// "dnssd browse|lookup|resolve|resolve-uri": runDnssd dispatches on the first argument.
int runDnssd(const Options& options);
int runNetworkSearch(const Options& options);
int runSearch(const Options& options);
// "snmp get|set|discover|find-node": runSnmp dispatches on the first argument.
int runSnmp(const Options& options);

}  // namespace km::kmdev
