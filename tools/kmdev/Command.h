#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace km::kmdev {

// Exit statuses shared by every command.
enum Exit : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 64 };

struct Options {
  bool json = false;
  std::vector<std::string> arguments;  // positional, after the command's name
};

struct Command {
  std::string_view name;
  std::string_view synopsis;
  std::string_view help;
  int (*run)(const Options& options);
};

// The commands of the tool, in the order help lists them.
std::span<const Command> commands();

}  // namespace km::kmdev
