#pragma once
// The JSON writer of every document, request and state file of the launcher.
// The caller writes keys in its own fixed order; the writer only lays them
// out: compact (no whitespace at all) for documents and requests, or pretty
// with a two-space indent for the launcher's own state files.
//
// Strings are escaped the way Boost.JSON's serializer escapes them: `"` and
// `\` with a backslash; bytes 8, 9, 10, 12, 13 as \b \t \n \f \r; every other
// byte below 32 as \u00 and two lowercase hex digits; everything else (the
// slash, byte 127, every character above U+007F) unchanged.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core::json {

// The text as a JSON string, quotes included.
std::string quote_json(std::string_view text);
// quote_json's text appended to `out`.
void append_json_string(std::string& out, std::string_view text);

enum class Layout : std::uint8_t {
  Compact,  // {"a":1,"b":[true,null]}
  Pretty,   // members and elements one per line, two spaces per level,
            // `"key": value`, empty containers as {} and [], LF line ends,
            // nothing after the last bracket
};

class Writer {
 public:
  // Takes the text in pieces as it is written (a piece ends between two
  // values), for a text too large to be worth holding whole.
  using Sink = std::function<void(std::string_view)>;

  explicit Writer(Layout layout = Layout::Compact);
  // Hands the text to the sink in pieces of about 64 KiB; flush() hands over
  // the rest. text() and take() then hold only what is not handed over yet.
  Writer(Layout layout, Sink sink);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member; its value follows.
  void key(std::string_view name);

  void string(std::string_view text);
  void unsigned_number(std::uint64_t value);
  void signed_number(std::int64_t value);
  void boolean(bool value);
  void null();
  // A JSON text written by another writer, placed as one value (its own
  // layout is kept as it is).
  void raw(std::string_view json_text);

  // Shorthands for one member.
  void member(std::string_view name, std::string_view text) { key(name), string(text); }
  void member(std::string_view name, const char* text) { key(name), string(text); }
  void member(std::string_view name, std::uint64_t value) { key(name), unsigned_number(value); }
  void member(std::string_view name, std::uint32_t value) { key(name), unsigned_number(value); }
  void member(std::string_view name, std::int64_t value) { key(name), signed_number(value); }
  void member(std::string_view name, bool value) { key(name), boolean(value); }

  Layout layout() const { return layout_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  // Hands what the sink has not had yet to it.
  void flush();

 private:
  void before_value();
  void end_container(char bracket);

  struct Level {
    std::size_t count = 0;
  };
  Layout layout_;
  std::string out_;
  Sink sink_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace launcher_core::json
