#pragma once
// Windows command lines: one text that the started program splits back into
// its arguments (CommandLineToArgvW and the C run time follow the same rules).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::windows {

// The program name as the first word: always in double quotes, read as is
// up to the next quote (a Windows file name holds no quote).
void append_program(std::wstring& line, std::wstring_view program);

// One argument, quoted only when it must be: empty, or holding a blank, a
// tab, a line break or a double quote. Inside quotes, backslashes are doubled
// only where they come before a quote or the closing quote.
void append_argument(std::wstring& line, std::wstring_view argument, bool always_quote = false);

// The whole line: the program, then each argument after one blank. For a
// batch file every argument is quoted, so that cmd.exe takes & | < > ^ and
// its separators (, ; =) as text.
std::wstring build_command_line(std::wstring_view program, const std::vector<std::wstring>& arguments);

// A .bat or .cmd file (in any letter case), which Windows runs through
// cmd.exe, which reads the command line a second time.
bool is_batch_file(std::wstring_view program);

// When the program is a batch file, the reason its arguments cannot be
// handed over safely: cmd.exe expands % and ! and ends or re-quotes an
// argument at a quote or a line break, whatever the quoting. Nothing when
// the start may go on.
std::optional<std::string> batch_argument_problem(std::wstring_view program, const std::vector<std::wstring>& arguments);

}  // namespace platform::windows
