#include "core/json/reader.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parser.hpp>

#include "core/json/writer.h"

namespace launcher_core::json {

namespace {

enum class Token : std::uint8_t {
  ObjectBegin,
  ObjectEnd,
  ArrayBegin,
  ArrayEnd,
  Key,
  String,
  Unsigned,
  Negative,
  Float,
  Bool,
  Null,
};

}  // namespace

struct Reader::Event {
  Token token;
  bool flag = false;        // the value of a Bool
  std::uint64_t number = 0;  // Unsigned; Negative as int64 bits; Float as double bits; a tree's member count
  const char* data = nullptr;  // Key, String: the decoded text; numbers: the literal
  std::size_t size = 0;

  std::string_view text() const { return {data, size}; }
};

struct Reader::Document {
  enum class End : std::uint8_t { Clean, Trailing, Error };

  bool tree = false;
  std::string_view text;
  std::vector<Event> events;
  std::deque<std::string> owned;  // texts that do not stand in `text` as they are
  End end = End::Clean;
  std::size_t end_offset = 0;
  std::string end_message;

  Event& add(Token token) { return events.emplace_back(Event{token}); }
  const char* keep(std::string text_to_keep) { return owned.emplace_back(std::move(text_to_keep)).data(); }
};

namespace {

using boost::json::error_code;
using boost::json::string_view;

// The SAX handler. Recording, it appends every value to the document's
// events. Counting (no document), it stops at event `stop_at`, so that the
// parser reports the offset of that event; both modes count alike.
struct Handler {
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  Reader::Document* doc;
  std::size_t stop_at;
  std::size_t count = 0;
  std::string part;  // a string, key or number met in pieces
  bool in_parts = false;

  Handler(Reader::Document* document, std::size_t stop) : doc(document), stop_at(stop) {}

  bool counted(error_code& ec) {
    if (!doc && count == stop_at) {
      ec = boost::json::error::exception;  // a stop, not a fault of the text
      return false;
    }
    ++count;
    return true;
  }

  // Points the event at the text: in the document when it stands there
  // unchanged, else in a kept copy.
  void set_text(Reader::Event& event, string_view last) {
    std::string_view whole = doc->text;
    if (!in_parts && last.data() >= whole.data() && last.data() + last.size() <= whole.data() + whole.size()) {
      event.data = last.data();
      event.size = last.size();
    } else {
      part.append(last.data(), last.size());
      event.size = part.size();
      event.data = doc->keep(std::move(part));
    }
    part.clear();
    in_parts = false;
  }

  bool piece(string_view s) {
    if (doc) {
      part.append(s.data(), s.size());
      in_parts = true;
    }
    return true;
  }

