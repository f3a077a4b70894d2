// application/x-www-form-urlencoded parsing and serialisation.
#include <string>

#include "platform/url/codec.hpp"
#include "platform/url/url.hpp"

namespace url {

namespace {

std::string decode_form_part(std::string_view part) {
  // Plus signs must be replaced before percent-decoding: "a+b%2Bc" becomes "a b+c", while the
  // reverse order would turn the encoded plus into a space too.
  std::string plus_as_space(part);
  for (char& c : plus_as_space)
    if (c == '+') c = ' ';
  return detail::sanitize_utf8(detail::percent_decode(plus_as_space));
}

void append_form_encoded(std::string& out, std::string_view text) {
  // Encoding goes byte by byte over the sanitized UTF-8, so "é" becomes "%C3%A9".
  for (char c : detail::sanitize_utf8(text)) {
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
        b == '-' || b == '.' || b == '_')
      out.push_back(c);
    else if (b == ' ')
      out.push_back('+');
    else
      detail::append_percent_byte(out, b);
  }
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  size_t start = 0;
  // The last sequence sets amp to the input size, so start ends one past it and the loop stops.
  // Empty sequences, as in "a=1&&b=2", add no pair.
  while (start <= input.size()) {
    size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    std::string_view sequence = input.substr(start, amp - start);
    if (!sequence.empty()) {
      size_t eq = sequence.find('=');
      // Only the first equals sign splits: "a=b=c" gives "a" and "b=c". Without one, eq is npos,
      // so the whole sequence is the name and the value is empty.
      std::string_view name = sequence.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      pairs.emplace_back(decode_form_part(name), decode_form_part(value));
    }
    start = amp + 1;
  }
  return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [name, value] = pairs[i];
    if (i > 0) out.push_back('&');
    append_form_encoded(out, name);
    out.push_back('=');
    append_form_encoded(out, value);
  }
  return out;
}

}  // namespace url
