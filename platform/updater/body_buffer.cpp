#include "platform/updater/body_buffer.hpp"

#include <algorithm>

namespace updater {

namespace {

// Below this the doublings stop: small answers are not worth the halving.
constexpr std::size_t SMALLEST_ROOM = 64 * 1024;

}  // namespace

void BodyBuffer::expect(std::uint64_t declared) {
  if (declared <= limit_ && declared > body_.capacity()) body_.reserve(static_cast<std::size_t>(declared));
}

bool BodyBuffer::append(std::string_view data) {
  const std::size_t have = body_.size();
  if (data.size() > limit_ - std::min(have, limit_)) return false;
  const std::size_t needed = have + data.size();
  if (needed > body_.capacity()) {
    // The limit halved down to the smallest step that still holds it: each
    // step is twice the one before, so growing from one to the next holds
    // the old and the new buffer in no more than the new one's room.
    std::size_t room = limit_;
    while (room / 2 >= needed && room / 2 >= SMALLEST_ROOM) room /= 2;
    body_.reserve(room);
  }
  body_.append(data);
  return true;
}

}  // namespace updater
