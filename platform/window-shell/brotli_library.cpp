// Page streams decoded by the brotli library.
#include <brotli/decode.h>

#include <array>
#include <cstdint>

#include "platform/window-shell/page_server.hpp"

namespace shell {

// Decodes a whole page stream through one fixed 16 KiB buffer, appending what each round produced
// until the decoder no longer asks for output space. A truncated stream ends the loop as "needs
// more input" and fails like a corrupt one. The decoder state is destroyed before the result is
// judged, so both outcomes free it.
os::Result<std::string> decompress_brotli(std::string_view stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return os::fail("out of memory");
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t avail_in = stream.size();
  std::array<std::uint8_t, 16384> buffer;
  BrotliDecoderResult result;
  do {
    auto* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return os::fail("invalid brotli stream");
  return out;
}

}  // namespace shell
