/*
 * Tests the PJL helpers: the framing strings, the lookup of a key's value in a PJL response, the
 * line and key/value splitters it builds on, and the hex and text dumps to stderr. Every helper
 * returns 0 on success and 1 on failure. Inputs are exact-size heap copies, and each output buffer
 * is pre-filled with 'x' and given one extra 'x' guard byte, so a read or write past the given
 * sizes shows up. The 'x' left behind after a failure also shows whether the call touched its
 * output.
 */
#include "DeviceSearch/USB/KMPJLUtility.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace km {
namespace {

using namespace std::string_view_literals;

// The sv literal keeps the embedded zero, so the response carries the "\r\n\f" footer and a final
// zero byte.
constexpr std::string_view kStatusResponse = "@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\n\f\0"sv;

// Exact-size heap copy: sanitizer builds then flag any access past the bytes a call was given.
std::vector<char> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Each size counts the terminating zero, so the expected views end in "\0".
TEST(KMPJLUtility, FramingConstants) {
  const struct {
    const char* data;
    std::int32_t size;
    std::string_view expected;  // including the terminating zero
  } cases[] = {
      {kKMPJLUtilityPjlPrefix, kKMPJLUtilityPjlPrefixSize, "\x1b%-12345X@PJL\r\n\0"sv},
      {kKMPJLUtilityPjlSuffix, kKMPJLUtilityPjlSuffixSize, "\x1b%-12345X\0"sv},
      {kKMPJLUtilityPjlSerialnumber, kKMPJLUtilityPjlSerialnumberSize, "@PJL DINQUIRE SERIALNUMPRN\r\n\0"sv},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string_view(c.data, static_cast<std::size_t>(c.size)), c.expected);
  }
  EXPECT_EQ(kPJLCommandFooder, "\r\n");
  EXPECT_EQ(kPJLCommandResponseFooder, "\r\n\f");
}

