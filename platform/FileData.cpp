#include "platform/FileData.h"

#include <fstream>

namespace km {

FileData readFileData(const std::filesystem::path& path, std::size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<std::uint8_t> bytes;
  std::vector<char> chunk(64 * 1024);
  // Reading one byte past the limit is enough to tell an oversized file.
  while (in && bytes.size() <= maxBytes) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    bytes.insert(bytes.end(), chunk.data(), chunk.data() + in.gcount());
  }
  if (in.bad()) return {};
  if (bytes.size() > maxBytes) return {std::nullopt, FileReadError::TooLarge};
  return {std::move(bytes)};
}

}  // namespace km
