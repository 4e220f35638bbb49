// Names in messages, quoted so that the user can tell where they begin and end.
#pragma once

#include <string>

/// On POSIX systems (quote.cpp), as the GNU tools quote names in their messages, so that they
/// can be pasted back into a shell: in single quotes, in double quotes when the name holds a
/// single quote and nothing the shell would expand there, and with $'\n'-style escapes for
/// every byte that would not print as itself in the current locale.
///
/// On Windows (quote_windows.cpp), in double quotes, which cmd and PowerShell both read, with
/// PowerShell's escapes for control characters (`n, `t, `u{1F}), a backtick doubled, and `x{EB}
/// for a byte that is not UTF-8 (which no Windows file name holds).
std::string Quote(const std::string &name);
