#pragma once

// PJL (Printer Job Language) framing, one inquiry command, a parser for one-line PJL responses and
// two debug dumps. Parsers return 0 for success and 1 for failure; they read and write only within
// the sizes they are given.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace km {

// Byte strings are zero-terminated; each Size counts that terminator, one more than goes on the wire.
// Universal Exit Language followed by a bare "@PJL" line: the start of a PJL job.
inline constexpr char kKMPJLUtilityPjlPrefix[] = "\x1B%-12345X@PJL\r\n";
inline constexpr std::int32_t kKMPJLUtilityPjlPrefixSize = 16;
// Universal Exit Language alone: the end of a PJL job.
inline constexpr char kKMPJLUtilityPjlSuffix[] = "\x1B%-12345X";
inline constexpr std::int32_t kKMPJLUtilityPjlSuffixSize = 10;
inline constexpr char kKMPJLUtilityPjlSerialnumber[] = "@PJL DINQUIRE SERIALNUMPRN\r\n";
inline constexpr std::int32_t kKMPJLUtilityPjlSerialnumberSize = 29;
// Key of the status code in a PJL status response ("CODE=10001").
inline constexpr char kKMPJLUtilityStatusCodeKey[] = "CODE";
inline constexpr std::string_view kPJLCommandFooder = "\r\n";            // ends a command line
inline constexpr std::string_view kPJLCommandResponseFooder = "\r\n\f";  // ends a response

static_assert(sizeof kKMPJLUtilityPjlPrefix == kKMPJLUtilityPjlPrefixSize);
static_assert(sizeof kKMPJLUtilityPjlSuffix == kKMPJLUtilityPjlSuffixSize);
static_assert(sizeof kKMPJLUtilityPjlSerialnumber == kKMPJLUtilityPjlSerialnumberSize);

// Dump length elements to stderr under a header naming the function: as characters (a 16-bit unit
// by its low 8 bits), or with hex != 0 as "0x%x, " each. A length of 0 or less, or null data, gives
// the header and the newline only. Return what writing the final newline returns (1, or negative).
int KMPJLUtilityDebugCharData(const std::uint8_t* data, std::int32_t length, int hex);
int KMPJLUtilityDebugWORDData(const std::uint16_t* data, std::int32_t length, int hex);

// Finds the first LF within length bytes of text. On success *lineEnd points at it, *lineLength is
// its offset + 1 and *valueLength is the offset of the line's first quotation mark, else of its
// first CR, else of the LF. Fails (outputs untouched) on null pointers or when there is no LF.
int getStringInLine(const char* text, std::int32_t length, const char** lineEnd, std::int32_t* lineLength,
                    std::int32_t* valueLength);

// Splits the first length bytes of text, "key=value", at its first "=". One pair of quotation marks
// around the value is removed. The value copy stops at a zero byte. On success both buffers are
// filled completely (text, then zero bytes), so each is zero-terminated. Fails, leaving both buffers
// untouched, on null pointers, on a missing "=", or when key or value with its terminator does not
// fit keySize or valueSize.
int getKeyAndValue(const char* text, std::int32_t length, char* key, std::size_t keySize, char* value,
                   std::size_t valueSize);

// Finds the zero-terminated key in response (its first responseLength bytes, and no further than
// its first zero byte) and copies into out the value that starts keyLength bytes into the match and
// ends at the line's first quotation mark, CR or LF. A key ending in "=" or a quotation mark is
// passed with that character counted in keyLength.
// Fails on null pointers, negative sizes, a keyLength beyond the key's length or the 8 bits PJL key
// lengths have, a missing key or line end; once the line is found out is zero-filled, and a value
// that leaves no room for out's terminator fails with out all zero.
int KMPJLUtilityDecOnelinePJLResponse(const char* response, std::int32_t responseLength, const char* key,
                                      std::int32_t keyLength, char* out, std::int32_t outSize);

}  // namespace km
