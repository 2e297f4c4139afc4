#include "core/json/reader.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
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

// Made with every member given. Without member initialisers it is trivial,
// so that the events of a text parsed in pieces can be copied into place
// without being zeroed first.
struct Reader::Event {
  Token token;
  bool flag;             // the value of a Bool
  std::uint64_t number;  // Unsigned; Negative as int64 bits; Float as double bits; a tree's member count
  const char* data;      // Key, String: the decoded text; numbers: the literal
  std::size_t size;

  std::string_view text() const { return {data, size}; }
};

namespace {

// An allocator whose resize leaves trivial elements as they are: the list of
// a text parsed in pieces is sized once and filled side by side by copies,
// instead of being zeroed on one thread first.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

}  // namespace

struct Reader::Document {
  enum class End : std::uint8_t { Clean, Trailing, Error };
  using Events = std::vector<Event, UninitialisedAllocator<Event>>;

  bool tree = false;
  std::string_view text;
  Events events;
  std::deque<std::string> owned;  // texts that do not stand in `text` as they are
  End end = End::Clean;
  std::size_t end_offset = 0;
  std::string end_message;

  // A text parsed in pieces keeps the pieces' documents, whose kept texts
  // its events point into; knows the event that began the array it was cut
  // in and the events where the later pieces begin, each an element of that
  // array; and keeps the threads, for reading that array.
  std::vector<std::unique_ptr<Document>> pieces;
  std::optional<std::size_t> cut_array;
  std::vector<std::size_t> cuts;
  Parallel parallel;

  Event& add(Token token) { return events.emplace_back(Event{token, false, 0, nullptr, 0}); }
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
  // Containers opened less closed while recording, and the least it was:
  // a piece of a cut text that goes below zero left the array it began in.
  std::ptrdiff_t depth = 0;
  std::ptrdiff_t lowest = 0;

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
  bool open(Token token, error_code& ec) {
    if (doc) ++depth;
    return add(token, ec);
  }
  bool close(Token token, error_code& ec) {
    if (doc) lowest = std::min(lowest, --depth);
    return add(token, ec);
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
  bool on_object_begin(error_code& ec) { return open(Token::ObjectBegin, ec); }
  bool on_object_end(std::size_t, error_code& ec) { return close(Token::ObjectEnd, ec); }
  bool on_array_begin(error_code& ec) { return open(Token::ArrayBegin, ec); }
  bool on_array_end(std::size_t, error_code& ec) { return close(Token::ArrayEnd, ec); }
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

// --- parsing a text in pieces --------------------------------------------------
//
// A long text is cut just past commas that look like ones between two
// elements of an array of containers. The first piece is parsed as a whole
// parse would; its events show which containers are open at its end. Every
// later piece is parsed by its own parser, primed with text that opens the
// same containers and leaves the innermost array just past a comma, so that
// it stands where a whole parse would stand at the piece's start. After its
// text, each piece but the last gets a value and the closers of the open
// containers, with nothing to follow: the parser takes them only if the
// piece also ended just past a comma between elements of the innermost
// array, with the same containers open. A comma inside a string turns them
// into string text and the text ends unfinished; one between the members of
// an object meets a value where a key must be. So each piece, from the first
// on, starts and ends where a whole parse does, its events are the ones a
// whole parse records there, and the depth limit counts the primed
// containers as a whole parse counts the real ones. Anything a piece's
// parser refuses, and any end of the text but a clean one, sends the text
// to a whole parse, which finds the exact fault.

using Parser = boost::json::basic_parser<Handler>;
constexpr std::size_t no_stop = std::numeric_limits<std::size_t>::max();

bool is_container_begin(Token token) { return token == Token::ObjectBegin || token == Token::ArrayBegin; }
bool is_container_end(Token token) { return token == Token::ObjectEnd || token == Token::ArrayEnd; }

// A comma in [from, to) with `}` or `]` before it and `{` or `[` after it,
// blanks between. Only a guess at a comma between elements: the pieces'
// parses prove it or send the text to a whole parse.
std::optional<std::size_t> comma_between_containers(std::string_view text, std::size_t from, std::size_t to) {
  while (from < to) {
    const void* found = std::memchr(text.data() + from, ',', to - from);
    if (!found) return std::nullopt;
    const std::size_t comma = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t before = comma;
    while (before > 0 && is_blank(text[before - 1])) --before;
    std::size_t after = comma + 1;
    while (after < text.size() && is_blank(text[after])) ++after;
    if (before > 0 && (text[before - 1] == '}' || text[before - 1] == ']') && after < text.size() &&
        (text[after] == '{' || text[after] == '[')) {
      return comma;
    }
    from = comma + 1;
  }
  return std::nullopt;
}

// Where the pieces begin, past the first: just past a comma near each of
// `pieces - 1` equally spaced places. Each search ends where the next place
// begins, so a text without such commas is scanned once.
std::vector<std::size_t> cut_offsets(std::string_view text, std::size_t pieces) {
  std::vector<std::size_t> cuts;
  for (std::size_t k = 1; k < pieces; ++k) {
    const std::size_t from = std::max(text.size() / pieces * k, cuts.empty() ? std::size_t{0} : cuts.back());
    const std::size_t to = k + 1 < pieces ? text.size() / pieces * (k + 1) : text.size();
    if (auto comma = comma_between_containers(text, from, to)) cuts.push_back(*comma + 1);
  }
  return cuts;
}

// The containers open after `events` (ObjectBegin or ArrayBegin), outermost
// first, and the event that opened the innermost.
struct OpenContainers {
  std::vector<Token> kinds;
  std::size_t innermost = 0;
};

OpenContainers open_after(const Reader::Document::Events& events) {
  std::vector<std::size_t> opened;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (is_container_begin(events[i].token)) opened.push_back(i);
    if (is_container_end(events[i].token) && !opened.empty()) opened.pop_back();
  }
  OpenContainers open;
  for (std::size_t at : opened) open.kinds.push_back(events[at].token);
  if (!opened.empty()) open.innermost = opened.back();
  return open;
}

// Opens the containers and leaves the innermost array just past a comma.
std::string priming_text(const std::vector<Token>& open) {
  std::string text;
  for (Token kind : open) text += kind == Token::ObjectBegin ? "{\"k\":" : "[";
  return text + "0,";
}

// A value, then the closers of the containers, innermost first.
std::string closing_text(const std::vector<Token>& open) {
  std::string text = "0";
  for (auto kind = open.rbegin(); kind != open.rend(); ++kind) text += *kind == Token::ObjectBegin ? '}' : ']';
  return text;
}

// Writes the whole of `text`; with `record` false, the handler records no
// event of it (priming and closing text stand in no document).
bool write_all(Parser& parser, std::string_view text, bool more, bool record) {
  Handler& handler = parser.handler();
  Reader::Document* doc = handler.doc;
  if (!record) handler.doc = nullptr;
  error_code ec;
  const std::size_t consumed = parser.write_some(more, text.data(), text.size(), ec);
  handler.doc = doc;
  return !ec && consumed == text.size();
}

struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::unique_ptr<Reader::Document> doc;
  bool parsed = false;
  std::ptrdiff_t lowest = 0;  // see Handler
};