  bool add(Token token, error_code& ec) {
    if (doc) doc->add(token);
    return counted(ec);
  }
  bool add_text(Token token, string_view s, std::uint64_t number, error_code& ec) {
    if (doc) {
      Reader::Event& event = doc->add(token);
      event.number = number;
      set_text(event, s);
    }
    return counted(ec);
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code& ec) { return add(Token::ObjectBegin, ec); }
  bool on_object_end(std::size_t, error_code& ec) { return add(Token::ObjectEnd, ec); }
  bool on_array_begin(error_code& ec) { return add(Token::ArrayBegin, ec); }
  bool on_array_end(std::size_t, error_code& ec) { return add(Token::ArrayEnd, ec); }
  bool on_key_part(string_view s, std::size_t, error_code&) { return piece(s); }
  bool on_key(string_view s, std::size_t, error_code& ec) { return add_text(Token::Key, s, 0, ec); }
  bool on_string_part(string_view s, std::size_t, error_code&) { return piece(s); }
  bool on_string(string_view s, std::size_t, error_code& ec) { return add_text(Token::String, s, 0, ec); }
  bool on_number_part(string_view s, error_code&) { return piece(s); }
  bool on_int64(std::int64_t i, string_view s, error_code& ec) {
    // "-0" is written as a negative number, and refused where negatives are.
    const char first = in_parts && !part.empty() ? part.front() : s.empty() ? '\0' : s.front();
    if (i >= 0 && first != '-') return add_text(Token::Unsigned, s, static_cast<std::uint64_t>(i), ec);
    return add_text(Token::Negative, s, static_cast<std::uint64_t>(i), ec);
  }
  bool on_uint64(std::uint64_t u, string_view s, error_code& ec) { return add_text(Token::Unsigned, s, u, ec); }
  bool on_double(double d, string_view s, error_code& ec) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return add_text(Token::Float, s, bits, ec);
  }
  bool on_bool(bool b, error_code& ec) {
    if (doc) doc->add(Token::Bool).flag = b;
    return counted(ec);
  }
  bool on_null(error_code& ec) { return add(Token::Null, ec); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

boost::json::parse_options parse_options() {
  boost::json::parse_options options;
  options.max_depth = max_depth;
  return options;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The reader's words for a parse failure at `offset`.
std::string syntax_message(const error_code& ec, std::string_view text, std::size_t offset) {
  namespace e = boost::json;
  if (ec == e::error::incomplete || (ec == e::error::syntax && offset >= text.size()))
    return "EOF while parsing a value";
  if (ec == e::error::too_deep) return "recursion limit exceeded";
  if (ec == e::error::exponent_overflow) return "number out of range";
  if (ec == e::error::illegal_leading_surrogate || ec == e::error::illegal_trailing_surrogate ||
      ec == e::error::expected_utf16_escape)
    return "unpaired surrogate in a \\u escape";
  if (ec == e::error::expected_hex_digit) return "invalid \\u escape";
  if (ec == e::error::syntax) {
    char c = text[offset];
    if (c == ']' || c == '}') {
      std::size_t before = offset;
      while (before > 0 && is_blank(text[before - 1])) --before;
      if (before > 0 && text[before - 1] == ',') return "trailing comma";
    }
    if (c > 0x20 && c < 0x7f) return std::string("unexpected character `") + c + "`";
    return "unexpected or invalid character";
  }
  return ec.message();
}

Position position_of(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  Position position{1, 1};
  for (std::size_t i = 0; i < offset; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++position.line;
      position.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++position.column;
    }
  }
  return position;
}

void walk(Reader::Document& doc, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::object: {
      const auto& object = value.get_object();
      doc.add(Token::ObjectBegin).number = object.size();
      for (const auto& member : object) {
        Reader::Event& key = doc.add(Token::Key);
        key.data = member.key().data();
        key.size = member.key().size();
        walk(doc, member.value());
      }
      doc.add(Token::ObjectEnd);
      break;
    }
    case boost::json::kind::array: {
      const auto& array = value.get_array();
      doc.add(Token::ArrayBegin).number = array.size();
      for (const auto& element : array) walk(doc, element);
      doc.add(Token::ArrayEnd);
      break;
    }
    case boost::json::kind::string: {
      Reader::Event& event = doc.add(Token::String);
      event.data = value.get_string().data();
      event.size = value.get_string().size();
      break;
    }
    case boost::json::kind::int64: {
      std::int64_t i = value.get_int64();
      std::string literal = std::to_string(i);
      Reader::Event& event = doc.add(i >= 0 ? Token::Unsigned : Token::Negative);
      event.number = static_cast<std::uint64_t>(i);
      event.size = literal.size();
      event.data = doc.keep(std::move(literal));
      break;
    }
    case boost::json::kind::uint64: {
      std::string literal = std::to_string(value.get_uint64());
      Reader::Event& event = doc.add(Token::Unsigned);
      event.number = value.get_uint64();
      event.size = literal.size();
      event.data = doc.keep(std::move(literal));
      break;
    }
    case boost::json::kind::double_: {
      double d = value.get_double();
      char buffer[64];
      auto written = std::to_chars(buffer, buffer + sizeof buffer, d);
      std::string literal(buffer, written.ptr);
      Reader::Event& event = doc.add(Token::Float);
      std::memcpy(&event.number, &d, sizeof d);
      event.size = literal.size();
      event.data = doc.keep(std::move(literal));
      break;
    }
    case boost::json::kind::bool_:
      doc.add(Token::Bool).flag = value.get_bool();
      break;
    case boost::json::kind::null:
      doc.add(Token::Null);
      break;
  }
}

// A text shown inside a message: JSON-quoted, cut after 100 bytes.
std::string shown_string(std::string_view text) {
  constexpr std::size_t limit = 100;
  if (text.size() <= limit) return quote_json(text);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string shown = quote_json(text.substr(0, cut));
  shown.insert(shown.size() - 1, "\xE2\x80\xA6");  // …
  return shown;
}

}  // namespace

// --- ReadError ----------------------------------------------------------------

std::string ReadError::text() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

std::ostream& operator<<(std::ostream& out, const ReadError& error) { return out << error.text(); }

// --- Reader -------------------------------------------------------------------

Reader::Reader(std::unique_ptr<Document> document) : doc_(std::move(document)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Reader Reader::from_text(std::string_view text) {
  auto doc = std::make_unique<Document>();
  doc->text = text;
  // A large document (a state of many files) gets room for its events up
  // front, about one per 16 bytes, instead of growing the list by copies.
  if (text.size() >= (1 << 20)) doc->events.reserve(text.size() / 16);
  boost::json::basic_parser<Handler> parser(parse_options(), doc.get(), std::size_t{0});
  error_code ec;
  std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    doc->end = Document::End::Error;
    doc->end_offset = consumed;
    doc->end_message = syntax_message(ec, text, consumed);
  } else if (consumed < text.size()) {
    doc->end = Document::End::Trailing;
    doc->end_offset = consumed;
  }
  return Reader(std::move(doc));
}

Reader Reader::from_value(const boost::json::value& value) {
  auto doc = std::make_unique<Document>();
  doc->tree = true;
  walk(*doc, value);
  return Reader(std::move(doc));
}

bool Reader::is_tree() const { return doc_->tree; }

const Reader::Event* Reader::next_event() {
  if (at_ >= doc_->events.size()) return nullptr;
  return &doc_->events[at_++];
}

ReadError Reader::error_at(std::size_t event, std::string message) const {
  if (doc_->tree) return ReadError{std::move(message), std::nullopt};
  std::size_t offset = doc_->end_offset;
  if (event < doc_->events.size()) {
    boost::json::basic_parser<Handler> parser(parse_options(), nullptr, event);
    error_code ec;
    offset = parser.write_some(false, doc_->text.data(), doc_->text.size(), ec);
    // The parser stops at a different place in each kind of token; point at
    // the token's last character in every case.
    const Event& stopped = doc_->events[event];
    switch (stopped.token) {
      case Token::Unsigned:
      case Token::Negative:
      case Token::Float:
        if (offset > 0) --offset;
        break;
      case Token::Bool:
        offset += stopped.flag ? 3 : 4;
        break;
      case Token::Null:
        offset += 3;
        break;
      default:
        break;
    }
  } else if (doc_->end == Document::End::Clean) {
    offset = doc_->text.size();
  }
  return ReadError{std::move(message), position_of(doc_->text, offset)};
}

ReadError Reader::terminal_error() const {
  switch (doc_->end) {
    case Document::End::Error:
      return error_at(doc_->events.size(), doc_->end_message);
    case Document::End::Trailing:
      return error_at(doc_->events.size(), "trailing characters");
    case Document::End::Clean:
      break;
  }
  return error_at(doc_->events.size(), "EOF while parsing a value");
}

ReadError Reader::error(std::string message) const { return error_at(mark_, std::move(message)); }

std::string Reader::describe_next() {
  if (mark_ >= doc_->events.size()) return "the end of the document";
  const Event& event = doc_->events[mark_];
  switch (event.token) {
    case Token::ObjectBegin:
      return "map";
    case Token::ArrayBegin:
      return "sequence";
    case Token::String:
      return "string " + shown_string(event.text());
    case Token::Unsigned:
    case Token::Negative:
      return "integer `" + std::string(event.text()) + "`";
    case Token::Float:
      return "floating point `" + std::string(event.text()) + "`";
    case Token::Bool:
      return event.flag ? "boolean `true`" : "boolean `false`";
    case Token::Null:
      return "null";
    case Token::Key:
      return "key " + shown_string(event.text());
    case Token::ObjectEnd:
      return "the end of a map";
    case Token::ArrayEnd:
      return "the end of a sequence";
  }
  return "a value";
}

ReadError Reader::invalid_type(std::string_view expected) {
  return error("invalid type: " + describe_next() + ", expected " + std::string(expected));
}

ReadError Reader::invalid_value(std::string_view expected) {
  return error("invalid value: " + describe_next() + ", expected " + std::string(expected));
}

ReadResult<ValueKind> Reader::peek() {
  mark_ = at_;
  if (at_ >= doc_->events.size()) return unexpected(terminal_error());
  switch (doc_->events[at_].token) {
    case Token::ObjectBegin:
      return ValueKind::Object;
    case Token::ArrayBegin:
      return ValueKind::Array;
    case Token::String:
      return ValueKind::String;
    case Token::Unsigned:
      return ValueKind::Unsigned;
    case Token::Negative:
      return ValueKind::Negative;
    case Token::Float:
      return ValueKind::Float;
    case Token::Bool:
      return ValueKind::Bool;
    case Token::Null:
      return ValueKind::Null;
    case Token::Key:
    case Token::ObjectEnd:
    case Token::ArrayEnd:
      break;
  }
  // A reader that asks for a value where the document has none (a key, or
  // the end of a container) is misused; say so rather than misread.
  return unexpected(error("expected value"));
}

ReadResult<void> Reader::skip_value() {
  auto kind = peek();
  if (!kind) return unexpected(kind.error());
  std::size_t depth = 0;
  do {
    const Event* event = next_event();
    if (!event) {
      mark_ = at_;
      return unexpected(terminal_error());
    }
    if (event->token == Token::ObjectBegin || event->token == Token::ArrayBegin) ++depth;
    if (event->token == Token::ObjectEnd || event->token == Token::ArrayEnd) --depth;
  } while (depth > 0);
  return {};
}

ReadResult<std::string_view> Reader::read_string_view(std::string_view expected) {
  auto kind = peek();
  if (!kind) return unexpected(kind.error());
  if (*kind != ValueKind::String) return unexpected(invalid_type(expected));
  return next_event()->text();
}

ReadResult<std::string> Reader::read_string(std::string_view expected) {
  auto text = read_string_view(expected);
  if (!text) return unexpected(text.error());
  return std::string(*text);
}

ReadResult<bool> Reader::read_bool(std::string_view expected) {
  auto kind = peek();
  if (!kind) return unexpected(kind.error());
  if (*kind != ValueKind::Bool) return unexpected(invalid_type(expected));
  return next_event()->flag;
}

ReadResult<void> Reader::read_null(std::string_view expected) {
  auto kind = peek();
  if (!kind) return unexpected(kind.error());
  if (*kind != ValueKind::Null) return unexpected(invalid_type(expected));
  next_event();
  return {};
}

ReadResult<bool> Reader::take_null() {
  auto kind = peek();
  if (!kind) return unexpected(kind.error());
  if (*kind != ValueKind::Null) return false;
  next_event();
  return true;
}

ReadResult<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  auto kind = peek();
  if (!kind) return unexpected(kind.error());
  if (*kind == ValueKind::Negative) return unexpected(invalid_value(expected));
  if (*kind != ValueKind::Unsigned) return unexpected(invalid_type(expected));
  if (doc_->events[at_].number > max) return unexpected(invalid_value(expected));
  return next_event()->number;
}

