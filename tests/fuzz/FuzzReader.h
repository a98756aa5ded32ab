#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace km::fuzz {

// Takes fixed-size values off the front of a fuzz input; missing bytes count as zero.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;

  template <typename T>
  T take() {
    T value{};
    const std::size_t n = size < sizeof value ? size : sizeof value;
    if (n > 0) std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
  }
};

}  // namespace km::fuzz
