#include "platform/os/utf8.hpp"

namespace os {

// Paths are bytes here; UTF-8 text passes through unchanged.
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }
std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

std::string console_output_to_utf8(std::string_view bytes) { return sanitize_utf8(bytes); }

}  // namespace os
