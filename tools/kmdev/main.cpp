// kmdev: the device library from the command line.
#include <algorithm>
#include <cstdio>
#include <string>
#include <cstring>
#include <optional>
#include <string_view>

#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"

namespace km::kmdev {

// The static table drives both dispatch and help. main runs the first entry whose name words equal
// the leading arguments, and usage lists entries in this order. Each entry holds name, synopsis,
// help text, declared options and the run function. Options are space-separated, and a trailing
// '=' means the option takes a value. --json and --help are never declared, because parseArguments
// accepts them for every command. Names are compared word by word, so "dnssd resolve" never
// swallows "dnssd resolve-uri".
std::span<const Command> commands() {
  static constexpr Command kCommands[] = {
      {"device-id", "[--json] ID",
       "Prints the manufacturer, model, command set, compatible ID and serial number fields of an\n"
       "IEEE 1284 device ID. Exits 0 when it names a command set, model or manufacturer, else 1.",
       "", runDeviceId},
      {"netif", "[--json]",
       "Lists the network interfaces that are up and have IPv4 addresses: name, index, address, mask\n"
       "and broadcast address, one line per address; '*' marks the primary interface, the one of the\n"
       "IPv4 default route. Exits 1 when the interfaces cannot be listed.",
       "", runNetif},
      {"usb list", "[--verbose] [--json]",
       "Lists the maker's USB printers and scanners present now, and other vendors' devices that the\n"
       "allow-list names, with vendor and product IDs, location ID, manufacturer, model and device URI;\n"
       "--verbose also says why every other device was left out.\n"
       "Exits 1 when the USB host cannot be reached.",
       "--verbose", runUsbList},
      {"usb watch", "[--json]",
       "Reports the maker's and allow-listed USB devices as they arrive (+) and leave (-) until\n"
       "interrupted (Ctrl-C), then exits 0. With --json, one JSON document per line and event.\n"
       "Exits 1 when the USB host cannot be reached.",
       "", runUsbWatch},
      {"dnssd browse", "TYPE [--seconds N] [--domain DOMAIN] [--json]",
       "Browses TYPE (e.g. _ipp._tcp.) for N seconds (default 5), resolves every instance found and\n"
       "prints each instance record as it is resolved (address, model, location, device URI, TXT entries)\n"
       "and each removal. Exits 1 when avahi-daemon cannot be reached.\n"
       "With --domain, browses DOMAIN in unicast DNS instead (wide-area DNS-SD, RFC 6763): the PTR, SRV,\n"
       "TXT and address records the system's DNS servers give, within 4.5 seconds. Exits 1 when the\n"
       "servers do not answer for DOMAIN or answer with an error (SERVFAIL, REFUSED).",
       "--seconds= --domain=", runDnssdBrowse},
      {"dnssd lookup", "NAME TYPE [DOMAIN] [--json]",
       "Resolves NAME of TYPE in DOMAIN (default local.) until it falls silent for 3 seconds (15 at\n"
       "most) and prints its record. Exits 1 when its host's address could not be looked up, or when\n"
       "avahi-daemon cannot be reached.",
       "", runDnssdLookup},
      {"dnssd resolve", "NAME TYPE [DOMAIN] [--json]",
       "Resolves NAME of TYPE in DOMAIN (default local.) once and prints its record. Exits 1 without\n"
       "an answer, or when avahi-daemon cannot be reached.",
       "", runDnssdResolve},
      {"dnssd resolve-uri", "URI [--timeout S] [--json]",
       "Prints the addresses of a device URI (dnssd://, mdns:// or one with a host name), waiting at\n"
       "most S seconds (default 5). Exits 1 when it cannot be resolved.",
       "--timeout=", runDnssdResolveURI},
      {"network-search", "[--type TYPE] [--seconds N] [--json]",
       "Runs the application's network search for N seconds (default 5) on TYPE (default: BonjourNetwork\n"
       "of the bundle's Info.plist) and prints each device event (add, update, remove) with the device's\n"
       "display name, model, vendor, location, device URI, addresses and service types.\n"
       "Exits 1 when avahi-daemon cannot be reached.",
       "--type= --seconds=", runNetworkSearch},
      {"search", "[--period SECONDS] [--address HOST]... [--range RANGE]... [--json]",
       "Runs the application's search without a window: the DNS-SD (multicast, and unicast in the domains of\n"
       "'kmdev wide-area'), SNMP, WS-Discovery, USB, print queue and SANE scanner searches for one period\n"
       "(default 5 seconds), and a second one when no supported model was found in the first;\n"
       "then prints the supported models found, the editions offered for them with their download addresses, and\n"
       "the devices seen that are not supported. A source that could not search (avahi-daemon not\n"
       "running, no permission for a USB device) is named on standard error with what to do about it.\n"
       "The devices at the addresses of the setting KMSearchAddresses, those remembered by the window\n"
       "and those of --address (a host name or address; repeatable) are asked directly (the source\n"
       "\"address\"); one that does not answer is named, never found.\n"
       "Each --range (10.1.2.0/24, 10.1.2.10-10.1.2.60 or 10.1.2.10-60; IPv4, at most 1024 addresses;\n"
       "repeatable) and each range the window remembered is swept (the source \"range\"): every address\n"
       "is sent one SNMP request and a connect to port 631, at most KMSearchRangeRate packets per second,\n"
       "and each that answers is asked as --address asks; each range is told once, with how many of its\n"
       "addresses answered. A range that cannot be read is a usage error, with the reason.\n"
       "--json adds each source's state under \"sources\" and every device found, one per physical\n"
       "device with the ways to reach it, under \"devices\".\n"
       "Exits 0 when a supported model was found; 2 when none was and every source could search; 1 when\n"
       "none was and a source could not search; 130 when interrupted (Ctrl-C).",
       "--period= --address= --range=", runSearch},
      {"probe", "HOST|ADDRESS [--timeout S] [--json]",
       "Asks one device by its host name or address (IPv4, or IPv6 with or without brackets and zone)\n"
       "every way at once: IPP Get-Printer-Attributes over ipp and ipps on the usual resource paths, the\n"
       "eSCL scanner capabilities over http and https, and SNMP (IEEE 1284 device ID, hrDeviceDescr,\n"
       "sysName, prtGeneralSerialNumber). All end within S seconds (default 3).\n"
       "Prints the device's model (matched against the model\n"
       "table), maker, serial number and UUID, and each way with the URI that answered or why it did\n"
       "not; --json prints one object.\n"
       "Exits 0 when a supported model answered; 2 when a device answered but its model is not\n"
       "supported; 1 when nothing answered (each way's reason is named) or the host does not resolve.",
       "--timeout=", runProbe},
      {"queues", "[--json]",
       "Lists the print queues of the scheduler this computer prints through (CUPS_SERVER, client.conf):\n"
       "name, device URI, make and model, and whether the model table supports the model it names\n"
       "(\"generic\" for a queue that names none, whose device the search asks at its host).\n"
       "Exits 1 when the scheduler cannot be reached or does not answer within 2 s.",
       "", runQueues},
      {"remembered", "[--json]",
       "Lists the devices the window remembered from Enter Address and the ranges from Search a Range (in\n"
       "$XDG_CONFIG_HOME/kmdevice/addresses.plist, else ~/.config/kmdevice/addresses.plist), which every\n"
       "search asks or sweeps: address or range, model, and in how many searches in a row each has not\n"
       "answered; one silent in 3 is marked as one to forget. Exits 1 when neither XDG_CONFIG_HOME nor\n"
       "HOME is set.",
       "", runRemembered},
      {"forget", "HOST",
       "Forgets the remembered device at HOST, or the remembered range HOST (letter case aside), so that\n"
       "searches no longer ask it.\n"
       "Exits 1 when HOST is not remembered or the file cannot be rewritten (one that cannot be read as\n"
       "the list is left as it is).",
       "", runForget},
      {"report", "[--seconds N]",
       "Prints one JSON document for a bug report: versions, settings (the community strings left out),\n"
       "the network interfaces, the network search's services with their TXT records as sent (hex), the\n"
       "USB devices with their IEEE 1284 device IDs and why others were left out, each source's state,\n"
       "the SNMP agents that answer a broadcast for sysName and sysDescr, the WS-Discovery devices as\n"
       "'wsd probe' shows them, and timings. Searches for N\n"
       "seconds (default 5). Never prints a community string. Exits 130 when interrupted (Ctrl-C).",
       "--seconds=", runReport},
      {"scanners", "[--json]",
       "Lists the scanners SANE lists (as 'scanimage -L' does, through the backends of SANE's dll.conf,\n"
       "or of $SANE_CONFIG_DIR's), each with its URI (sane: and the device's name), maker, model and type,\n"
       "and whether its model is supported. The listing runs apart from kmdev and is ended after 4\n"
       "seconds; a backend that hangs or crashes is named on standard error, as 'kmdev search' does.\n"
       "--json prints \"scanners\" and the source's state as 'kmdev search --json' gives it (\"source\").\n"
       "Exits 0 when a supported model is listed; 2 when none is; 1 when SANE could not list its\n"
       "scanners (libsane missing, a backend that hangs or crashes); 130 when interrupted (Ctrl-C).",
       "", runScanners},
      {"wide-area", "[--json]",
       "Browses the domains of the system's DNS configuration (the search domains of /etc/resolv.conf, or of\n"
       "systemd-resolved's), those of the setting KMSearchDomains and those their b._dns-sd._udp and\n"
       "db._dns-sd._udp records name, for the service types the search browses, as the search's\n"
       "wide-area source does: each domain and where it came from, then each service (domain, name, type,\n"
       "model, whether the model is supported, device URI). A domain whose servers do not answer or\n"
       "answer with an error is named on standard error with the servers.\n"
       "--json prints \"servers\", \"domains\", \"services\" and the source's state as 'kmdev search --json'\n"
       "gives it (\"source\").\n"
       "Exits 0 when a supported model is published; 2 when none is; 1 when none is and a domain could\n"
       "not be browsed; 130 when interrupted (Ctrl-C).",
       "", runWideArea},
      {"snmp get", "[SNMP OPTIONS] ADDRESS OID:int|string... [--json]",
       "Reads up to 20 variables from the SNMPv1 agent at ADDRESS (numeric IPv4 or IPv6) and prints\n"
       "one 'OID = value' line per variable in the order asked; int (INTEGER, Counter32, Gauge32 or\n"
       "TimeTicks) or string says what each holds. Text from the device is printed with control\n"
       "characters escaped.\n"
       "Exits 0 on success; 3 when no answer came (no agent, or not for this community);\n"
       "4 when the agent answered with an SNMP error (the message names it and its index); 5 when the\n"
       "answer was malformed or about other variables; 6 when it was larger than a request can hold\n"
       "(a datagram over 1500 octets, over 20 variables or 1500 octets of strings);\n"
       "7 when some variables came without a value of the type asked (the others are printed); 64 for\n"
       "a usage error.",
       "--community= --community-file= --timeout= --retries=", runSnmpGet},
      {"snmp set", "[SNMP OPTIONS] [--tries N] ADDRESS OID int|string VALUE [--json]",
       "Writes VALUE (an int, or a string) to OID, up to N tries 1 second apart (default 5).\n"
       "Exits 0 when the agent accepted it, 1 when it did not, 64 for a usage error.",
       "--community= --community-file= --timeout= --retries= --tries=", runSnmpSet},
      {"snmp discover", "[SNMP OPTIONS] OID:int|string... [--json]",
       "Broadcasts a get on every local IPv4 network at once and prints the first answer of each agent\n"
       "with its address (takes one timeout). Exits 3 when no device answered.",
       "--community= --community-file= --timeout= --retries=", runSnmpDiscover},
      {"snmp find-node", "[SNMP OPTIONS] NAME [--json]",
       "Finds the device whose sysName (1.3.6.1.2.1.1.5.0) is NAME and prints its address.\n"
       "Exits 3 when no such device answered.",
       "--community= --community-file= --timeout= --retries=", runSnmpFindNode},
      {"wsd probe", "[--seconds N] [--json]",
       "Probes for WS-Discovery devices, printers and scanners by multicast on every interface up with\n"
       "multicast, collects the matches for N seconds (default 3) and reads each device's metadata\n"
       "(maker, model, name, serial number, hosted services); prints each device with its endpoint, types\n"
       "and transport addresses, and why answers were left out. Exits 0 when a device answered, 2 when\n"
       "none did, 1 when the probe could not be sent (no interface with multicast), 130 when interrupted.",
       "--seconds=", runWsdProbe},
  };
  // The array is static constexpr, so the returned span stays valid for the whole program.
  return kCommands;
}

namespace {

// Appended by commandHelp only for commands whose synopsis contains "[SNMP OPTIONS]".
constexpr char kSnmpOptionsHelp[] =
    "SNMP options:\n"
    "  --timeout S          wait S seconds for each answer (setting KMSNMPWaitMilliseconds, 2 s)\n"
    "  --retries N          send N more times when no answer comes (setting KMSNMPAttempts, 2 in all)\n"
    "  --community-file F   the community is the first line of F\n"
    "  --community C        the community C (visible to every local user; prefer the file or\n"
    "                       $KM_SNMP_COMMUNITY). Without either: $KM_SNMP_COMMUNITY, else the\n"
    "                       setting KMSNMPCommunity.\n";

// Uses %.*s because the string_view fields are not null-terminated. Precision must be an int,
// hence the casts.
void printSynopsis(std::FILE* out, const Command& c) {
  std::fprintf(out, "kmdev %.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(), static_cast<int>(c.synopsis.size()),
               c.synopsis.data());
}

// Every command, or those whose name starts with group ("usb" lists "usb list" and "usb watch").
void usage(std::FILE* out, std::string_view group = {}) {
  std::fprintf(out, "usage:\n");
  for (const auto& c : commands()) {
    // The group is matched with a trailing space. Group "usb" lists "usb list" and "usb watch",
    // but neither a one-word command named "usb" nor a name like "usbx".
    if (group.empty() || c.name.starts_with(std::string(group) + " ")) {
      std::fprintf(out, "  ");
      printSynopsis(out, c);
    }
  }
  // This line is printed even when a group filter left the list empty.
  std::fprintf(out, "\n'kmdev COMMAND --help' describes one command; 'kmdev --version' prints the version.\n");
}

// The number of leading arguments that spell the command's name, 0 when they do not.
int matchedWords(const Command& c, int argc, char** argv) {
  // Consumes the name one space-separated word at a time against argv. For "usb list",
  // {"usb","list","--json"} gives 2, while {"usb"} gives 0 because the second word has no
  // argument. Arguments beyond the name are not inspected.
  std::string_view name = c.name;
  int words = 0;
  while (!name.empty()) {
    const auto space = name.find(' ');
    const std::string_view word = name.substr(0, space);
    // Any missing or differing word rejects the whole name rather than returning a partial count.
    if (words >= argc || word != argv[words]) return 0;
    ++words;
    name = space == std::string_view::npos ? std::string_view() : name.substr(space + 1);
  }
  return words;
}

// Whether the command declares the option, and whether it takes a value.
std::optional<bool> declared(const Command& c, std::string_view option) {
  // Scans the declared list, such as "--seconds= --domain=". "--domain" finds "--domain=" and
  // yields true, a "--verbose" entry yields false, and an option not in the list, or an empty
  // list, yields nullopt.
  std::string_view list = c.options;
  while (!list.empty()) {
    const auto space = list.find(' ');
    std::string_view entry = list.substr(0, space);
    list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
    const bool takesValue = entry.ends_with('=');
    if (takesValue) entry.remove_suffix(1);
    if (entry == option) return takesValue;
  }
  return std::nullopt;
}

// Run means options are filled, Help means the command's help was asked for, and Bad means the
// caller prints the synopsis and returns kExitUsage.
enum class Parse { Run, Help, Bad };

// Works on the arguments after the command's name words, in order. The first --help, -h or bad
// option decides the result, so "--bogus --help" is Bad while "--help --bogus" is Help.
// Single-dash words other than -h, such as "-v", become positional arguments.
Parse parseArguments(const Command& command, int argc, char** argv, Options& options) {
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return Parse::Help;
    if (arg == "--json") {
      options.json = true;
      continue;
    }
    // Everything after "--" is positional, even words that begin with "--".
    if (arg == "--") {
      for (++i; i < argc; ++i) options.arguments.emplace_back(argv[i]);
      break;
    }
    if (!arg.starts_with("--")) {
      options.arguments.emplace_back(arg);
      continue;
    }
    std::optional<std::string_view> inlineValue;
    // "--seconds=5" splits into "--seconds" and "5". "--seconds=" gives an empty inline value that
    // is still present, so the next argument is not consumed. "--json=1" reaches declared as
    // "--json" and is rejected unless the command lists it.
    if (const auto equals = arg.find('='); equals != std::string_view::npos) {
      inlineValue = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    const auto takesValue = declared(command, arg);
    if (!takesValue) {
      std::fprintf(stderr, "kmdev %.*s: unknown option %.*s\n", static_cast<int>(command.name.size()),
                   command.name.data(), static_cast<int>(arg.size()), arg.data());
      return Parse::Bad;
    }
    if (!*takesValue) {
      // A value given to a plain flag is rejected without a message of its own; only main's
      // synopsis follows.
      if (inlineValue) return Parse::Bad;
      options.flags.emplace(arg);
      continue;
    }
    // A separate value is taken verbatim, so "--domain --json" makes "--json" the domain. A
    // trailing option with no value left is an error.
    if (!inlineValue) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kmdev: option %.*s needs a value\n", static_cast<int>(arg.size()), arg.data());
        return Parse::Bad;
      }
      inlineValue = argv[++i];
    }
    // Values are appended under the option name, so repeated options such as --address or --range
    // keep every value in the order given.
    options.values[std::string(arg)].emplace_back(*inlineValue);
  }
  return Parse::Run;
}

