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
