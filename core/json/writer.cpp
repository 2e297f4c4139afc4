#include "core/json/writer.h"

#include <charconv>

namespace launcher_core::json {

namespace {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char byte = static_cast<unsigned char>(c);
    // Bytes written as they are go out in runs, not one by one.
    if (byte >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xF];
        }
    }
  }
  out.append(text.data() + run, text.size() - run);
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
  if (sink_) out_.reserve(sink_piece + 4096);
}

void Writer::flush() {
  if (sink_ && !out_.empty()) sink_(out_);
  out_.clear();
}

void Writer::before_value() {
  if (sink_ && out_.size() >= sink_piece) flush();
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.count++ > 0) out_ += ',';
  if (layout_ == Layout::Pretty) {
    out_ += '\n';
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
