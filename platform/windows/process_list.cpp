/*
 * Lists the executable paths of running processes by running Windows PowerShell and parsing what
 * it prints. The program path and command line are built first, then the captured run is checked
 * for a timeout, a failure to run and a bad exit code, in that order. Only output that passes
 * these is decoded, split into lines and trimmed. Decoding goes through UTF-32 so that trimming
 * can look at whole characters, and each line is encoded again afterwards.
 */
#include "platform/process_list.h"

#include <chrono>
#include <cstdio>

#include "platform/error.h"
#include "platform/windows/command_line.h"
#include "platform/windows/child_process.h"
#include "platform/windows/process_listing.h"

namespace platform {

namespace windows {

std::wstring powershell_path() {
  // Always the system's own copy: a powershell.exe beside the launcher or on
  // PATH would run with the user's rights every few seconds.
  std::wstring folder(MAX_PATH, L'\0');
  // On success the result is the length without the terminator; if the buffer is too small it is
  // the size needed with it. A result at or above the buffer size therefore means growing and
  // asking once more.
  UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length >= folder.size()) {
    folder.resize(length);
    length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  // Covers a failed call as well as a second one that still did not fit; the caller takes the
  // empty path as failure.
  if (length == 0 || length >= folder.size()) return {};
  folder.resize(length);
  return folder + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
}

// The whole listing command is one argument, although it contains spaces, quotes and a pipe.
std::wstring powershell_command_line(const std::wstring& program) {
  return build_command_line(program, {L"-NoProfile", L"-NonInteractive", L"-Command", powershell_listing_command});
}

namespace {

// Appends the UTF-8 form of one scalar value.
void append_scalar(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The lead byte holds the top bits and each following byte six more: U+00EB becomes C3 AB.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes UTF-8, one scalar value at a time; each maximal ill-formed
// subsequence becomes one U+FFFD (the Unicode standard's practice).
std::u32string decode_lossy(std::string_view bytes) {
  std::u32string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
      out += lead;
      ++at;
      continue;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // These bounds apply to the second byte only. Raising low after E0 and F0 rejects overlong
    // forms; lowering high after ED keeps out surrogates, and after F4 values above U+10FFFF.
    // Later bytes have the full range 80 to BF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, value = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and anything above F4 cannot begin a character, so each
      // is replaced alone.
      out += U'\uFFFD';
      ++at;
      continue;
    }
    std::size_t taken = 1;
    bool whole = true;
    for (; taken < length; ++taken) {
      if (at + taken >= bytes.size()) {
        whole = false;
        break;
      }
      const auto next = static_cast<unsigned char>(bytes[at + taken]);
      const unsigned char from = taken == 1 ? low : 0x80;
      const unsigned char to = taken == 1 ? high : 0xBF;
      if (next < from || next > to) {
        whole = false;
        break;
      }
      value = (value << 6) | (next & 0x3F);
    }
    if (!whole) {
      out += U'\uFFFD';
      // Skips the bytes accepted so far but not the one that did not fit, which may start a
      // character itself: E2 82 41 gives one U+FFFD and then "A".
      at += taken;
      continue;
    }
    out += value;
    at += length;
  }
  return out;
}

// The Unicode White_Space characters. The zero-width space U+200B is not one of them and stays in
// the text.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Also removes the carriage return left by splitting at line feeds; a line of white space only
// becomes an empty string.
std::string trimmed_utf8(std::u32string_view line) {
  std::size_t begin = 0;
  std::size_t end = line.size();
  while (begin < end && is_white_space(line[begin])) ++begin;
  while (end > begin && is_white_space(line[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) append_scalar(out, line[i]);
  return out;
}

}  // namespace

std::string exit_code_text(DWORD code) {
  // The cast makes codes with the top bit set negative, so 0xc0000005 is shown in hex and 1 in
  // decimal.
  if (static_cast<std::int32_t>(code) < 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(code));
    return std::string("exit code: 0x") + hex;
  }
  return "exit code: " + std::to_string(static_cast<unsigned long>(code));
}

ProcessListing listing_from_powershell(DWORD exit_code, std::string_view output) {
  ProcessListing listing;
  if (exit_code != 0) {
    listing.error = "PowerShell exited with " + exit_code_text(exit_code);
    return listing;
  }
  std::u32string text = decode_lossy(output);
  // A byte order mark is the encoding's, not part of a path.
  if (!text.empty() && text.front() == U'\uFEFF') text.erase(0, 1);
  std::size_t start = 0;
  // The text "a\r\n\r\nb\n" gives "a", "" and "b": after the last line feed start equals the size
  // and the loop ends. Empty output is a success with no paths.
  while (start < text.size()) {
    std::size_t end = text.find(U'\n', start);
    if (end == std::u32string::npos) end = text.size();
    listing.paths.push_back(trimmed_utf8(std::u32string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  listing.ok = true;
  return listing;
}

}  // namespace windows

ProcessListing list_process_executables() {
  const std::wstring program = windows::powershell_path();
  if (program.empty()) {
    ProcessListing failed;
    failed.error = error_text(static_cast<int>(GetLastError()));
    return failed;
  }
  const windows::CapturedRun run =
      windows::run_captured(program, windows::powershell_command_line(program), windows::powershell_time_limit);
  // Tested before the error, so a run that hit the limit is reported as too slow whatever else it
  // carries.
  if (run.timed_out) {
    ProcessListing failed;
    failed.error = "PowerShell took too long";
    return failed;
  }
  if (run.error) {
    ProcessListing failed;
    failed.error = error_text(run.error.value());
    return failed;
  }
  return windows::listing_from_powershell(run.exit_code, run.output);
}

}  // namespace platform
