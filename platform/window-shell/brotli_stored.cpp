// Page streams on a build without the brotli library (the Windows cross
// build): its page tables hold brotli streams of uncompressed meta-blocks,
// and this reads exactly those. A compressed block is refused, never guessed.
#include <cstddef>
#include <cstdint>

#include "platform/window-shell/page_server.hpp"

namespace shell {
namespace {

// Bits of the stream from the low end of each byte, as brotli packs them.
class BitReader {
 public:
  explicit BitReader(std::string_view bytes) : bytes_(bytes) {}

  bool read(int count, std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < count; ++i) {
      if (bit_ >= bytes_.size() * 8) return false;
      const auto byte = static_cast<unsigned char>(bytes_[bit_ / 8]);
      out |= static_cast<std::uint32_t>((byte >> (bit_ % 8)) & 1u) << i;
      ++bit_;
    }
    return true;
  }
  // Skips to the next byte; the skipped bits must be zero.
  bool align() {
    std::uint32_t pad = 0;
    return read(static_cast<int>((8 - bit_ % 8) % 8), pad) && pad == 0;
  }
  std::size_t byte_offset() const { return bit_ / 8; }
  void skip_bytes(std::size_t n) { bit_ += n * 8; }
  std::size_t bytes_left() const { return bytes_.size() - byte_offset(); }
  std::string_view bytes() const { return bytes_; }

 private:
  std::string_view bytes_;
  std::size_t bit_ = 0;
};

os::Error invalid() { return os::fail("invalid brotli stream"); }

}  // namespace

os::Result<std::string> decompress_brotli(std::string_view stream) {
  BitReader in(stream);
  std::uint32_t v = 0;
  // Window size: the block data does not depend on it, only its form is checked.
  if (!in.read(1, v)) return invalid();
  if (v == 1) {
    if (!in.read(3, v)) return invalid();
    if (v == 0) {
      if (!in.read(3, v) || v == 1) return invalid();
    }
  }
  std::string out;
  for (;;) {
    std::uint32_t last = 0;
    if (!in.read(1, last)) return invalid();
    if (last == 1) {
      if (!in.read(1, v)) return invalid();
      if (v == 1) break;  // the empty last block
    }
    std::uint32_t nibbles = 0;
    if (!in.read(2, nibbles)) return invalid();
    if (nibbles == 3) {  // a metadata block: skipped
      std::uint32_t reserved = 0, skip_bytes = 0, skip = 0;
      if (!in.read(1, reserved) || reserved != 0 || !in.read(2, skip_bytes)) return invalid();
      if (skip_bytes > 0) {
        if (!in.read(static_cast<int>(8 * skip_bytes), skip)) return invalid();
        if (skip_bytes > 1 && (skip >> (8 * (skip_bytes - 1))) == 0) return invalid();
        ++skip;
      }
      if (!in.align() || in.bytes_left() < skip) return invalid();
      in.skip_bytes(skip);
      if (last == 1) break;
      continue;
    }
    const int length_bits = 4 * static_cast<int>(nibbles + 4);
    std::uint32_t length = 0;
    if (!in.read(length_bits, length)) return invalid();
    if (nibbles > 0 && (length >> (length_bits - 4)) == 0) return invalid();
    ++length;
    std::uint32_t uncompressed = 0;
    if (last == 1 || !in.read(1, uncompressed) || uncompressed == 0) {
      return os::fail("invalid brotli stream: compressed blocks need the brotli library, which this build lacks");
    }
    if (!in.align() || in.bytes_left() < length) return invalid();
    out.append(in.bytes().substr(in.byte_offset(), length));
    in.skip_bytes(length);
  }
  if (!in.align() || in.bytes_left() != 0) return invalid();
  return out;
}

}  // namespace shell
