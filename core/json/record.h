#pragma once
// JSON records: a C++ struct read from a JSON object by key or from a JSON
// array of its field values in field order, with one set of rules for every
// record of the launcher:
//
// - object form: keys in any order, matched exactly; a key that is not a
//   field is skipped (its value must still be well formed); a field's key met
//   a second time is "duplicate field `k`" at the second key; at the end, the
//   first required field (in field order) that did not come is
//   "missing field `k`"; the first bad value in document order wins;
// - array form: elements in field order; an array that ends before a required
//   field is "invalid length N, expected struct X with M elements" (N the
//   number of elements read, M the number of fields); an element past the last
//   field is "trailing characters" (a tree reader: "invalid length N,
//   expected fewer elements in array", N the array's length);
// - anything else is "invalid type: ..., expected struct X".
//
// Declaring a record is a table of its fields and one call:
//
//   ReadResult<void> read_value(json::Reader& reader, Launch& out) {
//     static constexpr json::Field<Launch> fields[] = {
//         json::field<&Launch::path>("path"),
//         json::field<&Launch::args>("args"),
//     };
//     return json::read_record(reader, "Launch", fields, out);
//   }
//
// A field's value is read by `read_value(Reader&, M&)` for the member's type
// M, found by argument-dependent lookup: this header gives std::string, bool,
// the integer types, std::optional (null reads as absent), std::vector (a
// JSON array) and std::map keyed by text (a JSON object; a repeated key takes
// its later value); a record or enum declares its own in its own namespace.
// `json::read<T>(reader)` and `json::read_document<T>(text)` read a value of
// any such type.
//
// A text read with a Parallel may have been cut in one long array (see
// reader.h); a std::vector read there reads runs of its elements side by
// side, each run with a reader of its own, and gives what the one-thread
// loop gives: the elements in order, or the error of the first element that
// fails, with the same message and position.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/reader.h"

namespace launcher_core::json {

enum class Presence : std::uint8_t {
  Required,  // must be given: a missing key or a short array is an error
  Optional,  // may be left out (and left off the end of the array form)
};

template <class T>
struct Field {
  std::string_view key;
  Presence presence;
  ReadResult<void> (*read)(Reader&, T&);
};

namespace detail {
template <auto Member>
struct MemberOf;
template <class T, class M, M T::*Member>
struct MemberOf<Member> {
  using Record = T;
  using Value = M;
};
}  // namespace detail

// A field stored in `Member`, read with read_value for the member's type.
template <auto Member>
constexpr Field<typename detail::MemberOf<Member>::Record> field(std::string_view key,
                                                                 Presence presence = Presence::Required) {
  using Record = typename detail::MemberOf<Member>::Record;
  return {key, presence, [](Reader& reader, Record& out) -> ReadResult<void> {
            return read_value(reader, out.*Member);
          }};
}

// A field read by a function of the caller's: `Read(reader, member)` gives ReadResult<void>.
template <auto Member, auto Read>
constexpr Field<typename detail::MemberOf<Member>::Record> field_with(std::string_view key,
                                                                      Presence presence = Presence::Required) {
  using Record = typename detail::MemberOf<Member>::Record;
  return {key, presence, [](Reader& reader, Record& out) -> ReadResult<void> { return Read(reader, out.*Member); }};
}

// "struct X" and "struct X with N element(s)".
std::string record_text(std::string_view name);
std::string record_elements_text(std::string_view name, std::size_t fields);

template <class T, std::size_t N>
ReadResult<void> read_record(Reader& reader, std::string_view name, const Field<T> (&fields)[N], T& out) {
  auto kind = reader.peek();
  if (!kind) return unexpected(kind.error());

  if (*kind == ValueKind::Object) {
    if (auto begun = reader.begin_object(); !begun) return begun;
    std::array<bool, N> seen{};
    for (;;) {
      auto key = reader.next_key();
      if (!key) return unexpected(key.error());
      if (!*key) break;
      std::size_t index = 0;
      while (index < N && fields[index].key != **key) ++index;
      if (index == N) {
        if (auto skipped = reader.skip_value(); !skipped) return skipped;
        continue;
      }
      if (seen[index]) return unexpected(reader.error("duplicate field `" + std::string(**key) + "`"));
      seen[index] = true;
      if (auto read = fields[index].read(reader, out); !read) return read;
    }
    for (std::size_t index = 0; index < N; ++index) {
      if (!seen[index] && fields[index].presence == Presence::Required)
        return unexpected(reader.error("missing field `" + std::string(fields[index].key) + "`"));
    }
    return {};
  }

  if (*kind == ValueKind::Array) {
    if (auto begun = reader.begin_array(); !begun) return begun;
    std::optional<std::size_t> length = reader.array_size();
    for (std::size_t index = 0; index < N; ++index) {
      auto more = reader.next_element();
      if (!more) return unexpected(more.error());
      if (!*more) {
        for (std::size_t rest = index; rest < N; ++rest) {
          if (fields[rest].presence == Presence::Required)
            return unexpected(reader.error("invalid length " + std::to_string(index) + ", expected " +
                                           record_elements_text(name, N)));
        }
        return {};
      }
      if (auto read = fields[index].read(reader, out); !read) return read;
    }
    auto more = reader.next_element();
    if (!more) return unexpected(more.error());
    if (*more) {
      if (length) return unexpected(reader.error("invalid length " + std::to_string(*length) +
                                                 ", expected fewer elements in array"));
      return unexpected(reader.error("trailing characters"));
    }
    return {};
  }

  return unexpected(reader.invalid_type(record_text(name)));
}

// --- values of the standard types ------------------------------------------------

inline ReadResult<void> read_value(Reader& reader, std::string& out) {
  auto text = reader.read_string("a string");
  if (!text) return unexpected(text.error());
  out = std::move(*text);
  return {};
}

inline ReadResult<void> read_value(Reader& reader, bool& out) {
  auto value = reader.read_bool("a boolean");
  if (!value) return unexpected(value.error());
  out = *value;
  return {};
}

inline ReadResult<void> read_value(Reader& reader, std::uint32_t& out) {
  auto value = reader.read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!value) return unexpected(value.error());
  out = static_cast<std::uint32_t>(*value);
  return {};
}

