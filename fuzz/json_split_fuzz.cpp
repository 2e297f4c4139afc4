// The JSON reader with its text cut into pieces: for every input, cut at
// every place the reader would consider and at a few wider spacings, the
// reader gives what it gives for the whole text, value for value and error
// for error (message and position), for any document and for a state.json.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/installer/install_state.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "tests/support/json_any.h"
#include "fuzz/check.h"

namespace olvane_fuzz {

namespace json = launcher_core::json;

using Any = test_support::AnyJson;

std::string outcome(const json::ReadResult<Any>& read) { return read ? read->shown : "error " + read.error().text(); }

}  // namespace olvane_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher_core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string whole_any = olvane_fuzz::outcome(json::read_document<olvane_fuzz::Any>(text));
  const auto whole_state = json::read_document<InstallState>(text);
  const Parallel in_order;
  // Every candidate cut, then fewer and fewer of them.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{16}, std::size_t{40},
                                  size / 4 + 1, size / 2 + 1}) {
    const json::Split split{0, piece, size + 1};
    olvane_fuzz::check(olvane_fuzz::outcome(json::read_document<olvane_fuzz::Any>(text, in_order, split)) == whole_any,
                       "a document read in pieces reads as the whole");
    const auto state = json::read_document<InstallState>(text, in_order, split);
    olvane_fuzz::check(state.has_value() == whole_state.has_value(), "a state read in pieces reads as the whole");
    olvane_fuzz::check(state ? *state == *whole_state : state.error() == whole_state.error(),
                       "a state read in pieces gives the same state or error");
  }
  return 0;
}
