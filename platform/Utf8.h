#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace km {

// True when text is well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) noexcept;

void appendUtf8(std::string& out, char32_t codePoint);

enum class Utf16ByteOrder { BigEndian, LittleEndian };
enum class Utf16Defects { Refuse, Replace };

// UTF-8 for UTF-16 text (RFC 2781). A defect (an unpaired surrogate, a dangling odd byte) either
// makes the result empty or becomes U+FFFD, as asked; a dangling byte is dropped when replacing.
std::optional<std::string> utf16ToUtf8(std::span<const std::uint8_t> bytes, Utf16ByteOrder order,
                                       Utf16Defects defects);

}  // namespace km
