/*
 * Builds JSON text by appending straight to one string, with no tree in between. Keys and values
 * alike first pass through before_value, which writes the comma, line break and indent that the
 * place calls for. Its state is levels_, with a count for each open container, and after_key_, set
 * between a key and its value. The caller keeps the order right: one value after each key, one end
 * for each begin.
 */
#include "core/json/writer.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace launcher_core::json {

namespace {

// 1 for the bytes a JSON string cannot hold as they are: below 32, the
// quote and the backslash.
constexpr auto escaped_bytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  return table;
}();

// True when one of the eight bytes of `word` is an escaped byte. Exact as a
// whole, not per byte, which is all the scan needs.
bool has_escaped_byte(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const std::uint64_t quote = word ^ (ones * '"');
  const std::uint64_t backslash = word ^ (ones * '\\');
  // A byte below 0x20 wraps and gets its high bit set: 0x1F - 0x20 gives 0xFF, while 0x20 gives 0.
  // `& ~word` drops bytes from 0x80 up. A borrow can wrongly flag the next byte, but only when a
  // lower byte really matched, so the yes or no stays right.
  const std::uint64_t below_space = (word - ones * 0x20) & ~word;
  // The XOR made each quote a zero byte, and taking 1 from zero sets its high bit.
  const std::uint64_t is_quote = (quote - ones) & ~quote;
  const std::uint64_t is_backslash = (backslash - ones) & ~backslash;
  return ((below_space | is_quote | is_backslash) & highs) != 0;
}

void append_escape(std::string& out, unsigned char byte) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (byte) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default: {
      const char code[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
      out.append(code, sizeof code);
    }
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // The bytes written as they are go out in whole runs; the scan for the
  // end of a run looks at eight bytes at a time, then finds the byte.
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;  // start of the bytes not yet appended
  std::size_t i = 0;
  for (;;) {
    for (std::uint64_t word; i + 8 <= size; i += 8) {
      // memcpy because data + i need not be aligned for a 64-bit read. A hit breaks without moving
      // i; the byte loop below then finds the exact byte, and also covers a tail shorter than
      // eight.
      std::memcpy(&word, data + i, sizeof word);
      if (has_escaped_byte(word)) break;
    }
    while (i < size && escaped_bytes[static_cast<unsigned char>(data[i])] == 0) ++i;
    if (i == size) break;
    out.append(data + run, i - run);
    append_escape(out, static_cast<unsigned char>(data[i]));
    // Steps over the escaped byte. For ab"c the run "ab" goes out, then the escape, and run and i
    // become 3, which leaves "c" for the append after the loop.
    run = ++i;
  }
  out.append(data + run, size - run);
  out += '"';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) { append_quoted(out, text); }

std::string quote_json(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

namespace {

constexpr std::size_t sink_piece = 64 << 10;

}  // namespace

Writer::Writer(Layout layout) : layout_(layout) {}

Writer::Writer(Layout layout, Sink sink) : layout_(layout), sink_(std::move(sink)) {
  // The size is checked only before a value, so the buffer passes sink_piece by what was written
  // last; the extra 4096 bytes take that in without regrowth when it is short.
  if (sink_) out_.reserve(sink_piece + 4096);
}

void Writer::flush() {
  // The sink gets a view into out_ that the clear below ends, so it must copy what it keeps.
  if (sink_ && !out_.empty()) sink_(out_);
  out_.clear();
}

void Writer::before_value() {
  if (sink_ && out_.size() >= sink_piece) flush();
  // The key already wrote the comma and indent and was counted for the whole member, so its value
  // adds neither.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.count++ > 0) out_ += ',';
  if (layout_ == Layout::Pretty) {
    out_ += '\n';
    // The depth is the number of open containers: inside an array within an object, four spaces.
    out_.append(2 * levels_.size(), ' ');
  }
}

void Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({});
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({});
}

void Writer::end_container(char bracket) {
  // Read before the pop destroys the level, which must exist. After the pop levels_.size() is the
  // parent's depth, so the bracket lines up with the line that opened the container.
  std::size_t count = levels_.back().count;
  levels_.pop_back();
  if (layout_ == Layout::Pretty && count > 0) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += bracket;
}

void Writer::end_object() { end_container('}'); }
void Writer::end_array() { end_container(']'); }

void Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
}

void Writer::unsigned_number(std::uint64_t value) {
  before_value();
  // The longest 64-bit values, signed or not, take 20 characters, so to_chars cannot run out of
  // room and its error code is not looked at.
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void Writer::signed_number(std::int64_t value) {
  before_value();
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
}

}  // namespace launcher_core::json
