/*
 * Converts between property-list bytes and Value trees with libplist, screening input first so
 * that its recursive readers never see more than kPlistMaxDepth nesting levels or kPlistMaxBytes
 * bytes. XML input gets a tag-counting depth scan; binary input gets BinaryPlistCheck, an
 * iterative walk over the object table. Parsing runs toValue over the node tree and serialising
 * runs toNode the other way, with libplist nodes and buffers held by unique_ptr wrappers.
 * writePropertyList serialises first, resolves symbolic links, then writes a temporary file beside
 * the target and renames it into place.
 */
#include "platform/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/FileData.h"
#include "platform/Utf8.h"

namespace km {
namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Buffers and iterators that libplist hands out are released with free().
struct MallocDeleter {
  void operator()(void* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, MallocDeleter>;

// Lets every status parameter be optional: a null pointer simply drops the status.
void setStatus(PlistStatus* out, PlistStatus status) {
  if (out) *out = status;
}

// --- Checks made before the parser sees the input ----------------------------------

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  // The subtraction is unsigned, so callers must pass at no greater than text.size().
  return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

// Counts open array and dict tags, skipping comments and CDATA. For
// "<dict><array><array/></array></dict>" depth peaks at 2, because the self-closing tag adds
// nothing and each closing tag subtracts one. An unterminated construct returns true so that the
// parser itself reports the defect.
bool xmlDepthWithin(std::string_view xml, int maxDepth) {
  int depth = 0;
  std::size_t i = 0;
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    if (startsWith(xml, i, "<!--")) {
      i = xml.find("-->", i + 4);
      if (i == std::string_view::npos) return true;  // the parser reports the broken comment
      continue;
    }
    if (startsWith(xml, i, "<![CDATA[")) {
      i = xml.find("]]>", i + 9);
      if (i == std::string_view::npos) return true;
      continue;
    }
    const bool closing = startsWith(xml, i, "</");
    const std::size_t name = i + (closing ? 2 : 1);
    const bool container = startsWith(xml, name, "array") || startsWith(xml, name, "dict");
    const std::size_t end = xml.find('>', name);
    if (end == std::string_view::npos) return true;
    if (container) {
      if (closing) {
        --depth;
      } else if (xml[end - 1] != '/' && ++depth > maxDepth) {
        return false;
      }
    }
    i = end + 1;
  }
  return true;
}

// Binary property lists reference objects by index, so nesting is a graph walk over the object
// table. The walk is iterative, refuses cycles and memoises subtree heights so that shared
// objects are visited once. It also refuses what the parser would abort on.
class BinaryPlistCheck {
 public:
  explicit BinaryPlistCheck(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Heights count levels from a node down to its deepest leaf, with a leaf at 1; path.size() is
  // the depth of the node being expanded. Any failure to read an object's children also refuses
  // the whole list.
  bool acceptable(int maxDepth) {
    if (!readTrailer()) return true;  // malformed: let the parser reject it
    std::vector<int> height(objectCount_, -1);  // -1 unvisited, -2 on the current path
    struct Frame {
      std::uint64_t object;
      std::vector<std::uint64_t> children;
      std::size_t next = 0;
      int tallest = 0;
    };
    std::vector<Frame> path;
    auto push = [&](std::uint64_t object) -> bool {
      std::vector<std::uint64_t> children;
      if (!childrenOf(object, children)) return false;
      height[object] = -2;
      path.push_back({object, std::move(children)});
      // The refusal comes after the push, but the walk stops on it at once.
      return static_cast<int>(path.size()) <= maxDepth;
    };
    if (!push(topObject_)) return false;
    while (!path.empty()) {
      Frame& frame = path.back();
      if (frame.next == frame.children.size()) {
        // A finished node is one level above its tallest child and passes that height up to its
        // parent.
        const int h = frame.tallest + 1;
        height[frame.object] = h;
        path.pop_back();
        if (!path.empty()) path.back().tallest = std::max(path.back().tallest, h);
        continue;
      }
      const std::uint64_t child = frame.children[frame.next++];
      if (child >= objectCount_ || height[child] == -2) return false;  // dangling or cyclic
      if (height[child] >= 0) {
        // A memoised child needs no second visit: with 127 frames on the path and a child of
        // height 2, the deepest level reached would be 129, over a limit of 128.
        if (static_cast<int>(path.size()) + height[child] > maxDepth) return false;
        frame.tallest = std::max(frame.tallest, height[child]);
        continue;
      }
      if (!push(child)) return false;
    }
    return true;
  }

 private:
  // Big-endian, as the binary format stores its integers; an empty, oversized or out-of-range read
  // fails.
  bool readUInt(std::uint64_t at, unsigned size, std::uint64_t& out) const {
    if (size == 0 || size > 8 || at > bytes_.size() || bytes_.size() - at < size) return false;
    out = 0;
    for (unsigned i = 0; i < size; ++i) out = (out << 8) | bytes_[at + i];
    return true;
  }

  // The last 32 bytes hold, at offsets 6 and 7, the byte widths of offset-table entries and object
  // references, then three 8-byte integers: object count, top object and offset-table position.
  // The table must lie between the header and the trailer.
  bool readTrailer() {
    constexpr std::size_t kHeader = 8;
    constexpr std::size_t kTrailer = 32;
    if (bytes_.size() < kHeader + kTrailer) return false;
    const std::uint64_t t = bytes_.size() - kTrailer;
    offsetSize_ = bytes_[t + 6];
    refSize_ = bytes_[t + 7];
    std::uint64_t tableOffset = 0;
    if (!readUInt(t + 8, 8, objectCount_) || !readUInt(t + 16, 8, topObject_) ||
        !readUInt(t + 24, 8, tableOffset)) {
      return false;
    }
    if (offsetSize_ == 0 || offsetSize_ > 8 || refSize_ == 0 || refSize_ > 8) return false;
    if (objectCount_ == 0 || topObject_ >= objectCount_ || tableOffset >= t) return false;
    // Every entry must fit before the trailer: with the trailer at 100, the table at 90 and 2-byte
    // entries, at most 5 objects are accepted.
    if (objectCount_ > (t - tableOffset) / offsetSize_) return false;
    tableOffset_ = tableOffset;
    return true;
  }

  // The references an object holds; false for an object the walk must refuse.
  bool childrenOf(std::uint64_t object, std::vector<std::uint64_t>& children) const {
    std::uint64_t offset = 0;
    if (!readUInt(tableOffset_ + object * offsetSize_, offsetSize_, offset)) return false;
    // Objects must start before the offset table, which also keeps bytes_[offset] in range.
    if (offset >= tableOffset_) return false;
    const std::uint8_t marker = bytes_[offset];
    // The high nibble of the marker gives the object's kind and the low nibble its count; kinds
    // other than containers and strings hold no references and pass.
    const unsigned kind = marker >> 4;
    const bool container = kind == 0xA || kind == 0xC || kind == 0xD;
    const bool string = kind == 0x5 || kind == 0x6 || kind == 0x7;
    if (!container && !string) return true;
    std::uint64_t count = marker & 0x0F;
    std::uint64_t start = offset + 1;
    if (count == 0x0F) {  // the count follows as an integer object
      if (start >= tableOffset_ || (bytes_[start] >> 4) != 0x1) return false;
      // The integer's low nibble is the base-2 logarithm of its byte width, so 0x12 means four
      // bytes; widths above 8 fail in readUInt.
      const unsigned size = 1u << (bytes_[start] & 0x0F);
      if (!readUInt(start + 1, size, count)) return false;
      start += 1 + size;
    }
    // Bytes left between the contents and the offset table; min keeps a start past the table from
    // wrapping.
    const std::uint64_t room = tableOffset_ - std::min(start, tableOffset_);
    if (string) {
      // The parser's string getters assert on an embedded NUL; refuse it here instead.
      const unsigned unit = kind == 0x6 ? 2 : 1;
      if (count > room / unit) return false;
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* at = &bytes_[start + i * unit];
        if (at[0] == 0 && (unit == 1 || at[1] == 0)) return false;
      }
      return true;
    }
    // A dictionary holds count key references followed by count value references.
    const std::uint64_t refCount = kind == 0xD ? count * 2 : count;
    // Checking count against room first means a count that wrapped when doubled has already been
    // refused.
    if (count > room || refCount > room / refSize_) return false;
    children.reserve(refCount);
    for (std::uint64_t i = 0; i < refCount; ++i) {
      std::uint64_t ref = 0;
      if (!readUInt(start + i * refSize_, refSize_, ref)) return false;
      children.push_back(ref);
    }
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  unsigned offsetSize_ = 0;
  unsigned refSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t topObject_ = 0;
  std::uint64_t tableOffset_ = 0;
};

// --- Conversion between libplist nodes and values ---------------------------------------------

constexpr double kSecondsPerMicrosecond = 1e-6;

// Recursive, with depth bounded by the pre-parse check; any node that cannot become a Value makes
// the whole result empty.
std::optional<Value> toValue(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      // By pointer and length: the copying getter asserts on an embedded NUL, which a binary list
      // can carry. Such a string cannot be written back, so it is refused like any other defect.
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      if (!text) return std::nullopt;
      const std::string_view view(text, length);
      if (view.find('\0') != std::string_view::npos || !isValidUtf8(view)) return std::nullopt;
      return Value(view);
    }
    case PLIST_BOOLEAN: {
      std::uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return Value(flag != 0);
    }
    case PLIST_UINT: {
      std::uint64_t number = 0;
      plist_get_uint_val(node, &number);
      // The reader keeps negative integers as their two's-complement bits.
      return Value(static_cast<std::int64_t>(number));
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return Value(number);
    }
    case PLIST_DATE: {
      std::int32_t sec = 0;
      std::int32_t usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // Seconds plus microseconds, so sec 10 and usec 500000 give 10.5.
      return Value(static_cast<double>(sec) + static_cast<double>(usec) * kSecondsPerMicrosecond);
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const auto* data = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(node, &length));
      // A null data pointer becomes empty bytes rather than a failure.
      return Value(data ? Bytes(data, data + length) : Bytes());
    }
    case PLIST_ARRAY: {
      Array array;
      const std::uint32_t size = plist_array_get_size(node);
      array.reserve(size);
      for (std::uint32_t i = 0; i < size; ++i) {
        auto element = toValue(plist_array_get_item(node, i));
        if (!element) return std::nullopt;
        array.push_back(std::move(*element));
      }
      return Value(std::move(array));
    }
    case PLIST_DICT: {
      Dictionary dictionary;
      plist_dict_iter iter = nullptr;
      // The iterator is freed with free() once the loop ends or any return leaves it.
      plist_dict_new_iter(node, &iter);
      if (!iter) return std::nullopt;
      std::unique_ptr<void, MallocDeleter> iterGuard(iter);
      for (;;) {
        char* rawKey = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &rawKey, &item);
        // Taken into ownership before the end test so the key is freed on every path.
        CString key(rawKey);
        if (!item) break;
        if (!key || !isValidUtf8(key.get())) return std::nullopt;
        auto element = toValue(item);
        if (!element) return std::nullopt;
        // Should a key repeat, the later value replaces the earlier one.
        dictionary.insert_or_assign(std::string(key.get()), std::move(*element));
      }
      return Value(std::move(dictionary));
    }
    default:
      return std::nullopt;  // keys outside dictionaries, UIDs, unknown nodes
  }
}

