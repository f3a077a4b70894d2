#include "platform/os/held_file.hpp"

#include "platform/os/detail/held_file.hpp"
#include "platform/os/sha256.hpp"

namespace os {

HeldFile::HeldFile() = default;
HeldFile::HeldFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeldFile::~HeldFile() = default;
HeldFile::HeldFile(HeldFile&&) noexcept = default;
HeldFile& HeldFile::operator=(HeldFile&&) noexcept = default;

bool HeldFile::held() const { return impl_ && impl_->held(); }

const std::filesystem::path& HeldFile::path() const {
  static const std::filesystem::path none;
  return impl_ ? impl_->path() : none;
}

std::filesystem::path HeldFile::current_path() const { return held() ? impl_->current_path() : path(); }

void HeldFile::release() {
  if (impl_) impl_->release();
}

Result<bool> HeldFile::has_content(std::string_view bytes) const {
  if (!held()) return fail("no file is held");
  std::size_t at = 0;
  bool same = true;
  // Stops at the first difference rather than reading a large file whole.
  auto read = impl_->read_chunks([&](std::string_view chunk) {
    same = chunk.size() <= bytes.size() - at && chunk == bytes.substr(at, chunk.size());
    at += chunk.size();
    return same;
  });
  if (!read) return read.error();
  return same && at == bytes.size();
}

Result<std::string> HeldFile::sha256_hex() const {
  if (!held()) return fail("no file is held");
  Sha256 hash;
  auto read = impl_->read_chunks([&](std::string_view chunk) {
    hash.update(chunk);
    return true;
  });
  if (!read) return read.error();
  return hash.hex();
}

Status HeldFile::start_detached(const std::vector<std::string>& args, const std::filesystem::path& working_dir) const {
  if (!held()) return fail("no file is held");
  return impl_->start_detached(args, working_dir);
}

}  // namespace os