void commandHelp(const Command& c) {
  std::printf("usage: ");
  printSynopsis(stdout, c);
  std::printf("\n%.*s\n", static_cast<int>(c.help.size()), c.help.data());
  // This check depends on the literal text in the synopsis, not on the declared options.
  if (c.synopsis.find("[SNMP OPTIONS]") != std::string_view::npos) std::printf("\n%s", kSnmpOptionsHelp);
}

}  // namespace
}  // namespace km::kmdev

int main(int argc, char** argv) {
  using namespace km::kmdev;
  // A bare "kmdev" is a usage error with help on standard error. An explicit --help or -h as the
  // first argument prints to standard output and succeeds. Only argv[1] is checked here.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUsage : kExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    // KM_VERSION is a macro defined outside this file. --version is recognised only as the first
    // argument.
    std::printf("kmdev %s\n", KM_VERSION);
    return kExitOk;
  }
  // Tries entries in table order and stops at the first whose full name matches. Arguments after
  // the name go to parseArguments.
  for (const auto& command : commands()) {
    const int words = matchedWords(command, argc - 1, argv + 1);
    if (words == 0) continue;
    Options options;
    switch (parseArguments(command, argc - 1 - words, argv + 1 + words, options)) {
      case Parse::Help:
        commandHelp(command);
        return kExitOk;
      case Parse::Bad:
        // For unknown options and missing values, parseArguments has already printed its reason,
        // so the synopsis follows that message.
        std::fprintf(stderr, "usage: ");
        printSynopsis(stderr, command);
        return kExitUsage;
      case Parse::Run:
        break;
    }
    const int status = command.run(options);
    // A command that reports kExitUsage itself also gets its synopsis printed after its own
    // output.
    if (status == kExitUsage) {
      std::fprintf(stderr, "usage: ");
      printSynopsis(stderr, command);
    }
    return status;
  }
  // A group's name alone ("kmdev usb") or with an unknown verb lists the group's commands.
  const std::string_view group = argv[1];
  // argv[1] is a group when it is the first word of some multi-word command. "kmdev usb" therefore
  // counts, while an unknown "kmdev foo" does not.
  const bool isGroup = std::any_of(commands().begin(), commands().end(), [group](const Command& c) {
    return c.name.starts_with(std::string(group) + " ");
  });
  // "kmdev usb --help" lists that group's commands on standard output and succeeds.
  if (isGroup && argc >= 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
    usage(stdout, group);
    return kExitOk;
  }
  // "kmdev usb foo" names the unknown action. "kmdev usb" alone prints no message and falls
  // through to the group usage on standard error.
  if (isGroup && argc >= 3) std::fprintf(stderr, "kmdev %s: unknown action '%s'\n", argv[1], argv[2]);
  if (!isGroup) std::fprintf(stderr, "kmdev: unknown command '%s'\n", argv[1]);
  // Unknown commands get the full listing, unknown actions only their group's. Both return
  // kExitUsage.
  usage(stderr, isGroup ? group : std::string_view());
  return kExitUsage;
}
