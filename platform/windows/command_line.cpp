/*
 * Joins a program and its arguments into one line that splits back into the same arguments.
 * build_command_line uses is_batch_file to decide whether every argument gets quotes, and
 * batch_argument_problem uses the same test to report arguments that quoting cannot protect. The
 * builder does not make that check itself, so callers do it first.
 */
#include "platform/windows/command_line.h"

namespace platform::windows {

void append_program(std::wstring& line, std::wstring_view program) {
  line += L'"';
  line += program;
  line += L'"';
}

void append_argument(std::wstring& line, std::wstring_view argument, bool always_quote) {
  const bool quote = always_quote || argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
  if (!quote) {
    line += argument;
    return;
  }
  line += L'"';
  // Backslashes are held back until the next character shows whether they need doubling. One
  // before a quote comes out as three and the quote, while the one in C:\x stays single.
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  // Backslashes before the closing quote are doubled too.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring build_command_line(std::wstring_view program, const std::vector<std::wstring>& arguments) {
  const bool batch = is_batch_file(program);
  std::wstring line;
  append_program(line, program);
  for (const std::wstring& argument : arguments) {
    line += L' ';
    append_argument(line, argument, batch);
  }
  return line;
}

bool is_batch_file(std::wstring_view program) {
  if (program.size() < 4) return false;
  std::wstring extension(program.substr(program.size() - 4));
  for (wchar_t& c : extension) {
    // Folding A to Z is enough, as both extensions are plain ASCII.
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return extension == L".bat" || extension == L".cmd";
}

std::optional<std::string> batch_argument_problem(std::wstring_view program,
                                                  const std::vector<std::wstring>& arguments) {
  if (!is_batch_file(program)) return std::nullopt;
  for (const std::wstring& argument : arguments) {
    if (argument.find_first_of(L"\"%!\r\n") != std::wstring::npos) {
      return "a batch file cannot be given an argument that holds a quotation mark, %, ! or a line break";
    }
  }
  return std::nullopt;
}

}  // namespace platform::windows
