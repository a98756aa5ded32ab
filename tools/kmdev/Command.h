#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace km::kmdev {

// Exit statuses shared by every command; a command may add its own above kExitFailure.
enum Exit : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 64 };

struct Options {
  bool json = false;
  std::set<std::string, std::less<>> flags;                    // --verbose
  // --community C or --community=C; each value of an option given more than once, in order.
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::vector<std::string> arguments;                          // positional, after the command's words

  bool flag(std::string_view name) const { return flags.contains(name); }
  // The last value given.
  const std::string* value(std::string_view name) const;
  std::vector<std::string> allValues(std::string_view name) const;
};

// One row per verb: "usb list" and "usb watch" are rows of their own, each with its options.
struct Command {
  std::string_view name;      // the words that select it: "usb list"
  std::string_view synopsis;  // what follows the words: "[--verbose] [--json]"
  std::string_view help;
  // The options the command takes besides --json and --help, space-separated; a trailing '='
  // marks one that takes a value: "--community= --verbose".
  std::string_view options;
  int (*run)(const Options& options);
};

// The commands of the tool, in the order help lists them.
std::span<const Command> commands();

// An option's integer value within [min, max]; prints why and returns nothing when it is not one.
std::optional<long> integerOption(const Options& options, std::string_view name, long fallback, long min, long max);

}  // namespace km::kmdev
