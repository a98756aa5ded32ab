/*
 * Looks up parsed option values and turns one into a bounded integer, printing the reason when it
 * cannot. When an option is given more than once, each value is kept in order and the lookups read
 * from that list.
 */
#include "tools/kmdev/Command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace km::kmdev {

const std::string* Options::value(std::string_view name) const {
  const auto it = values.find(name);
  // With "--seconds 3 --seconds 7", the lookup returns "7".
  return it == values.end() ? nullptr : &it->second.back();
}

std::vector<std::string> Options::allValues(std::string_view name) const {
  const auto it = values.find(name);
  return it == values.end() ? std::vector<std::string>() : it->second;
}

std::optional<long> integerOption(const Options& options, std::string_view name, long fallback, long min, long max) {
  const std::string* text = options.value(name);
  if (!text) return fallback;
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(text->c_str(), &end, 10);
  // Rejects an empty value, trailing text such as "5s", an out-of-range strtol result (errno set),
  // and anything outside [min, max].
  if (text->empty() || *end != '\0' || errno != 0 || number < min || number > max) {
    std::fprintf(stderr, "kmdev: %.*s must be a whole number from %ld to %ld\n", static_cast<int>(name.size()),
                 name.data(), min, max);
    return std::nullopt;
  }
  return number;
}

}  // namespace km::kmdev
