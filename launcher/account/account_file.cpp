#include "launcher/account/account_file.h"

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/signing/signing.h"
#include "launcher/shell/write_atomic.h"
#include "platform/remove_tree.h"
#include "platform/whole_file.h"

namespace olvane_launcher::account {
namespace {

using launcher_core::json::Reader;
using launcher_core::json::ValueKind;
using launcher_core::json::Writer;

constexpr std::string_view protected_key = "protected";

// ---- writing ----------------------------------------------------------------

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::string> from_base64(std::string_view text) {
  auto bytes = launcher_core::decode_base64_strict(text, text.size() / 4 * 3);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool write_token(Writer& out, std::string_view token, TokenProtection& protection, std::string& error) {
  auto sealed = protection.protect(token);
  if (!sealed) {
    error = "protecting a token: " + sealed.error();
    return false;
  }
  out.begin_object();
  out.member(protected_key, launcher_core::encode_base64(bytes_of(*sealed)));
  out.end_object();
  return true;
}

void write_place(Writer& out, const WaitlistPlace& place) {
  out.begin_object();
  switch (place.status) {
    case WaitlistPlace::Status::Waiting:
      out.member("status", "waiting");
      out.member("place", static_cast<std::uint64_t>(place.place));
      out.member("of", static_cast<std::uint64_t>(place.of));
      break;
    case WaitlistPlace::Status::NotJoined:
      out.member("status", "notJoined");
      break;
    case WaitlistPlace::Status::Off:
      out.member("status", "off");
      break;
  }
  out.end_object();
}

// ---- reading ----------------------------------------------------------------

// Every reader answers false when the value is not acceptable; the reason is
// not kept (a rejected file simply counts as absent).
struct Context {
  TokenProtection& protection;
  bool plain_tokens = false;
};

bool read_text(Reader& in, std::string& out) {
  auto text = in.read_string();
  if (!text) return false;
  out = std::move(*text);
  return true;
}

bool read_token(Reader& in, Context& context, std::string& out) {
  auto kind = in.peek();
  if (!kind) return false;
  if (*kind == ValueKind::String) {
    context.plain_tokens = true;
    return read_text(in, out);
  }
  if (*kind != ValueKind::Object || !in.begin_object()) return false;
  std::optional<std::string> encoded;
  for (;;) {
    auto key = in.next_key();
    if (!key) return false;
    if (!*key) break;
    if (**key == protected_key) {
      if (encoded) return false;
      std::string text;
      if (!read_text(in, text)) return false;
      encoded = std::move(text);
    } else if (!in.skip_value()) {
      return false;
    }
  }
  if (!encoded) return false;
  auto sealed = from_base64(*encoded);
  if (!sealed) return false;
  auto plain = context.protection.unprotect(*sealed);
  if (!plain) return false;
  out = std::move(*plain);
  return true;
}

template <class Value, class ReadValue>
bool read_map(Reader& in, std::map<std::string, Value>& out, ReadValue read_value) {
  if (!in.begin_object()) return false;
  for (;;) {
    auto key = in.next_key();
    if (!key) return false;
    if (!*key) return true;
    std::string name(**key);
    Value value{};
    if (!read_value(in, value)) return false;
    out.insert_or_assign(std::move(name), std::move(value));
  }
}

bool read_game_api(Reader& in, Context& context, GameApiSession& out) {
  auto kind = in.peek();
  if (!kind) return false;
  if (*kind == ValueKind::Array) {
    if (!in.begin_array()) return false;
    std::size_t count = 0;
    for (;;) {
      auto more = in.next_element();
      if (!more) return false;
      if (!*more) break;
      bool ok = false;
      if (count == 0) ok = read_text(in, out.api);
      if (count == 1) ok = read_token(in, context, out.token);
      if (!ok) return false;  // also a third element
      ++count;
    }
    return count == 2;
  }
  if (*kind != ValueKind::Object || !in.begin_object()) return false;
  bool seen_api = false;
  bool seen_token = false;
  for (;;) {
    auto key = in.next_key();
    if (!key) return false;
    if (!*key) break;
    if (**key == "api") {
      if (seen_api || !read_text(in, out.api)) return false;
      seen_api = true;
    } else if (**key == "token") {
      if (seen_token || !read_token(in, context, out.token)) return false;
      seen_token = true;
    } else if (!in.skip_value()) {
      return false;
    }
  }
  return seen_api && seen_token;
}

bool status_of(std::string_view word, WaitlistPlace::Status& status) {
  if (word == "waiting") {
    status = WaitlistPlace::Status::Waiting;
  } else if (word == "notJoined") {
    status = WaitlistPlace::Status::NotJoined;
  } else if (word == "off") {
    status = WaitlistPlace::Status::Off;
  } else {
    return false;
  }
  return true;
}

bool read_count(Reader& in, std::uint64_t& out) {
  auto value = in.read_unsigned(UINT64_MAX, "u64");
  if (!value) return false;
  out = *value;
  return true;
}

bool read_place(Reader& in, WaitlistPlace& out) {
  auto kind = in.peek();
  if (!kind) return false;
  if (*kind == ValueKind::Array) {
    if (!in.begin_array()) return false;
    std::size_t count = 0;
    for (;;) {
      auto more = in.next_element();
      if (!more) return false;
      if (!*more) break;
      if (count == 0) {
        std::string word;
        if (!read_text(in, word) || !status_of(word, out.status)) return false;
      } else if (out.status == WaitlistPlace::Status::Waiting && count <= 2) {
        if (!read_count(in, count == 1 ? out.place : out.of)) return false;
      } else {
        return false;
      }
      ++count;
    }
    return count == (out.status == WaitlistPlace::Status::Waiting ? 3u : 1u);
  }
  if (*kind != ValueKind::Object || !in.begin_object()) return false;
  std::optional<std::string> status;
  std::optional<std::uint64_t> place;
  std::optional<std::uint64_t> of;
  for (;;) {
    auto key = in.next_key();
    if (!key) return false;
    if (!*key) break;
    if (**key == "status") {
      std::string word;
      if (status || !read_text(in, word)) return false;
      status = std::move(word);
    } else if (**key == "place" || **key == "of") {
      auto& slot = **key == "place" ? place : of;
      std::uint64_t value = 0;
      if (slot || !read_count(in, value)) return false;
      slot = value;
    } else if (!in.skip_value()) {
      return false;
    }
  }
  if (!status || !status_of(*status, out.status)) return false;
  if (out.status == WaitlistPlace::Status::Waiting) {
    if (!place || !of) return false;
    out.place = *place;
    out.of = *of;
  } else {
    out.place = 0;
    out.of = 0;
  }
  return true;
}

bool read_admin(Reader& in, std::optional<bool>& out) {
  auto null = in.take_null();
  if (!null) return false;
  if (*null) {
    out.reset();
    return true;
  }
  auto flag = in.read_bool();
  if (!flag) return false;
  out = *flag;
  return true;
}

constexpr std::array<std::string_view, 9> field_names = {"issuer", "subject", "label",    "token",   "games",
                                                         "admin",  "allowed", "game_api", "waitlist"};
constexpr std::size_t required_fields = 4;

bool read_field(Reader& in, std::size_t field, Stored& out, Context& context) {
  switch (field) {
    case 0:
      return read_text(in, out.issuer);
    case 1:
      return read_text(in, out.subject);
    case 2:
      return read_text(in, out.label);
    case 3:
      return read_token(in, context, out.token);
    case 4:
      return read_map(in, out.games, [&](Reader& r, std::string& v) { return read_token(r, context, v); });
    case 5:
      return read_admin(in, out.admin);
    case 6:
      return read_map(in, out.allowed, [](Reader& r, bool& v) {
        auto flag = r.read_bool();
        if (!flag) return false;
        v = *flag;
        return true;
      });
    case 7:
      return read_map(in, out.game_api,
                      [&](Reader& r, GameApiSession& v) { return read_game_api(r, context, v); });
    case 8:
      return read_map(in, out.waitlist, [](Reader& r, WaitlistPlace& v) { return read_place(r, v); });
    default:
      return false;
  }
}

bool read_stored(Reader& in, Stored& out, Context& context) {
  auto kind = in.peek();
  if (!kind) return false;
  if (*kind == ValueKind::Array) {
    if (!in.begin_array()) return false;
    std::size_t count = 0;
    for (;;) {
      auto more = in.next_element();
      if (!more) return false;
      if (!*more) break;
      if (count >= field_names.size() || !read_field(in, count, out, context)) return false;
      ++count;
    }
    return count >= required_fields;
  }
  if (*kind != ValueKind::Object || !in.begin_object()) return false;
  std::array<bool, field_names.size()> seen{};
  for (;;) {
    auto key = in.next_key();
    if (!key) return false;
    if (!*key) break;
    std::size_t field = 0;
    while (field < field_names.size() && field_names[field] != **key) ++field;
    if (field == field_names.size()) {
      if (!in.skip_value()) return false;
      continue;
    }
    if (seen[field] || !read_field(in, field, out, context)) return false;
    seen[field] = true;
  }
  for (std::size_t field = 0; field < required_fields; ++field) {
    if (!seen[field]) return false;
  }
  return true;
}

}  // namespace

launcher_core::Expected<std::string, std::string> account_file_text(const Stored& stored,
                                                                    TokenProtection& protection) {
  Writer out(launcher_core::json::Layout::Pretty);
  std::string error;
  out.begin_object();
  out.member("issuer", stored.issuer);
  out.member("subject", stored.subject);
  out.member("label", stored.label);
  out.key("token");
  if (!write_token(out, stored.token, protection, error)) return launcher_core::unexpected(std::move(error));
  out.key("games");
  out.begin_object();
  for (const auto& [game, token] : stored.games) {
    out.key(game);
    if (!write_token(out, token, protection, error)) return launcher_core::unexpected(std::move(error));
  }
  out.end_object();
  if (stored.admin) out.member("admin", *stored.admin);
  out.key("allowed");
  out.begin_object();
  for (const auto& [game, allowed] : stored.allowed) out.member(game, allowed);
  out.end_object();
  out.key("game_api");
  out.begin_object();
  for (const auto& [game, session] : stored.game_api) {
    out.key(game);
    out.begin_object();
    out.member("api", session.api);
    out.key("token");
    if (!write_token(out, session.token, protection, error)) return launcher_core::unexpected(std::move(error));
    out.end_object();
  }
  out.end_object();
  if (!stored.waitlist.empty()) {
    out.key("waitlist");
    out.begin_object();
    for (const auto& [game, place] : stored.waitlist) {
      out.key(game);
      write_place(out, place);
    }
    out.end_object();
  }
  out.end_object();
  return out.take();
}

std::optional<LoadedAccount> read_account_file(std::string_view text, TokenProtection& protection) {
  Reader in = Reader::from_text(text);
  Context context{protection};
  LoadedAccount loaded;
  if (!read_stored(in, loaded.stored, context) || !in.finish()) return std::nullopt;
  loaded.plain_tokens = context.plain_tokens;
  return loaded;
}

std::filesystem::path account_file_path(const std::filesystem::path& data_folder) {
  return data_folder / "account.json";
}

AccountFiles system_account_files() {
  AccountFiles files;
  files.write = [](const std::filesystem::path& path,
                   std::string_view bytes) -> launcher_core::Expected<void, std::string> {
    auto written = olvane_launcher::write_atomic(path, bytes);
    if (!written) return launcher_core::unexpected(written.error().message);
    return {};
  };
  files.remove = [](const std::filesystem::path& path) -> launcher_core::Expected<void, std::string> {
    const std::error_code error = platform::remove_file(path);
    if (error && error != std::errc::no_such_file_or_directory) {
      return launcher_core::unexpected(path.string() + ": " + error.message());
    }
    return {};
  };
  files.read = [](const std::filesystem::path& path) -> std::optional<std::string> {
    std::string bytes;
    if (platform::read_whole_file(path, bytes)) return std::nullopt;
    return bytes;
  };
  return files;
}

}  // namespace olvane_launcher::account
