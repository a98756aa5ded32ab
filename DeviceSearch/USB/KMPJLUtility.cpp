#include "DeviceSearch/USB/KMPJLUtility.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace km {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

// Key lengths are 8-bit quantities in PJL responses handled here; wider values are refused rather
// than truncated.
constexpr std::int32_t kMaxKeyLength = 0xFF;

}  // namespace

int KMPJLUtilityDebugCharData(const std::uint8_t* data, std::int32_t length, int hex) {
  if (hex != 0) {
    std::fprintf(stderr, "%s(): Print Hex Data %d\n", __func__, length);
  } else {
    std::fprintf(stderr, "%s(): Print Data\n", __func__);
  }
  for (std::int32_t i = 0; data != nullptr && i < length; ++i) {
    if (hex != 0) {
      std::fprintf(stderr, "0x%x, ", static_cast<unsigned>(data[i]));
    } else {
      std::fputc(data[i], stderr);
    }
  }
  return std::fprintf(stderr, "\n");
}

int KMPJLUtilityDebugWORDData(const std::uint16_t* data, std::int32_t length, int hex) {
  if (hex != 0) {
    std::fprintf(stderr, "%s(): Print Hex Data %d\n", __func__, length);
  } else {
    std::fprintf(stderr, "%s(): Print Data\n", __func__);
  }
  for (std::int32_t i = 0; data != nullptr && i < length; ++i) {
    if (hex == 0) {
      std::fputc(data[i] & 0xFF, stderr);
    } else if (data[i] == 0) {
      // Zero units are written with two digits, unlike the byte dump.
      std::fputs("0x00, ", stderr);
    } else {
      std::fprintf(stderr, "0x%x, ", static_cast<unsigned>(data[i]));
    }
  }
  return std::fprintf(stderr, "\n");
}

int getStringInLine(const char* text, std::int32_t length, const char** lineEnd, std::int32_t* lineLength,
                    std::int32_t* valueLength) {
  if (text == nullptr || lineEnd == nullptr || lineLength == nullptr || valueLength == nullptr || length <= 0) {
    return kFailure;
  }
  const std::string_view bytes(text, static_cast<std::size_t>(length));
  const std::size_t lf = bytes.find('\n');
  if (lf == std::string_view::npos) {
    return kFailure;
  }
  const std::string_view line = bytes.substr(0, lf + 1);
  std::size_t value = line.find('"');
  if (value == std::string_view::npos) {
    value = line.find('\r');
  }
  if (value == std::string_view::npos) {
    value = lf;
  }
  *lineEnd = text + lf;
  *lineLength = static_cast<std::int32_t>(lf + 1);
  *valueLength = static_cast<std::int32_t>(value);
  return kSuccess;
}

int getKeyAndValue(const char* text, std::int32_t length, char* key, std::size_t keySize, char* value,
                   std::size_t valueSize) {
  if (text == nullptr || key == nullptr || value == nullptr || length <= 0) {
    return kFailure;
  }
  const std::string_view bytes(text, static_cast<std::size_t>(length));
  const std::size_t equals = bytes.find('=');
  if (equals == std::string_view::npos) {
    return kFailure;
  }
  const std::string_view keyText = bytes.substr(0, equals);
  std::string_view valueText = bytes.substr(equals + 1);
  if (valueText.size() >= 2 && valueText.front() == '"' && valueText.back() == '"') {
    valueText = valueText.substr(1, valueText.size() - 2);
  }
  // Check both before writing either, so that a failure leaves the caller's buffers as they were.
  if (keyText.size() >= keySize || valueText.size() >= valueSize) {
    return kFailure;
  }

  std::memcpy(key, keyText.data(), keyText.size());
  std::memset(key + keyText.size(), 0, keySize - keyText.size());
  // The value ends at its first zero byte, if any.
  const std::size_t copied = valueText.substr(0, valueText.find('\0')).size();
  std::memcpy(value, valueText.data(), copied);
  std::memset(value + copied, 0, valueSize - copied);
  return kSuccess;
}

int KMPJLUtilityDecOnelinePJLResponse(const char* response, std::int32_t responseLength, const char* key,
                                      std::int32_t keyLength, char* out, std::int32_t outSize) {
  if (response == nullptr || key == nullptr || out == nullptr || responseLength < 0 || outSize < 0 ||
      keyLength < 0 || keyLength > kMaxKeyLength) {
    return kFailure;
  }
  // Skipping more than the key itself could step past the end of the response.
  const std::string_view keyText(key);
  if (static_cast<std::size_t>(keyLength) > keyText.size()) {
    return kFailure;
  }

  // The response is text up to its first zero byte, and never beyond responseLength.
  std::string_view text(response, static_cast<std::size_t>(responseLength));
  text = text.substr(0, text.find('\0'));
  const std::size_t match = text.find(keyText);
  if (match == std::string_view::npos) {
    return kFailure;
  }

  // keyLength <= key length, so the value starts inside text or right at its end.
  const std::size_t valueStart = match + static_cast<std::size_t>(keyLength);
  const char* lineEnd = nullptr;
  std::int32_t lineLength = 0;
  std::int32_t valueLength = 0;
  if (getStringInLine(text.data() + valueStart, static_cast<std::int32_t>(text.size() - valueStart), &lineEnd,
                      &lineLength, &valueLength) != kSuccess) {
    return kFailure;
  }

  std::memset(out, 0, static_cast<std::size_t>(outSize));
  if (valueLength >= outSize) {
    return kFailure;
  }
  std::memcpy(out, text.data() + valueStart, static_cast<std::size_t>(valueLength));
  return kSuccess;
}

}  // namespace km
