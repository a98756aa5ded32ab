// rtnetlink datagrams as the interface watcher receives them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "platform/Rtnetlink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A receive buffer of exactly the datagram's size, aligned as the kernel's would be.
  std::unique_ptr<std::uint64_t[]> buffer(new std::uint64_t[size / sizeof(std::uint64_t) + 1]);
  if (size != 0) std::memcpy(buffer.get(), data, size);
  km::digestRtnetlink(std::span(reinterpret_cast<const std::uint8_t*>(buffer.get()), size));
  return 0;
}