// On success out is zero-filled past the value; a failure found before the value is copied leaves
// out untouched.
TEST(KMPJLUtility, DecOnelineResponse) {
  const struct {
    const char* name;
    std::string_view response;  // passed with its full size
    const char* key;
    std::int32_t keyLength;
    std::int32_t outSize;
    int status;
    std::string_view out;  // the outSize bytes of out after the call
  } cases[] = {
      {"code", kStatusResponse, "CODE=", 5, 8, 0, "10001\0\0\0"sv},
      {"quoted value stops at closing quote", kStatusResponse, "DISPLAY=\"", 9, 8, 0, "READY\0\0\0"sv},
      {"value exactly fills out", kStatusResponse, "CODE=", 5, 6, 0, "10001\0"sv},
      {"no room for terminator", kStatusResponse, "CODE=", 5, 5, 1, "\0\0\0\0\0"sv},
      {"zero out size", kStatusResponse, "CODE=", 5, 0, 1, ""sv},
      {"key shorter than its length", kStatusResponse, "CODE", 5, 8, 1, "xxxxxxxx"sv},
      {"key length skips the '='", kStatusResponse, "CODE", 4, 8, 0, "=10001\0\0"sv},
      {"negative key length", kStatusResponse, "CODE=", -1, 8, 1, "xxxxxxxx"sv},
      {"key missing", kStatusResponse, "PAGES=", 6, 8, 1, "xxxxxxxx"sv},
      {"search is case-sensitive", kStatusResponse, "code=", 5, 8, 1, "xxxxxxxx"sv},
      {"no line end after key", "@PJL INFO STATUS\r\nCODE=10001\0"sv, "CODE=", 5, 8, 1, "xxxxxxxx"sv},
      {"no zero terminator", "CODE=42\r\n"sv, "CODE=", 5, 8, 0, "42\0\0\0\0\0\0"sv},
      {"no zero terminator, no line end", "CODE=42"sv, "CODE=", 5, 8, 1, "xxxxxxxx"sv},
      {"key at the very end", "X\r\nCODE="sv, "CODE=", 5, 8, 1, "xxxxxxxx"sv},
      {"text after a zero byte is ignored", "X\0CODE=1\r\n"sv, "CODE=", 5, 8, 1, "xxxxxxxx"sv},
      {"line end after a zero byte is ignored", "CODE=1\0\r\n"sv, "CODE=", 5, 8, 1, "xxxxxxxx"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = bytes(c.response);
    // outSize bytes for the call plus one guard byte it must never touch.
    std::vector<char> out(static_cast<std::size_t>(c.outSize) + 1, 'x');  // one guard byte
    EXPECT_EQ(KMPJLUtilityDecOnelinePJLResponse(response.data(), static_cast<std::int32_t>(response.size()), c.key,
                                                c.keyLength, out.data(), c.outSize),
              c.status);
    // The whole buffer is compared, guard included, so a write past outSize fails the test.
    EXPECT_EQ(std::string_view(out.data(), out.size()), std::string(c.out) + 'x');
  }
}

// Each bad argument gives 1, and none of the calls writes to out.
TEST(KMPJLUtility, DecOnelineResponseRejectsBadArguments) {
  const auto response = bytes(kStatusResponse);
  const auto size = static_cast<std::int32_t>(response.size());
  char out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(KMPJLUtilityDecOnelinePJLResponse(nullptr, size, "CODE=", 5, out, 8), 1);
  EXPECT_EQ(KMPJLUtilityDecOnelinePJLResponse(response.data(), size, nullptr, 5, out, 8), 1);
  EXPECT_EQ(KMPJLUtilityDecOnelinePJLResponse(response.data(), size, "CODE=", 5, nullptr, 8), 1);
  EXPECT_EQ(KMPJLUtilityDecOnelinePJLResponse(response.data(), -1, "CODE=", 5, out, 8), 1);
  EXPECT_EQ(KMPJLUtilityDecOnelinePJLResponse(response.data(), size, "CODE=", 5, out, -1), 1);
  // A length whose low 8 bits would name a valid key length is still refused.
  EXPECT_EQ(KMPJLUtilityDecOnelinePJLResponse(response.data(), size, "CODE=", 256 + 5, out, 8), 1);
  // Only the first 20 bytes count: "CODE=" lies beyond them.
  EXPECT_EQ(KMPJLUtilityDecOnelinePJLResponse(response.data(), 20, "CODE=", 5, out, 8), 1);
  EXPECT_EQ(std::string_view(out, 8), "xxxxxxxx");
}

// The line runs to the first LF, which it includes; the value ends at the first quotation mark
// before that LF, else at a CR, else at the LF.
TEST(KMPJLUtility, GetStringInLine) {
  const struct {
    std::string_view text;
    int status;
    std::int32_t lineLength;
    std::int32_t valueLength;
  } cases[] = {
      {"10001\r\nX", 0, 7, 5},
      {"READY\"\r\n", 0, 8, 5},
      {"A\rB\"C\n", 0, 6, 3},  // a quotation mark wins over an earlier CR
      {"ABC\n", 0, 4, 3},
      {"AB\r\n\"", 0, 4, 2},  // a quotation mark after the line end does not count
      {"\n", 0, 1, 0},
      {"ABC\r", 1, 0, 0},
      {"", 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto text = bytes(c.text);
    const char* lineEnd = nullptr;
    std::int32_t lineLength = 0;
    std::int32_t valueLength = 0;
    EXPECT_EQ(getStringInLine(text.data(), static_cast<std::int32_t>(text.size()), &lineEnd, &lineLength, &valueLength),
              c.status);
    EXPECT_EQ(lineLength, c.lineLength);
    EXPECT_EQ(valueLength, c.valueLength);
    if (c.status == 0) {
      // lineEnd points at the LF itself.
      EXPECT_EQ(lineEnd, text.data() + c.lineLength - 1);
    }
  }

  // With length 2 only "AB" is seen, so the LF is out of reach.
  const auto text = bytes("AB\nC");
  const char* lineEnd = nullptr;
  std::int32_t lineLength = 0;
  std::int32_t valueLength = 0;
  EXPECT_EQ(getStringInLine(text.data(), 2, &lineEnd, &lineLength, &valueLength), 1);  // LF beyond length
  EXPECT_EQ(getStringInLine(nullptr, 4, &lineEnd, &lineLength, &valueLength), 1);
  EXPECT_EQ(getStringInLine(text.data(), 4, nullptr, &lineLength, &valueLength), 1);
}

// The text splits at the first "="; a closing quote and its opening mark are stripped from the
// value, and both buffers are zero-filled past what is copied.
TEST(KMPJLUtility, GetKeyAndValue) {
  const struct {
    std::string_view text;
    std::size_t keySize;
    std::size_t valueSize;
    int status;
    std::string_view key;    // the keySize bytes after the call
    std::string_view value;  // the valueSize bytes after the call
  } cases[] = {
      {"NAME=\"ABC\"", 6, 6, 0, "NAME\0\0"sv, "ABC\0\0\0"sv},
      {"NAME=ABC", 6, 6, 0, "NAME\0\0"sv, "ABC\0\0\0"sv},
      {"NAME=\"ABC", 6, 6, 0, "NAME\0\0"sv, "\"ABC\0\0"sv},  // a lone opening mark stays
      {"NAME=\"", 6, 6, 0, "NAME\0\0"sv, "\"\0\0\0\0\0"sv},
      {"NAME=\"\"", 6, 6, 0, "NAME\0\0"sv, "\0\0\0\0\0\0"sv},
      {"K=A\0B"sv, 2, 4, 0, "K\0"sv, "A\0\0\0"sv},  // the value ends at a zero byte
      {"A=B=C", 2, 4, 0, "A\0"sv, "B=C\0"sv},
      {"NAME=ABC", 5, 4, 0, "NAME\0"sv, "ABC\0"sv},  // both fit with their terminators
      {"NAME=ABC", 4, 6, 1, "xxxx"sv, "xxxxxx"sv},   // key does not fit
      {"NAME=ABC", 6, 3, 1, "xxxxxx"sv, "xxx"sv},    // value does not fit
      {"NAME", 6, 6, 1, "xxxxxx"sv, "xxxxxx"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " key size " << c.keySize << " value size " << c.valueSize);
    const auto text = bytes(c.text);
    std::vector<char> key(c.keySize + 1, 'x');  // one guard byte each
    std::vector<char> value(c.valueSize + 1, 'x');
    EXPECT_EQ(getKeyAndValue(text.data(), static_cast<std::int32_t>(text.size()), key.data(), c.keySize,
                             value.data(), c.valueSize),
              c.status);
    EXPECT_EQ(std::string_view(key.data(), key.size()), std::string(c.key) + 'x');
    EXPECT_EQ(std::string_view(value.data(), value.size()), std::string(c.value) + 'x');
  }

  const auto text = bytes("NAME=ABC");
  char key[8] = {};
  char value[8] = {};
  // The first four octets are "NAME", with no "=".
  EXPECT_EQ(getKeyAndValue(text.data(), 4, key, sizeof key, value, sizeof value), 1);  // "=" beyond length
  EXPECT_EQ(getKeyAndValue(nullptr, 8, key, sizeof key, value, sizeof value), 1);
  EXPECT_EQ(getKeyAndValue(text.data(), 8, nullptr, sizeof key, value, sizeof value), 1);
  EXPECT_EQ(getKeyAndValue(text.data(), 8, key, sizeof key, nullptr, sizeof value), 1);
}

// The header names the function, adding the length in hex mode; char values print with no padding
// (0x0), word values with at least two digits (0x00). The result is 1 in every case, even for
// empty, negative or null input.
TEST(KMPJLUtility, DebugDumps) {
  static constexpr std::uint8_t chars[] = {0x00, 0x1B, 'A'};
  static constexpr std::uint16_t words[] = {0x0000, 0x001B, 0x4142};
  const struct {
    const char* name;
    // Captureless lambdas convert to this function pointer type.
    int (*dump)();
    std::string expected;
  } cases[] = {
      {"char hex", [] { return KMPJLUtilityDebugCharData(chars, 2, 1); },
       "KMPJLUtilityDebugCharData(): Print Hex Data 2\n0x0, 0x1b, \n"},
      {"word hex", [] { return KMPJLUtilityDebugWORDData(words, 3, 1); },
       "KMPJLUtilityDebugWORDData(): Print Hex Data 3\n0x00, 0x1b, 0x4142, \n"},
      {"char text", [] { return KMPJLUtilityDebugCharData(chars + 2, 1, 0); },
       "KMPJLUtilityDebugCharData(): Print Data\nA\n"},
      {"word text uses low byte", [] { return KMPJLUtilityDebugWORDData(words + 2, 1, 0); },
       "KMPJLUtilityDebugWORDData(): Print Data\nB\n"},
      {"empty", [] { return KMPJLUtilityDebugCharData(chars, 0, 1); },
       "KMPJLUtilityDebugCharData(): Print Hex Data 0\n\n"},
      {"negative length", [] { return KMPJLUtilityDebugWORDData(words, -1, 1); },
       "KMPJLUtilityDebugWORDData(): Print Hex Data -1\n\n"},
      {"null data", [] { return KMPJLUtilityDebugCharData(nullptr, 4, 0); },
       "KMPJLUtilityDebugCharData(): Print Data\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const int result = c.dump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    EXPECT_EQ(result, 1);
  }
}

}  // namespace
}  // namespace km