std::unique_ptr<Reader::Document> piece_document(std::string_view text, const Piece& piece) {
  auto doc = std::make_unique<Reader::Document>();
  doc->text = text;
  doc->events.reserve((piece.end - piece.begin) / 16 + 16);
  return doc;
}

// The first piece, from the start of the text; gives the containers open at
// its end, or none when it did not end between elements of an array.
std::optional<OpenContainers> parse_first_piece(std::string_view text, Piece& piece) {
  piece.doc = piece_document(text, piece);
  Parser parser(parse_options(), piece.doc.get(), no_stop);
  if (!write_all(parser, text.substr(0, piece.end), true, true)) return std::nullopt;
  OpenContainers open = open_after(piece.doc->events);
  if (open.kinds.empty() || open.kinds.back() != Token::ArrayBegin) return std::nullopt;
  if (!write_all(parser, closing_text(open.kinds), false, false)) return std::nullopt;
  piece.parsed = true;
  return open;
}

// A later piece: primed, its text, and for all but the last the closing text.
void parse_later_piece(std::string_view text, const std::vector<Token>& open, bool last, Piece& piece) {
  piece.doc = piece_document(text, piece);
  Parser parser(parse_options(), piece.doc.get(), no_stop);
  if (!write_all(parser, priming_text(open), true, false)) return;
  if (!write_all(parser, text.substr(piece.begin, piece.end - piece.begin), !last, true)) return;
  if (!last && !write_all(parser, closing_text(open), false, false)) return;
  piece.lowest = parser.handler().lowest;
  piece.parsed = true;
}

