// kmdev: the device library from the command line.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"

namespace km::kmdev {

std::span<const Command> commands() {
  static constexpr Command kCommands[] = {
      {"device-id", "device-id [--json] ID",
       "Prints the manufacturer, model, command set, compatible ID and serial number fields of an\n"
       "IEEE 1284 device ID. Exits 0 when it names a command set, model or manufacturer, else 1.",
       "", runDeviceId},
      {"netif", "netif [--json]",
       "Lists the network interfaces that are up and have IPv4 addresses: name, index, address, mask\n"
       "and broadcast address, one line per address; '*' marks the primary interface, the one of the\n"
       "IPv4 default route. Exits 1 when the interfaces cannot be listed.",
       "", runNetif},
      {"usb", "usb list [--verbose] [--json]",
       "list: the maker's USB printers and scanners present now, and other vendors' devices that the\n"
       "allow-list names, with vendor and product IDs, location ID, manufacturer, model and device URI;\n"
       "--verbose also says why every other device was left out.\n"
       "watch: reports such devices as they arrive (+) and leave (-) until interrupted (Ctrl-C), then\n"
       "exits 0. With --json, one JSON document per line and event.\n"
       "Exits 1 when the USB host cannot be reached.",
       "--verbose", runUsb},
      {"usb", "usb watch [--json]", "", "", runUsb},
      {"dnssd", "dnssd browse TYPE [--seconds N] [--json]",
       "browse: browses TYPE (e.g. _ipp._tcp.) for N seconds (default 5), resolves every instance found and\n"
       "prints each instance record as it is resolved (address, model, location, device URI, TXT entries)\n"
       "and each removal.\n"
       "lookup: resolves NAME of TYPE in DOMAIN (default local.) until it falls silent for 3 seconds and\n"
       "prints its record; exits 1 when its host's address could not be looked up.\n"
       "resolve: resolves NAME once and prints its record; exits 1 without an answer.\n"
       "resolve-uri: prints the addresses of a device URI (dnssd://, mdns:// or one with a host name),\n"
       "waiting at most S seconds (default 5).\n"
       "Exits 1 when avahi-daemon cannot be reached.",
       "--seconds= --timeout=", runDnssd},
      {"dnssd", "dnssd lookup NAME TYPE [DOMAIN] [--json]", "", "", runDnssd},
      {"dnssd", "dnssd resolve NAME TYPE [DOMAIN] [--json]", "", "", runDnssd},
      {"dnssd", "dnssd resolve-uri URI [--timeout S] [--json]", "", "", runDnssd},
      {"network-search", "network-search [--type TYPE] [--seconds N] [--json]",
       "Runs the application's network search for N seconds (default 5) on TYPE (default: BonjourNetwork\n"
       "of the bundle's Info.plist) and prints each device event (add, update, remove) with the device's\n"
       "display name, model, vendor, location, device URI, addresses and service types.\n"
       "Exits 1 when avahi-daemon cannot be reached.",
       "--type= --seconds=", runNetworkSearch},
      {"search", "search [--period SECONDS] [--json]",
       "Runs the application's search without a window: the DNS-SD, SNMP and USB searches for one period\n"
       "(default 5 seconds), and a second one when no supported model was found in the first; then prints\n"
       "the supported models found and the editions offered for them, with their download addresses;\n"
       "--json also lists every device found, one per physical device, with the ways to reach it.\n"
       "Exits 0 when a supported model was found, 2 when none was.",
       "--period=", runSearch},
      {"snmp", "snmp get [SNMP OPTIONS] ADDRESS OID:int|string... [--json]",
       "get: reads up to 20 variables from the SNMPv1 agent at ADDRESS (numeric IPv4 or IPv6) and prints\n"
       "one 'OID = value' line per variable in the order asked; int (INTEGER, Counter32, Gauge32 or\n"
       "TimeTicks) or string says what each holds. Text from the device is printed with control\n"
       "characters escaped.\n"
       "set: writes VALUE (an int, or a string) to OID, up to N tries 1 second apart (default 5).\n"
       "discover: broadcasts a get on every local IPv4 network at once and prints each answer with its\n"
       "sender's address (takes one timeout).\n"
       "find-node: finds the device whose sysName (1.3.6.1.2.1.1.5.0) is NAME and prints its address.\n"
       "\n"
       "SNMP options:\n"
       "  --timeout S          wait S seconds for each answer (setting KMSNMPWaitMilliseconds, 2 s)\n"
       "  --retries N          send N more times when no answer comes (setting KMSNMPAttempts, 2 in all)\n"
       "  --community-file F   the community is the first line of F\n"
       "  --community C        the community C (visible to every local user; prefer the file or\n"
       "                       $KM_SNMP_COMMUNITY). Without either: $KM_SNMP_COMMUNITY, else the\n"
       "                       setting KMSNMPCommunity.\n"
       "\n"
       "Exits 0 on success; 1 when the operation failed otherwise (set not accepted); 3 when no answer\n"
       "came (no agent, or not for this community); 4 when the agent answered with an SNMP error (the\n"
       "message names it and its index); 5 when the answer was malformed or about other variables; 6\n"
       "when it was larger than a request can hold; 7 when some variables came without a value of the\n"
       "type asked (the others are printed); 64 for a usage error.",
       "--community= --community-file= --timeout= --retries= --tries=", runSnmp},
      {"snmp", "snmp set [SNMP OPTIONS] [--tries N] ADDRESS OID int|string VALUE [--json]", "", "", runSnmp},
      {"snmp", "snmp discover [SNMP OPTIONS] OID:int|string... [--json]", "", "", runSnmp},
      {"snmp", "snmp find-node [SNMP OPTIONS] NAME [--json]", "", "", runSnmp},
  };
  return kCommands;
}

namespace {

void usage(std::FILE* out) {
  std::fprintf(out, "usage: kmdev COMMAND [OPTIONS] [ARGUMENTS]\n\ncommands:\n");
  for (const auto& c : commands()) std::fprintf(out, "  kmdev %.*s\n", static_cast<int>(c.synopsis.size()), c.synopsis.data());
  std::fprintf(out, "\n'kmdev COMMAND --help' describes one command.\n");
}

void printSynopsis(const Command& c) {
  std::fprintf(stderr, "usage: kmdev %.*s\n", static_cast<int>(c.synopsis.size()), c.synopsis.data());
}

// Whether the command declares the option, and whether it takes a value.
std::optional<bool> declared(const Command& c, std::string_view option) {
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

enum class Parse { Run, Help, Bad };

Parse parseArguments(const Command& command, int argc, char** argv, Options& options) {
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return Parse::Help;
    if (arg == "--json") {
      options.json = true;
      continue;
    }
    if (arg == "--") {
      for (++i; i < argc; ++i) options.arguments.emplace_back(argv[i]);
      break;
    }
    if (!arg.starts_with("--")) {
      options.arguments.emplace_back(arg);
      continue;
    }
    std::optional<std::string_view> inlineValue;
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
      if (inlineValue) return Parse::Bad;
      options.flags.emplace(arg);
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kmdev: option %.*s needs a value\n", static_cast<int>(arg.size()), arg.data());
        return Parse::Bad;
      }
      inlineValue = argv[++i];
    }
    options.values.insert_or_assign(std::string(arg), std::string(*inlineValue));
  }
  return Parse::Run;
}

void commandHelp(const Command& c) {
  std::printf("usage: kmdev %.*s\n\n%.*s\n", static_cast<int>(c.synopsis.size()), c.synopsis.data(),
              static_cast<int>(c.help.size()), c.help.data());
}

}  // namespace
}  // namespace km::kmdev

int main(int argc, char** argv) {
  using namespace km::kmdev;
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUsage : kExitOk;
  }
  const std::string_view name = argv[1];
  for (const auto& command : commands()) {
    if (command.name != name) continue;
    Options options;
    switch (parseArguments(command, argc - 2, argv + 2, options)) {
      case Parse::Help:
        commandHelp(command);
        return kExitOk;
      case Parse::Bad:
        printSynopsis(command);
        return kExitUsage;
      case Parse::Run:
        break;
    }
    const int status = command.run(options);
    if (status == kExitUsage) printSynopsis(command);
    return status;
  }
  std::fprintf(stderr, "kmdev: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return kExitUsage;
}
