#include "core/schema/release.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/common/ascii.h"
#include "core/json/record.h"
#include "core/schema/release_path.h"
#include "core/schema/rules.h"

namespace launcher_core {

namespace {

bool is_valid_version(std::string_view version) {
  if (version.empty() || version.size() > 64 || !is_ascii_alnum(version[0])) return false;
  return std::all_of(version.begin() + 1, version.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '.' || c == '+' || c == '-'; });
}

}  // namespace

namespace {

// True when all eight bytes of `word` are 0-9 or a-f. Each byte is compared
// with the ends of both ranges at once, on its low seven bits (where adding
// carries into no other byte); a set high bit fails the byte on its own.
bool is_lower_hex_word(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const std::uint64_t low = word & ~highs;
  const std::uint64_t from_0 = low + ones * (0x80 - '0');
  const std::uint64_t past_9 = low + ones * (0x80 - '9' - 1);
  const std::uint64_t from_a = low + ones * (0x80 - 'a');
  const std::uint64_t past_f = low + ones * (0x80 - 'f' - 1);
  const std::uint64_t hex = ((from_0 & ~past_9) | (from_a & ~past_f)) & ~word & highs;
  return hex == highs;
}

}  // namespace

Expected<void, std::string> check_sha256_hex(std::string_view text) {
  // Eight digits at a time and one test at the end: no branch per digit.
  bool all = text.size() == 64;
  if (all) {
    for (std::size_t i = 0; i < 64; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      all &= is_lower_hex_word(word);
    }
  }
  if (all) return {};
  return unexpected(quoted_form(text) + " is not a lowercase hex SHA-256");
}

// --- reading ------------------------------------------------------------------------

