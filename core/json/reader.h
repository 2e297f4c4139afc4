#pragma once
// The strict JSON reader under every record of the launcher: a pull cursor
// over the values of one JSON document (or of one parsed JSON tree), with
// errors that say what was wrong and where reading stopped.
//
// A text document is parsed once, up front, into a flat list of events. When
// the text has a syntax error, the list ends where the error stands and the
// error takes the place of the next value, so a record reader meets problems
// in document order: a wrong value before a later syntax error is the one
// reported. Positions (line and column) are worked out only for an error.
//
// A large text can be read on several threads (see Reader::from_text with a
// Parallel): it is then parsed in pieces side by side, and the long array it
// was cut in is read in runs of elements side by side. What a reader gives,
// values and errors alike, is the same as when the text is read on one
// thread.
//
// Records are declared with the field tables of core/json/record.h; this
// header holds the cursor and the primitive reads they are built on.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/common/expected.h"
#include "core/common/parallel.h"

namespace launcher_core::json {

// Nesting allowed in a document: objects and arrays inside each other.
inline constexpr std::size_t max_depth = 128;

struct Position {
  std::size_t line = 0;    // 1 for the first line
  std::size_t column = 0;  // 1 for the first character of a line (characters, not bytes)
  bool operator==(const Position&) const = default;
};

// An error of the reader. `message` says what was wrong ("missing field
// `channel`"); text readers add the position where reading stopped.
struct ReadError {
  std::string message;
  std::optional<Position> position;

  // The message, then " at line L column C" when there is a position.
  std::string text() const;
  bool operator==(const ReadError&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ReadError& error);

template <class T>
using ReadResult = Expected<T, ReadError>;

// The JSON kind of the next value. Numbers come in three classes: an integer
// without a sign (up to 2^64-1; "-0" counts as 0), a negative integer (down
// to -2^63), and everything else (a fraction, an exponent, or an integer out
// of those ranges).
enum class ValueKind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Object, Array };

// When a text is worth cutting into pieces parsed side by side. Below a few
// hundred kilobytes a piece costs more to hand to a thread than to parse.
struct Split {
  std::size_t min_text = std::size_t{1} << 20;  // shorter texts are parsed whole
  std::size_t piece = std::size_t{256} << 10;   // about this many bytes to a piece
  // More pieces than threads, so that a thread the system holds up leaves
  // its share to the others.
  std::size_t pieces_per_thread = 4;
};

class Reader {
 public:
  // A reader of the text as one JSON document. The text must stay alive and
  // unchanged while the reader is used.
  static Reader from_text(std::string_view text);
  // The same reader, made with the threads of `parallel`: a text of
  // split.min_text bytes or more is parsed in pieces side by side where it
  // can be cut cleanly between the elements of an array (and whole where it
  // cannot), and record readers read that array in runs side by side.
  static Reader from_text(std::string_view text, const Parallel& parallel, const Split& split = {});
  // A reader of one parsed value. The value must stay alive while the reader
  // is used. Its errors carry no position; a few differ in kind from the
  // text reader's where a tree cannot show the fault (see record.h).
  static Reader from_value(const boost::json::value& value);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  bool is_tree() const;
  // The number of pieces the text was parsed in; 1 when parsed whole.
  std::size_t pieces() const;

  // --- values -------------------------------------------------------------
  // The kind of the next value, without consuming it. At the place of a
  // syntax error (or the end of the text) this is that error.
  ReadResult<ValueKind> peek();
  // Consumes the next value whatever it is; nested values must be well formed.
  ReadResult<void> skip_value();

  // Consume the next value when it has the named kind; otherwise the error is
  // invalid_type with `expected` (the reader's words for what it wanted,
  // for example "a string" or "u32").
  ReadResult<std::string> read_string(std::string_view expected = "a string");
  // Like read_string, but the text stays inside the reader (valid while it lives).
  ReadResult<std::string_view> read_string_view(std::string_view expected = "a string");
  ReadResult<bool> read_bool(std::string_view expected = "a boolean");
  ReadResult<void> read_null(std::string_view expected = "null");
  // Integers by class: a negative integer is a wrong value for an unsigned
  // read and a float a wrong type; a value past `max` is a wrong value.
  ReadResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  ReadResult<std::int64_t> read_signed(std::string_view expected = "i64");
  // True (and consumed) when the next value is null.
  ReadResult<bool> take_null();

  // --- objects ------------------------------------------------------------
  // Consumes the start of an object; anything else is invalid_type(expected).
  ReadResult<void> begin_object(std::string_view expected = "a map");
  // The next key of the object being read, or none (and the object's end is
  // consumed). The text stays inside the reader. Duplicates are the caller's
  // business: the reader passes every key through as written.
  ReadResult<std::optional<std::string_view>> next_key();
  // Number of members of the object just begun, for tree readers (a tree
  // knows it up front); none for text readers.
  std::optional<std::size_t> object_size() const;

  // --- arrays -------------------------------------------------------------
  ReadResult<void> begin_array(std::string_view expected = "a sequence");
  // True when another element follows (not consumed); false when the array
  // ends (its end is consumed).
  ReadResult<bool> next_element();
  // Number of elements of the array just begun, for tree readers.
  std::optional<std::size_t> array_size() const;

  // --- an array read side by side ---------------------------------------------
  // When the array just begun is the one the text was cut in, readers of
  // consecutive runs of its elements, each starting at an element: every run
  // but the last ends where the next begins (at_run_end), the last at the
  // end of the array. Empty for any other array. The runs may be read on
  // different threads, and `parallel` gives the threads to read them on.
  std::vector<Reader> element_runs() const;
  const Parallel& parallel() const;
  // True when a run reader stands at the start of the next run.
  bool at_run_end() const;
  // True when a run reader that is not the last stopped exactly at the start
  // of the next run, as it does when each element read took one value.
  bool run_complete() const;
  // Carries on after the array whose last run `last` has read to its end.
  void continue_after(const Reader& last);

  // --- the end --------------------------------------------------------------
  // After the top value of a text document: only whitespace may follow.
  ReadResult<void> finish();

  // --- errors ---------------------------------------------------------------
  // An error at the place of the value or key looked at last.
  ReadError error(std::string message) const;
  // "invalid type: {what the next value is}, expected {expected}".
  ReadError invalid_type(std::string_view expected);
  // "invalid value: {what the next value is}, expected {expected}".
  ReadError invalid_value(std::string_view expected);
  // Words for the next value as errors show it: `string "x"`, "integer `5`",
  // "floating point `1.5`", "boolean `true`", "null", "map", "sequence".
  std::string describe_next();

  struct Event;
  struct Document;

 private:
  explicit Reader(std::shared_ptr<const Document> document);
  const Event* next_event();  // none at the terminal
  ReadError terminal_error() const;
  ReadError error_at(std::size_t event, std::string message) const;

  // Shared with the run readers of an array read side by side; never
  // changed once made.
  std::shared_ptr<const Document> doc_;
  std::size_t at_ = 0;    // next event
  std::size_t mark_ = 0;  // event an error refers to
  std::optional<std::size_t> size_hint_;
  bool run_ = false;                               // a reader of one run of an array
  std::size_t run_end_ = static_cast<std::size_t>(-1);  // where the next run begins
};

// Parses the text into a JSON tree (duplicate keys keep their last value, as
// the tree holds one entry per key) with the reader's depth and wording: the
// error of a text that is not exactly one JSON value carries its position.
Expected<boost::json::value, ReadError> parse_tree(std::string_view text);

}  // namespace launcher_core::json
