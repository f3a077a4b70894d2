// Trimming of Unicode white space from both ends of UTF-8 text, as the mode
// names and the backend's ready line are read.
#pragma once

#include <string_view>

namespace tavo {

// Every character with the Unicode White_Space property counts. Bytes that do
// not form a white-space character are kept as they are.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tavo