json::ReadResult<void> read_value(json::Reader& reader, Launch& out) {
  static constexpr json::Field<Launch> fields[] = {
      json::field<&Launch::path>("path"),
      json::field<&Launch::args>("args"),
  };
  return json::read_record(reader, "Launch", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, ReleaseFile& out) {
  static constexpr json::Field<ReleaseFile> fields[] = {
      json::field<&ReleaseFile::path>("path"),
      json::field<&ReleaseFile::sha256>("sha256"),
      json::field<&ReleaseFile::size>("size"),
      json::field<&ReleaseFile::executable>("executable", json::Presence::Optional),
  };
  return json::read_record(reader, "ReleaseFile", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, Release& out) {
  static constexpr json::Field<Release> fields[] = {
      json::field<&Release::schema>("schema"),
      json::field<&Release::kind>("kind"),
      json::field<&Release::game>("game"),
      json::field<&Release::channel>("channel"),
      json::field<&Release::platform>("platform"),
      json::field<&Release::version>("version"),
      json::field<&Release::published_at>("publishedAt"),
      // Optional by value (null or left out), but the array form holds a
      // place for it: launch and files follow.
      json::field<&Release::source>("source", json::Presence::Optional),
      json::field<&Release::launch>("launch"),
      json::field<&Release::files>("files"),
  };
  return json::read_record(reader, "Release", fields, out);
}

json::ReadResult<Release> parse_release(std::string_view text) { return json::read_document<Release>(text); }

// --- writing ------------------------------------------------------------------------

namespace {

// Everything before the first file: the array of files is open, and empty.
void write_release_head(json::Writer& w, const Release& release) {
  w.begin_object();
  w.member("schema", release.schema);
  w.member("kind", release.kind);
  w.member("game", release.game);
  w.member("channel", release.channel);
  w.member("platform", platform_name(release.platform));
  w.member("version", release.version);
  w.member("publishedAt", release.published_at.text);
  if (release.source) w.member("source", *release.source);
  w.key("launch");
  w.begin_object();
  w.member("path", release.launch.path);
  w.key("args");
  w.begin_array();
  for (const std::string& arg : release.launch.args) w.string(arg);
  w.end_array();
  w.end_object();
  w.key("files");
  w.begin_array();
}

// One file's compact entry, the same text as member by member, made in one
// go: the release label writes every file of a release, up to 100,000 of
// them.
void append_file_entry(std::string& out, const ReleaseFile& file) {
  out += "{\"path\":";
  json::append_json_string(out, file.path);
  out += ",\"sha256\":";
  json::append_json_string(out, file.sha256);
  out += ",\"size\":";
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, file.size).ptr);
  if (file.executable) out += ",\"executable\":true";
  out += '}';
}

// Pieces of text made in any order, handed to a sink in their own order. The
// thread that hands a piece over also hands over every piece after it that
// is ready, unless another thread is doing so already; no thread ever waits
// for a piece, so a pool with no other thread free still gets through.
class InOrder {
 public:
  InOrder(std::size_t count, const json::Writer::Sink& sink) : pieces_(count), ready_(count, 0), sink_(sink) {}

  void deliver(std::size_t index, std::string piece) {
    std::unique_lock lock(mutex_);
    pieces_[index] = std::move(piece);
    ready_[index] = 1;
    if (handing_over_) return;
    handing_over_ = true;
    // When the sink throws, handing_over_ stays set: nothing after the lost
    // piece is handed over, and the exception reaches the caller.
    while (next_ < pieces_.size() && ready_[next_] != 0) {
      const std::string text = std::move(pieces_[next_]);
      pieces_[next_] = std::string();
      lock.unlock();
      sink_(text);
      lock.lock();
      ++next_;
    }
    handing_over_ = false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> pieces_;
  std::vector<std::uint8_t> ready_;
  std::size_t next_ = 0;
  bool handing_over_ = false;
  const json::Writer::Sink& sink_;
};

}  // namespace

void write_release(json::Writer& w, const Release& release) {
  write_release_head(w, release);
  if (w.layout() == json::Layout::Compact) {
    // Entries go to the writer a run at a time, joined by the commas the
    // writer would put between them: the same text in far fewer calls.
    std::string run;
    run.reserve(32 << 10);
    for (std::size_t i = 0; i < release.files.size(); ++i) {
      if (!run.empty()) run += ',';
      append_file_entry(run, release.files[i]);
      if (run.size() >= (32 << 10) || i + 1 == release.files.size()) {
        w.raw(run);
        run.clear();
      }
    }
  } else {
    for (const ReleaseFile& file : release.files) {
      w.begin_object();
      w.member("path", file.path);
      w.member("sha256", file.sha256);
      w.member("size", file.size);
      if (file.executable) w.member("executable", true);
      w.end_object();
    }
  }
  w.end_array();
  w.end_object();
}

std::string write_release(const Release& release) {
  json::Writer w;
  write_release(w, release);
  return w.take();
}

void write_release(const Release& release, const Parallel& parallel, const json::Writer::Sink& sink,
                   std::size_t chunk_files) {
  json::Writer w(json::Layout::Compact, sink);
  const std::size_t count = release.files.size();
  chunk_files = std::max<std::size_t>(chunk_files, 1);
  if (count <= chunk_files) {
    write_release(w, release);
    w.flush();
    return;
  }
  write_release_head(w, release);
  w.flush();
  const std::size_t chunks = (count + chunk_files - 1) / chunk_files;
  InOrder in_order(chunks, sink);
  parallel.for_each(chunks, [&](std::size_t chunk) {
    const std::size_t begin = chunk * chunk_files, end = std::min(count, begin + chunk_files);
    std::string text;
    text.reserve((end - begin) * 128);
    for (std::size_t i = begin; i < end; ++i) {
      // The comma the writer puts between two values of the array.
      if (i > 0) text += ',';
      append_file_entry(text, release.files[i]);
    }
    in_order.deliver(chunk, std::move(text));
  });
  w.end_array();
  w.end_object();
  w.flush();
}

// --- rules --------------------------------------------------------------------------

namespace {

// The rules of the release's own members, checked before its files.
Expected<void, std::string> check_members(const Release& release) {
  if (release.schema != 1 || release.kind != "release") return unexpected("it is not a release document of schema 1");
  if (auto broken = check_game_id(release.game); !broken) return broken;
  if (auto broken = check_channel(release.channel); !broken) return broken;
  if (!is_valid_version(release.version))
    return unexpected("version " + quoted_form(release.version) +
                      " is not letters, digits, dots, plus signs and dashes");
  if (release.source) {
    if (auto broken = check_text_length("source", *release.source, 0, 200); !broken) return broken;
  }
  if (release.launch.args.size() > 64) return unexpected("launch has more than 64 arguments");
  for (const std::string& arg : release.launch.args) {
    if (auto broken = check_text_length("a launch argument", arg, 0, 1024); !broken) return broken;
  }
  if (release.files.empty() || release.files.size() > max_release_files)
    return unexpected("a release lists between 1 and 100000 files");
  return {};
}

// The rules of one file: its path, then its hash, then its size.
Expected<void, std::string> check_file(const ReleaseFile& file) {
  if (auto reason = check_release_path(file.path); !reason) return unexpected(quoted_form(file.path) + " " + reason.error());
  if (auto broken = check_sha256_hex(file.sha256); !broken) return broken;
  if (file.size > max_release_file_size) return unexpected(std::to_string(file.size) + " bytes is too large");
  return {};
}

// The rules of the launch path, checked once every file passed.
Expected<void, std::string> check_launch(const Release& release) {
  const std::string& launch = release.launch.path;
  if (auto reason = check_release_path(launch); !reason) return unexpected("launch path " + reason.error());

  PlatformFamily family = platform_family(release.platform);
  if (family == PlatformFamily::Darwin && launch.size() >= 4 && launch.ends_with(".app")) {
    std::string folder = launch + "/";
    bool has_files = std::any_of(release.files.begin(), release.files.end(),
                                 [&](const ReleaseFile& file) { return file.path.starts_with(folder); });
    if (!has_files) return unexpected("launch bundle " + quoted_form(launch) + " has no files");
    return {};
  }
  auto file = std::find_if(release.files.begin(), release.files.end(),
                           [&](const ReleaseFile& f) { return f.path == launch; });
  if (file == release.files.end())
    return unexpected("launch path " + quoted_form(launch) + " is not a file of the release");
  if (family == PlatformFamily::Win32) return {};
  if (!file->executable) return unexpected("launch path " + quoted_form(launch) + " is not executable");
  return {};
}

}  // namespace

Expected<void, std::string> validate_release(const Release& release) {
  if (auto broken = check_members(release); !broken) return broken;
  for (const ReleaseFile& file : release.files) {
    if (auto broken = check_file(file); !broken) return broken;
  }
  std::vector<std::string_view> paths;
  paths.reserve(release.files.size());
  for (const ReleaseFile& file : release.files) paths.push_back(file.path);
  if (auto broken = check_release_file_set(paths); !broken) return broken;
  return check_launch(release);
}

Expected<void, std::string> validate_release(const Release& release, const Parallel& parallel,
                                             std::size_t chunk_files) {
  chunk_files = std::max<std::size_t>(chunk_files, 1);
  const std::size_t count = release.files.size();
  if (count <= chunk_files) return validate_release(release);
  if (auto broken = check_members(release); !broken) return broken;

  // Each piece checks its files in list order and keeps its first failure;
  // the failure of the lowest file wins, as in one pass over the list. A
  // piece that starts after a failure found already has nothing to add.
  const std::size_t chunks = (count + chunk_files - 1) / chunk_files;
  std::vector<std::string_view> paths(count);
  std::vector<std::string> failures(chunks);
  std::atomic<std::size_t> first_failed{count};
  parallel.for_each(chunks, [&](std::size_t chunk) {
    const std::size_t begin = chunk * chunk_files, end = std::min(count, begin + chunk_files);
    for (std::size_t i = begin; i < end; ++i) {
      if (i > first_failed.load(std::memory_order_relaxed)) return;
      if (auto broken = check_file(release.files[i]); !broken) {
        failures[chunk] = std::move(broken).error();
        std::size_t seen = first_failed.load(std::memory_order_relaxed);
        while (i < seen && !first_failed.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
        return;
      }
      paths[i] = release.files[i].path;
    }
  });
  if (const std::size_t failed = first_failed.load(); failed < count) return unexpected(failures[failed / chunk_files]);
  if (auto broken = check_release_file_set(paths, parallel, chunk_files); !broken) return broken;
  return check_launch(release);
}

}  // namespace launcher_core
