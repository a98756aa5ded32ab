#include "platform/FileData.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/UniqueFd.h"

namespace km {

// With read(2), not a file stream: a stream's first use sets up the C++ locale, a good part of
// libstdc++ that the window's start would otherwise load for its few small files.
FileData readFileData(const std::filesystem::path& path, std::size_t maxBytes) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<std::uint8_t> bytes;
  // Reading one byte past the limit is enough to tell an oversized file.
  while (bytes.size() <= maxBytes) {
    const std::size_t used = bytes.size();
    bytes.resize(used + kChunk);
    const ssize_t got = ::read(fd.get(), bytes.data() + used, kChunk);
    if (got < 0 && errno != EINTR) return {};
    bytes.resize(used + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0) break;
  }
  if (bytes.size() > maxBytes) return {std::nullopt, FileReadError::TooLarge};
  return {std::move(bytes)};
}

}  // namespace km
