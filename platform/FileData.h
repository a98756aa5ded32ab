#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace km {

enum class FileReadError { CannotRead, TooLarge };

// The whole file, or an error; a file over maxBytes is refused without being loaded.
struct FileData {
  std::optional<std::vector<std::uint8_t>> bytes;
  FileReadError error = FileReadError::CannotRead;
};
FileData readFileData(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace km