ReadResult<std::int64_t> Reader::read_signed(std::string_view expected) {
  auto kind = peek();
  if (!kind) return unexpected(kind.error());
  if (*kind == ValueKind::Negative) return static_cast<std::int64_t>(next_event()->number);
  if (*kind != ValueKind::Unsigned) return unexpected(invalid_type(expected));
  if (doc_->events[at_].number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return unexpected(invalid_value(expected));
  return static_cast<std::int64_t>(next_event()->number);
}

ReadResult<void> Reader::begin_object(std::string_view expected) {
  auto kind = peek();
  if (!kind) return unexpected(kind.error());
  if (*kind != ValueKind::Object) return unexpected(invalid_type(expected));
  const Event* event = next_event();
  size_hint_ = doc_->tree ? std::optional<std::size_t>(event->number) : std::nullopt;
  return {};
}

ReadResult<std::optional<std::string_view>> Reader::next_key() {
  mark_ = at_;
  const Event* event = next_event();
  if (!event) return unexpected(terminal_error());
  if (event->token == Token::ObjectEnd) return std::optional<std::string_view>();
  if (event->token != Token::Key) {
    --at_;
    return unexpected(error("expected a key"));
  }
  return std::optional<std::string_view>(event->text());
}

std::optional<std::size_t> Reader::object_size() const { return size_hint_; }

ReadResult<void> Reader::begin_array(std::string_view expected) {
  auto kind = peek();
  if (!kind) return unexpected(kind.error());
  if (*kind != ValueKind::Array) return unexpected(invalid_type(expected));
  const Event* event = next_event();
  size_hint_ = doc_->tree ? std::optional<std::size_t>(event->number) : std::nullopt;
  return {};
}

ReadResult<bool> Reader::next_element() {
  mark_ = at_;
  if (at_ >= doc_->events.size()) return unexpected(terminal_error());
  if (doc_->events[at_].token == Token::ArrayEnd) {
    next_event();
    return false;
  }
  return true;
}

std::optional<std::size_t> Reader::array_size() const { return size_hint_; }

ReadResult<void> Reader::finish() {
  mark_ = at_;
  if (at_ < doc_->events.size()) return unexpected(error("trailing characters"));
  if (doc_->end != Document::End::Clean) return unexpected(terminal_error());
  return {};
}

// --- trees ----------------------------------------------------------------------

Expected<boost::json::value, ReadError> parse_tree(std::string_view text) {
  boost::json::parser parser(boost::json::storage_ptr(), parse_options());
  error_code ec;
  std::size_t consumed = parser.write_some(text.data(), text.size(), ec);
  if (ec) return unexpected(ReadError{syntax_message(ec, text, consumed), position_of(text, consumed)});
  if (consumed < text.size()) return unexpected(ReadError{"trailing characters", position_of(text, consumed)});
  return parser.release();
}

}  // namespace launcher_core::json