// Gives the pieces' events, one list as a whole parse records it, to `doc`.
void join_pieces(Reader::Document& doc, std::vector<Piece>& pieces, const Parallel& parallel) {
  std::vector<std::size_t> starts;
  std::size_t total = 0;
  for (const Piece& piece : pieces) {
    starts.push_back(total);
    total += piece.doc->events.size();
  }
  doc.events.resize(total);
  parallel.for_each(pieces.size(), [&](std::size_t k) {
    auto& events = pieces[k].doc->events;
    std::copy(events.begin(), events.end(), doc.events.begin() + static_cast<std::ptrdiff_t>(starts[k]));
    Reader::Document::Events().swap(events);
  });
  doc.cuts.assign(starts.begin() + 1, starts.end());
  for (Piece& piece : pieces) doc.pieces.push_back(std::move(piece.doc));
}

// Parses doc.text in pieces side by side; false, with `doc` as it was, when
// the text cannot be shown to cut cleanly or does not end cleanly.
bool parse_in_pieces(Reader::Document& doc, const Parallel& parallel, const Split& split) {
  const std::string_view text = doc.text;
  const std::size_t wanted =
      std::min(text.size() / std::max<std::size_t>(split.piece, 1), parallel.width() * split.pieces_per_thread);
  if (wanted < 2) return false;
  const std::vector<std::size_t> cuts = cut_offsets(text, wanted);
  if (cuts.empty()) return false;

  std::vector<Piece> pieces(cuts.size() + 1);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    pieces[k].begin = k == 0 ? 0 : cuts[k - 1];
    pieces[k].end = k < cuts.size() ? cuts[k] : text.size();
  }
  // The first piece alone says which containers the others are primed with.
  const std::optional<OpenContainers> open = parse_first_piece(text, pieces[0]);
  if (!open) return false;
  std::atomic<bool> refused{false};
  parallel.for_each(pieces.size() - 1, [&](std::size_t index) {
    if (refused.load(std::memory_order_relaxed)) return;
    Piece& piece = pieces[index + 1];
    parse_later_piece(text, open->kinds, index + 2 == pieces.size(), piece);
    if (!piece.parsed) refused.store(true, std::memory_order_relaxed);
  });
  if (refused.load()) return false;

  join_pieces(doc, pieces, parallel);
  // The pieces are cut in one array only when no piece between the first
  // and the last closed the array it began in (another array with the same
  // containers around it could have been opened); else the events stand,
  // but that array is read element by element.
  const bool one_array =
      std::all_of(pieces.begin() + 1, pieces.end() - 1, [](const Piece& piece) { return piece.lowest >= 0; });
  if (one_array) doc.cut_array = open->innermost;
  doc.parallel = parallel;
  return true;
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

Reader::Reader(std::shared_ptr<const Document> document) : doc_(std::move(document)) {}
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

Reader Reader::from_text(std::string_view text, const Parallel& parallel, const Split& split) {
  if (text.size() >= split.min_text) {
    auto doc = std::make_unique<Document>();
    doc->text = text;
    if (parse_in_pieces(*doc, parallel, split)) return Reader(std::move(doc));
  }
  return from_text(text);
}

Reader Reader::from_value(const boost::json::value& value) {
  auto doc = std::make_unique<Document>();
  doc->tree = true;
  walk(*doc, value);
  return Reader(std::move(doc));
}

bool Reader::is_tree() const { return doc_->tree; }

std::size_t Reader::pieces() const { return std::max<std::size_t>(doc_->pieces.size(), 1); }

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

std::vector<Reader> Reader::element_runs() const {
  std::vector<Reader> runs;
  if (run_ || !doc_->cut_array || at_ != *doc_->cut_array + 1) return runs;
  std::size_t begin = at_;
  auto add_run = [&](std::size_t end) {
    Reader run(doc_);
    run.at_ = begin;
    run.mark_ = begin;
    run.run_ = true;
    run.run_end_ = end;
    runs.push_back(std::move(run));
    begin = end;
  };
  for (std::size_t cut : doc_->cuts) add_run(cut);
  add_run(static_cast<std::size_t>(-1));
  return runs;
}

const Parallel& Reader::parallel() const { return doc_->parallel; }

bool Reader::at_run_end() const { return at_ >= run_end_; }

bool Reader::run_complete() const { return at_ == run_end_; }

void Reader::continue_after(const Reader& last) {
  at_ = last.at_;
  mark_ = last.mark_;
}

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
