// PJL response parsing on arbitrary bytes, keys and buffer sizes. Every buffer is an exact-size heap
// allocation, so that the sanitizers see any access past what a call was given.
// Input: key byte count (1), key length (2, signed), out size (2, signed), key and value buffer
// sizes (1 each), response-length shortening (1; high bit set: pass the size minus the low 7 bits),
// then the key bytes and the response. Missing header bytes count as zero.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "DeviceSearch/USB/KMPJLUtility.h"

#include "FuzzReader.h"

namespace {

using km::fuzz::Reader;

std::unique_ptr<char[]> heapCopy(const std::uint8_t* bytes, std::size_t size) {
  std::unique_ptr<char[]> copy(new char[size]);
  if (size > 0) std::memcpy(copy.get(), bytes, size);
  return copy;
}

bool terminated(const char* text, std::size_t size) { return std::memchr(text, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const auto keyBytes = in.take<std::uint8_t>();
  const std::int32_t keyLength = in.take<std::int16_t>();
  const std::int32_t outSize = in.take<std::int16_t>();
  const auto keySize = in.take<std::uint8_t>();
  const auto valueSize = in.take<std::uint8_t>();
  const auto shorten = in.take<std::uint8_t>();

  // The key is a C string by contract, so it gets a terminator; it may hold an earlier zero byte.
  const std::size_t keyCount = keyBytes < in.size ? keyBytes : in.size;
  std::unique_ptr<char[]> key(new char[keyCount + 1]);
  if (keyCount > 0) std::memcpy(key.get(), in.data, keyCount);
  key[keyCount] = '\0';
  in.data += keyCount;
  in.size -= keyCount;

  if (in.size > 0x10000) return 0;
  const auto response = heapCopy(in.data, in.size);
  auto responseLength = static_cast<std::int32_t>(in.size);
  if ((shorten & 0x80) != 0) responseLength -= shorten & 0x7F;  // may go negative

  {
    std::unique_ptr<char[]> out(new char[outSize > 0 ? static_cast<std::size_t>(outSize) : 0]);
    const int status =
        km::KMPJLUtilityDecOnelinePJLResponse(response.get(), responseLength, key.get(), keyLength, out.get(), outSize);
    if (status != 0 && status != 1) __builtin_trap();
    if (status == 0 && (outSize <= 0 || !terminated(out.get(), static_cast<std::size_t>(outSize)))) __builtin_trap();
  }

  {
    const char* lineEnd = nullptr;
    std::int32_t lineLength = -1;
    std::int32_t valueLength = -1;
    const int status = km::getStringInLine(response.get(), responseLength, &lineEnd, &lineLength, &valueLength);
    if (status == 0 && (lineLength <= 0 || lineLength > responseLength || lineEnd != response.get() + lineLength - 1 ||
                        *lineEnd != '\n' || valueLength < 0 || valueLength >= lineLength)) {
      __builtin_trap();
    }
  }

  {
    std::unique_ptr<char[]> keyOut(new char[keySize]);
    std::unique_ptr<char[]> valueOut(new char[valueSize]);
    const int status = km::getKeyAndValue(response.get(), responseLength, keyOut.get(), keySize, valueOut.get(), valueSize);
    if (status == 0 && (!terminated(keyOut.get(), keySize) || !terminated(valueOut.get(), valueSize))) __builtin_trap();
  }
  return 0;
}
