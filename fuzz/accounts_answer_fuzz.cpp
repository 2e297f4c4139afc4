// The accounts host's answers: every answer record, the failure reader and
// the plain-JSON answer reader take any body without crashing; a body
// refused for its depth is refused by every reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/accounts/records.h"
#include "fuzz/check.h"

namespace {

using namespace launcher_core::accounts;

template <class T>
void read_as(std::string_view body, bool deep) {
  auto read = read_answer<T>(body);
  if (deep) olvane_fuzz::check(!read.has_value(), "a body nested too deep is refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool deep = !within_answer_depth(body);
  read_as<Failure>(body, deep);
  read_as<Session>(body, deep);
  read_as<CodeSent>(body, deep);
  read_as<ProviderFlow>(body, deep);
  read_as<Grant>(body, deep);
  read_as<Me>(body, deep);
  read_as<Discovery>(body, deep);
  if (auto answer = read_answer<Answer>(body)) {
    if (auto place = read_waitlist_answer(*answer); place && place->kind == WaitlistPlace::Kind::Waiting)
      olvane_fuzz::check(place->place >= 1 && place->place <= place->of, "a waiting place lies in its line");
  }
  if (auto session = read_answer<Session>(body)) (void)require_session_token(*session);
  (void)read_failure(body);
  auto value = read_json_answer(body);
  if (deep) olvane_fuzz::check(!value.has_value(), "a body nested too deep is refused as JSON");
  if (value) {
    (void)read_answer_value<Discovery>(*value);
    (void)read_answer_value<Answer>(*value);
  }
  return 0;
}