// The reverse of toValue; a null result means some string or key inside value cannot be written.
PlistPtr toNode(const Value& value) {
  switch (value.type()) {
    case Value::Type::String:
      // c_str() would cut the string at an embedded NUL, so such strings are refused instead.
      if (!isValidUtf8(*value.string()) || value.string()->find('\0') != std::string::npos) return nullptr;
      return PlistPtr(plist_new_string(value.string()->c_str()));
    case Value::Type::Integer:
      // The cast keeps a negative integer's two's-complement bits, mirroring how toValue reads
      // them back.
      return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(*value.integer())));
    case Value::Type::Real:
      return PlistPtr(plist_new_real(*value.real()));
    case Value::Type::Boolean:
      return PlistPtr(plist_new_bool(*value.boolean() ? 1 : 0));
    case Value::Type::Data: {
      const Bytes& data = *value.data();
      return PlistPtr(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    case Value::Type::Array: {
      PlistPtr array(plist_new_array());
      for (const Value& element : *value.array()) {
        PlistPtr node = toNode(element);
        if (!node) return nullptr;
        // Released only after the child converted, so the array owns it and a failed sibling frees
        // everything built so far.
        plist_array_append_item(array.get(), node.release());
      }
      return array;
    }
    case Value::Type::Dictionary: {
      PlistPtr dictionary(plist_new_dict());
      for (const auto& [key, element] : *value.dictionary()) {
        if (!isValidUtf8(key) || key.find('\0') != std::string::npos) return nullptr;
        PlistPtr node = toNode(element);
        if (!node) return nullptr;
        plist_dict_set_item(dictionary.get(), key.c_str(), node.release());
      }
      return dictionary;
    }
  }
  return nullptr;
}

