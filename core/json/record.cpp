/*
 * Builds the wording of record errors and turns the JSON form of a variant into an index in the
 * caller's list of names. read_variant peeks at the kind, takes the name from a string or an
 * object's key, and looks it up. A miss goes through unknown_variant_message, which shortens and
 * escapes the name before showing it.
 */
#include "core/json/record.h"

#include "core/json/writer.h"

namespace launcher_core::json {

namespace {

// A name from the document inside backticks, with JSON escapes for
// anything that would not show, cut after 100 bytes.
std::string ticked(std::string_view name) {
  constexpr std::size_t limit = 100;
  bool cut = name.size() > limit;
  if (cut) {
    // Backs up to the first byte of a UTF-8 character so the cut does not split one: a three-byte
    // character at offsets 99 to 101 leaves 99 bytes. Cutting before quoting keeps escapes whole.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name = name.substr(0, end);
  }
  std::string quoted = quote_json(name);
  return "`" + quoted.substr(1, quoted.size() - 2) + (cut ? "\xE2\x80\xA6`" : "`");
}

}  // namespace

std::string record_text(std::string_view name) { return "struct " + std::string(name); }

std::string record_elements_text(std::string_view name, std::size_t fields) {
  return record_text(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names) {
  std::string message = "unknown variant " + ticked(name) + ", ";
  if (names.empty()) return message + "there are no variants";
  message += names.size() == 1 ? "expected " : "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(names[i]) + "`";
  }
  return message;
}

ReadResult<std::size_t> read_variant(Reader& reader, std::span<const std::string_view> names, bool others_allowed) {
  auto find = [&](std::string_view name) -> ReadResult<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    if (others_allowed) return names.size();
    return unexpected(reader.error(unknown_variant_message(name, names)));
  };

  auto kind = reader.peek();
  if (!kind) return unexpected(kind.error());

  if (*kind == ValueKind::String) {
    auto name = reader.read_string_view();
    if (!name) return unexpected(name.error());
    return find(*name);
  }

  if (*kind == ValueKind::Object) {
    if (auto begun = reader.begin_object(); !begun) return unexpected(begun.error());
    // Text readers give no size, so for them a missing or extra key is caught by the next_key
    // calls below.
    if (auto size = reader.object_size(); size && *size != 1)
      return unexpected(reader.invalid_value("map with a single key"));
    auto key = reader.next_key();
    if (!key) return unexpected(key.error());
    if (!*key) return unexpected(reader.error("expected a key"));
    // Looked up before the null is read, so an unknown name is reported at the key and ahead of a
    // bad value.
    auto index = find(**key);
    if (!index) return index;
    if (auto unit = reader.read_null("unit"); !unit) return unexpected(unit.error());
    // This call also consumes the object's end; without it the reader would be left inside the
    // object.
    auto end = reader.next_key();
    if (!end) return unexpected(end.error());
    if (*end) return unexpected(reader.error("expected `}`"));
    return index;
  }

  if (reader.is_tree()) return unexpected(reader.invalid_type("string or map"));
  return unexpected(reader.error("expected value"));
}

}  // namespace launcher_core::json
