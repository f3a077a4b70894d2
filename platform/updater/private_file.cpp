/*
 * Moves and ends the ownership of a private folder, and recognises such folders by name.
 */
#include "platform/updater/private_file.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace updater {

// The source is left with no folder and no lock, so its destructor removes nothing.
PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), file_(other.file_), lock_(std::exchange(other.lock_, -1)) {}

PrivateFile::~PrivateFile() { remove(); }

bool is_private_folder_name(std::string_view name) {
  constexpr std::string_view PREFIX = "update-";
  if (name.substr(0, PREFIX.size()) != PREFIX) return false;
  const auto rest = name.substr(PREFIX.size());
  // "update-a1B2c3" passes; "update-abc" is too short.
  return rest.size() >= 6 && rest.size() <= 16 &&
         std::all_of(rest.begin(), rest.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace updater