bool acceptable(std::span<const std::uint8_t> bytes, bool binary) {
  if (binary) return BinaryPlistCheck(bytes).acceptable(kPlistMaxDepth);
  return xmlDepthWithin(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        kPlistMaxDepth);
}

}  // namespace

// The status starts as Corrupt so that every early return reports it; only a fully converted tree
// sets Ok.
std::optional<Value> parsePropertyList(std::span<const std::uint8_t> bytes, PlistStatus* status) {
  setStatus(status, PlistStatus::Corrupt);
  // The byte limit also keeps the 32-bit length below it lossless.
  if (bytes.empty() || bytes.size() > kPlistMaxBytes) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(bytes.data());
  const auto length = static_cast<std::uint32_t>(bytes.size());
  const bool binary = plist_is_binary(text, length) != 0;
  if (!acceptable(bytes, binary)) return std::nullopt;
  plist_t raw = nullptr;
  if (binary) {
    plist_from_bin(text, length, &raw);
  } else {
    plist_from_xml(text, length, &raw);
  }
  PlistPtr root(raw);
  if (!root) return std::nullopt;
  auto value = toValue(root.get());
  if (value) setStatus(status, PlistStatus::Ok);
  return value;
}

std::optional<Value> readPropertyList(const std::filesystem::path& path, PlistStatus* status) {
  auto file = readFileData(path, kPlistMaxBytes);
  if (!file.bytes) {
    // An oversized file reports Corrupt, as parsePropertyList does for oversized bytes; any other
    // read failure is ReadStream.
    setStatus(status, file.error == FileReadError::TooLarge ? PlistStatus::Corrupt : PlistStatus::ReadStream);
    return std::nullopt;
  }
  return parsePropertyList(*file.bytes, status);
}

