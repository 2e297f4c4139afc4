#pragma once
// The process listing through Windows PowerShell, split into the parts that
// tests can run without it.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/process_list.h"
#include "platform/windows/win_util.h"

namespace platform::windows {

// The command: its output forced to UTF-8 (Windows PowerShell writes a
// console's OEM code page otherwise, which turns every letter outside it,
// such as the ë of a user name, into "?"), then one executable path per line.
inline constexpr const wchar_t* powershell_listing_command =
    L"[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
    L"Get-CimInstance Win32_Process -Property ExecutablePath | ForEach-Object { $_.ExecutablePath }";

inline constexpr std::chrono::milliseconds powershell_time_limit{20000};

// Windows PowerShell in the system folder (GetSystemDirectoryW), never one
// found beside the launcher or on PATH. Empty when the system folder is
// unknown.
std::wstring powershell_path();

// The program in quotes, then -NoProfile -NonInteractive -Command and the
// command in quotes.
std::wstring powershell_command_line(const std::wstring& program);

// "exit code: 1", or for a code whose top bit is set "exit code: 0xc0000005".
std::string exit_code_text(DWORD code);

// The listing from PowerShell's exit code and output: a failure "PowerShell
// exited with ..." unless the code is 0; otherwise the output as UTF-8 (each
// ill-formed sequence one U+FFFD), split at line feeds (a final one adds no
// empty line), each line trimmed of Unicode white space, empty lines kept.
ProcessListing listing_from_powershell(DWORD exit_code, std::string_view output);

}  // namespace platform::windows
