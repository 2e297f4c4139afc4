/*
 * Converts between a query string and a list of name and value pairs in the
 * application/x-www-form-urlencoded format. Parsing splits on "&", then on the first "=", and
 * decodes each half; serializing repairs, encodes and joins them. Order and duplicate names are
 * kept both ways.
 */
#include "core/unicode/unicode.h"
#include "core/url/encoding.h"
#include "core/url/url.h"

namespace launcher_core {

using namespace detail;

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view sequence = query.substr(start, amp - start);
    start = amp + 1;
    if (sequence.empty()) continue;
    const std::size_t equals = sequence.find('=');
    // With no "=" the position is npos, so the name takes the whole piece and the value is empty.
    std::string name(sequence.substr(0, equals));
    std::string value(equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1));
    // Plus signs turn into spaces before decoding, so that "%2B" still comes out as a real plus.
    for (char& c : name) c = c == '+' ? ' ' : c;
    for (char& c : value) c = c == '+' ? ' ' : c;
    pairs.emplace_back(unicode::utf8_decode_lossy(percent_decode(name)),
                       unicode::utf8_decode_lossy(percent_decode(value)));
  }
  return pairs;
}

std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
  const auto encode_form = [](std::string& out, std::string_view text) {
    for (const char c : unicode::utf8_decode_lossy(text)) {
      if (c == ' ')
        out.push_back('+');
      else
        append_encoded(out, static_cast<unsigned char>(c), EncodeSet::Form);
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    encode_form(out, name);
    out.push_back('=');
    encode_form(out, value);
  }
  return out;
}

}  // namespace launcher_core