std::optional<std::string> serializePropertyList(const Value& value, PlistFormat format, PlistStatus* status) {
  PlistPtr root = toNode(value);
  if (!root) {
    setStatus(status, PlistStatus::InvalidValue);
    return std::nullopt;
  }
  char* raw = nullptr;
  std::uint32_t length = 0;
  if (format == PlistFormat::Xml) {
    plist_to_xml(root.get(), &raw, &length);
  } else {
    plist_to_bin(root.get(), &raw, &length);
  }
  CString out(raw);
  if (!out) {
    setStatus(status, PlistStatus::InvalidValue);
    return std::nullopt;
  }
  setStatus(status, PlistStatus::Ok);
  // Built with the returned length because binary output contains NUL bytes.
  return std::string(out.get(), length);
}

namespace {

// The file that path names once symbolic links are followed, so that a write replaces the file
// and keeps the link (a settings file linked from elsewhere stays linked). A dangling link names
// the file to create.
std::optional<std::filesystem::path> kmLinkTarget(std::filesystem::path path) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit on nested links
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    std::error_code error;
    // An error also returns false here, so a missing file is returned as the path to create.
    if (!std::filesystem::is_symlink(path, error)) return path;
    auto next = std::filesystem::read_symlink(path, error);
    if (error) return std::nullopt;
    // A relative link target is resolved against the directory holding the link.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  // Running out of hops, as in a loop of links, makes the write fail with WriteStream.
  return std::nullopt;
}

}  // namespace

PlistStatus writePropertyList(const std::filesystem::path& path, const Value& value, PlistFormat format) {
  PlistStatus status = PlistStatus::Ok;
  // Serialised before touching the file system, so a value that cannot be written leaves the file
  // untouched.
  const auto bytes = serializePropertyList(value, format, &status);
  if (!bytes) return status;
  const auto target = kmLinkTarget(path);
  if (!target) return PlistStatus::WriteStream;

  // A fresh name beside the target, then rename(): readers see the old or the new file. A file
  // that is replaced keeps its mode and owner (a 0600 settings file must not become readable by
  // all); a new one gets 0666 less the umask.
  struct stat old {};
  const bool replacing = ::stat(target->c_str(), &old) == 0;
  static std::atomic<unsigned> counter{0};
  // The process id and a counter make each temporary name unique within this host's processes, and
  // O_EXCL refuses any that already exist.
  const std::string temp = target->string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // A replacement starts at 0600 so the temporary file is never wider than needed before fchmod
  // copies the old mode.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
  if (fd < 0) return PlistStatus::WriteStream;
  bool ok = true;
  if (replacing) {
    ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) ok = ::fchown(fd, old.st_uid, old.st_gid) == 0;
  }
  for (std::size_t done = 0; ok && done < bytes->size();) {
    const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure so the loop cannot spin.
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // Data reaches the disk before the rename makes it visible; close runs even after a failure
  // because it is evaluated before ok.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), target->c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return PlistStatus::WriteStream;
  }
  return PlistStatus::Ok;
}

}  // namespace km
