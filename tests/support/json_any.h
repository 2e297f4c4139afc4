#pragma once
// Any JSON value read through the record layer and written out in full
// (arrays through its vector reading), so that two readings of one text can
// be compared value for value. Header-only: the fuzz targets use it too.
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/json/writer.h"

namespace test_support {

struct AnyJson {
  std::string shown;
};

inline launcher_core::json::ReadResult<void> read_value(launcher_core::json::Reader& reader, AnyJson& out) {
  namespace json = launcher_core::json;
  auto kind = reader.peek();
  if (!kind) return launcher_core::unexpected(kind.error());
  if (*kind == json::ValueKind::Array) {
    std::vector<AnyJson> items;
    if (auto read = read_value(reader, items); !read) return read;
    out.shown = "[";
    for (const AnyJson& item : items) out.shown += item.shown + ",";
    out.shown += "]";
  } else if (*kind == json::ValueKind::Object) {
    if (auto begun = reader.begin_object(); !begun) return begun;
    out.shown = "{";
    for (;;) {
      auto key = reader.next_key();
      if (!key) return launcher_core::unexpected(key.error());
      if (!*key) break;
      AnyJson value;
      if (auto read = read_value(reader, value); !read) return read;
      out.shown += json::quote_json(**key) + ":" + value.shown + ",";
    }
    out.shown += "}";
  } else if (*kind == json::ValueKind::String) {
    auto text = reader.read_string_view();
    if (!text) return launcher_core::unexpected(text.error());
    out.shown = json::quote_json(*text);
  } else {
    out.shown = reader.describe_next();
    return reader.skip_value();
  }
  return {};
}

}  // namespace test_support