inline ReadResult<void> read_value(Reader& reader, std::uint64_t& out) {
  auto value = reader.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!value) return unexpected(value.error());
  out = *value;
  return {};
}

inline ReadResult<void> read_value(Reader& reader, std::int64_t& out) {
  auto value = reader.read_signed("i64");
  if (!value) return unexpected(value.error());
  out = *value;
  return {};
}

template <class T>
ReadResult<void> read_value(Reader& reader, std::optional<T>& out) {
  auto null = reader.take_null();
  if (!null) return unexpected(null.error());
  if (*null) {
    out.reset();
    return {};
  }
  T value{};
  if (auto read = read_value(reader, value); !read) return read;
  out = std::move(value);
  return {};
}

namespace detail {

// The elements of an array up to its end, or, for the reader of one run, up
// to where the next run begins (a reader of no run never meets a run's end).
template <class T>
ReadResult<void> read_run(Reader& run, std::vector<T>& out) {
  while (!run.at_run_end()) {
    auto more = run.next_element();
    if (!more) return unexpected(more.error());
    if (!*more) return {};
    T value{};
    if (auto read = read_value(run, value); !read) return read;
    out.push_back(std::move(value));
  }
  return {};
}

// Reads the runs side by side into `out`. Elements are read alike whatever
// came before them, so the first run that fails holds the first failing
// element, provided every run before it stopped exactly where the next
// began; when one did not (an element read took more than its one value),
// gives none, and the array is read by the one-thread loop.
template <class T>
std::optional<ReadResult<void>> read_runs(Reader& reader, std::vector<Reader>& runs, std::vector<T>& out) {
  std::vector<std::vector<T>> parts(runs.size());
  std::vector<ReadResult<void>> results(runs.size());
  reader.parallel().for_each(runs.size(), [&](std::size_t k) { results[k] = read_run(runs[k], parts[k]); });
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (!results[k]) return std::move(results[k]);
    if (k + 1 < runs.size() && !runs[k].run_complete()) return std::nullopt;
  }
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  out.reserve(total);
  for (auto& part : parts) {
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  reader.continue_after(runs.back());
  return ReadResult<void>{};
}

}  // namespace detail

template <class T>
ReadResult<void> read_value(Reader& reader, std::vector<T>& out) {
  if (auto begun = reader.begin_array("a sequence"); !begun) return begun;
  out.clear();
  if (std::vector<Reader> runs = reader.element_runs(); !runs.empty()) {
    if (auto read = detail::read_runs(reader, runs, out)) return std::move(*read);
    out.clear();
  }
  return detail::read_run(reader, out);
}

template <class T, class Compare, class Allocator>
ReadResult<void> read_value(Reader& reader, std::map<std::string, T, Compare, Allocator>& out) {
  if (auto begun = reader.begin_object("a map"); !begun) return begun;
  out.clear();
  for (;;) {
    auto key = reader.next_key();
    if (!key) return unexpected(key.error());
    if (!*key) return {};
    std::string name(**key);
    T value{};
    if (auto read = read_value(reader, value); !read) return read;
    out.insert_or_assign(std::move(name), std::move(value));
  }
}

// Reads a value of T at the reader's position.
template <class T>
ReadResult<T> read(Reader& reader) {
  T value{};
  if (auto read_ok = read_value(reader, value); !read_ok) return unexpected(read_ok.error());
  return value;
}

// Reads the reader's whole text as one value of T, with only whitespace around it.
template <class T>
ReadResult<T> read_whole(Reader& reader) {
  auto value = read<T>(reader);
  if (!value) return value;
  if (auto end = reader.finish(); !end) return unexpected(end.error());
  return value;
}

// Reads the whole text as one value of T, with only whitespace around it.
template <class T>
ReadResult<T> read_document(std::string_view text) {
  Reader reader = Reader::from_text(text);
  return read_whole<T>(reader);
}

// The same, with the threads of `parallel` for a large text (see reader.h).
template <class T>
ReadResult<T> read_document(std::string_view text, const Parallel& parallel, const Split& split = {}) {
  Reader reader = Reader::from_text(text, parallel, split);
  return read_whole<T>(reader);
}

// Reads one parsed value as T.
template <class T>
ReadResult<T> read_tree(const boost::json::value& value) {
  Reader reader = Reader::from_value(value);
  return read<T>(reader);
}

// --- enumerations ------------------------------------------------------------------

// Reads an enumeration by its wire name: a JSON string, or an object whose
// one key is the name and whose value is null. Gives the index of the name
// in `names`; a name not listed is "unknown variant `x`, expected one of
// `a`, `b`" unless `others_allowed`, when it gives names.size().
//
// A value that is neither a string nor an object is, for a text reader, the
// syntax error "expected value" (an enumeration cannot start that way); a
// tree reader calls it a wrong type. An object with no key or more than one
// is likewise a syntax error for text and a wrong value for a tree.
ReadResult<std::size_t> read_variant(Reader& reader, std::span<const std::string_view> names,
                                     bool others_allowed = false);

// "unknown variant `x`, expected one of `a`, `b`, `c`" (or "expected `a`"
// for one name, "there are no variants" for none).
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);

}  // namespace launcher_core::json
