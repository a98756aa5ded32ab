/*
 * Reads one context's messages from a compiled translation catalogue. parse checks the 16 leading
 * bytes, walks tagged, length-prefixed blocks and keeps the last messages block. It then reads
 * that block's tagged items, collecting source, context and translation until an end tag commits
 * the message. Reader holds a position that never passes the buffer's end, so each bounds check is
 * a plain subtraction.
 */
#include "platform/QmCatalog.h"

#include <algorithm>
#include <array>

#include "platform/FileData.h"

#include "platform/Utf8.h"

namespace km {
namespace {

// Any input whose first 16 bytes differ from these is refused.
constexpr std::array<std::uint8_t, 16> kMagic = {0x3C, 0xB8, 0x64, 0x18, 0xCA, 0xEF, 0x9C, 0x95,
                                                 0xCD, 0x21, 0x1C, 0xBF, 0x60, 0xA1, 0xBD, 0xDD};
// Blocks with other tags are read past and ignored.
constexpr std::uint8_t kMessagesBlock = 0x69;
constexpr std::size_t kMaxCatalogBytes = 4 * 1024 * 1024;

// Item tags inside the messages block.
enum : std::uint8_t {
  kEnd = 1,
  kSourceText16 = 2,
  kTranslation = 3,
  kContext16 = 4,
  kObsolete1 = 5,
  kSourceText = 6,
  kContext = 7,
  kComment = 8,
  kObsolete2 = 9,
};
constexpr std::uint32_t kNullString = 0xFFFFFFFF;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool atEnd() const { return pos_ == bytes_.size(); }
  bool u8(std::uint8_t& out) {
    if (bytes_.size() - pos_ < 1) return false;
    out = bytes_[pos_++];
    return true;
  }
  bool u32(std::uint32_t& out) {
    if (bytes_.size() - pos_ < 4) return false;
    out = std::uint32_t{bytes_[pos_]} << 24 | std::uint32_t{bytes_[pos_ + 1]} << 16 |
          std::uint32_t{bytes_[pos_ + 2]} << 8 | bytes_[pos_ + 3];
    pos_ += 4;
    return true;
  }
  // Fails without moving when fewer than n bytes remain.
  bool take(std::size_t n, std::span<const std::uint8_t>& out) {
    if (bytes_.size() - pos_ < n) return false;
    out = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  // A length-prefixed field; the all-ones length stands for a null string.
  bool field(std::span<const std::uint8_t>& out) {
    std::uint32_t n = 0;
    if (!u32(n)) return false;
    if (n == kNullString) n = 0;
    return take(n, out);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<QmCatalog> QmCatalog::parse(std::span<const std::uint8_t> bytes, std::string_view context) {
  if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return std::nullopt;
  }
  Reader blocks(bytes.subspan(kMagic.size()));
  std::span<const std::uint8_t> messages;
  // Each block is a one-byte tag and a length-prefixed body; a truncated block fails the whole
  // parse.
  while (!blocks.atEnd()) {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> block;
    if (!blocks.u8(tag) || !blocks.field(block)) return std::nullopt;
    if (tag == kMessagesBlock) messages = block;
  }

  QmCatalog catalog;
  Reader items(messages);
  std::optional<std::string> translation;
  std::string_view source;
  std::string_view messageContext;
  while (!items.atEnd()) {
    std::uint8_t tag = 0;
    if (!items.u8(tag)) return std::nullopt;
    std::span<const std::uint8_t> payload;
    switch (tag) {
      case kEnd:
        // A message is kept only with a translation that converted, a matching context and UTF-8
        // source text; otherwise it is dropped quietly and its fields reset for the next.
        if (translation && messageContext == context && isValidUtf8(source)) {
          // A later message with the same source replaces an earlier one.
          catalog.messages_.insert_or_assign(std::string(source), std::move(*translation));
        }
        translation.reset();
        source = {};
        messageContext = {};
        break;
      case kTranslation:
        if (!items.field(payload)) return std::nullopt;
        // Defective UTF-16 leaves translation empty, so that message is dropped rather than the
        // catalogue.
        translation = utf16ToUtf8(payload, Utf16ByteOrder::BigEndian, Utf16Defects::Refuse);
        break;
      case kSourceText:
        if (!items.field(payload)) return std::nullopt;
        source = asText(payload);
        break;
      case kContext:
        if (!items.field(payload)) return std::nullopt;
        messageContext = asText(payload);
        break;
      case kComment:
      case kSourceText16:
      case kContext16:
        if (!items.field(payload)) return std::nullopt;
        break;
      case kObsolete1:
        // This item carries a four-byte body and item 9 carries none; both are skipped.
        if (!items.take(4, payload)) return std::nullopt;
        break;
      case kObsolete2:
        break;
      default:
        // An unknown tag makes the whole catalogue fail, since the length of its body is unknown.
        return std::nullopt;
    }
  }
  return catalog;
}

std::optional<QmCatalog> QmCatalog::read(const std::filesystem::path& path, std::string_view context) {
  auto file = readFileData(path, kMaxCatalogBytes);
  if (!file.bytes) return std::nullopt;
  return parse(*file.bytes, context);
}

const std::string* QmCatalog::find(std::string_view source) const {
  // The map's key is std::string, so the lookup builds one from source.
  const auto it = messages_.find(std::string(source));
  return it == messages_.end() ? nullptr : &it->second;
}

}  // namespace km
