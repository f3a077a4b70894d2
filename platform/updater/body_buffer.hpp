// The body of an answer as it arrives, kept within the caller's limit (not
// part of the updater's interface). Room for a declared length is made at
// once; otherwise the buffer grows in doublings that end exactly at the
// limit, so that no growing step (old buffer and new one together) needs
// more than the limit; data that would pass the limit is refused before any
// room is made for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace updater {

class BodyBuffer {
 public:
  BodyBuffer(std::string& body, std::size_t limit) : body_(body), limit_(limit) {}
  // The length the answer declares; a larger one than the limit makes no room.
  void expect(std::uint64_t declared);
  // False, and nothing kept, when the body would pass the limit.
  bool append(std::string_view data);

 private:
  std::string& body_;
  std::size_t limit_;
};

}  // namespace updater
