// kmdev: the device library from the command line.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"

namespace km::kmdev {

std::span<const Command> commands() {
  static constexpr Command kCommands[] = {
      {"device-id", "device-id [--json] ID",
       "Prints the manufacturer, model, command set, compatible ID and serial number fields of an\n"
       "IEEE 1284 device ID. Exits 0 when it names a command set, model or manufacturer, else 1.",
       runDeviceId},
  };
  return kCommands;
}

namespace {

void usage(std::FILE* out) {
  std::fprintf(out, "usage: kmdev COMMAND [OPTIONS] [ARGUMENTS]\n\ncommands:\n");
  for (const auto& c : commands()) std::fprintf(out, "  kmdev %.*s\n", static_cast<int>(c.synopsis.size()), c.synopsis.data());
  std::fprintf(out, "\n'kmdev COMMAND --help' describes one command.\n");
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
    for (int i = 2; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--help" || arg == "-h") {
        commandHelp(command);
        return kExitOk;
      }
      if (arg == "--json") {
        options.json = true;
      } else if (arg == "--") {
        for (++i; i < argc; ++i) options.arguments.emplace_back(argv[i]);
      } else if (arg.starts_with("--")) {
        std::fprintf(stderr, "kmdev %s: unknown option %s\n", argv[1], argv[i]);
        return kExitUsage;
      } else {
        options.arguments.emplace_back(arg);
      }
    }
    const int status = command.run(options);
    if (status == kExitUsage) std::fprintf(stderr, "usage: kmdev %.*s\n", static_cast<int>(command.synopsis.size()), command.synopsis.data());
    return status;
  }
  std::fprintf(stderr, "kmdev: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return kExitUsage;
}
