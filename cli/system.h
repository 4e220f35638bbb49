// What the command line asks of the system it runs on: its arguments, the standard streams, page
// lists, the reasons for errors and the desktop. system_posix.cpp and system_windows.cpp answer it.
#pragma once

#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace cli {

/// Readies the process (the locale, the standard streams) and returns its arguments, argv[0]
/// included. On Windows they are read from the wide command line and given as UTF-8, whatever
/// the code page.
std::vector<std::string> Start(int argc, char **argv);

/// Writes UTF-8 text to stdout or stderr and flushes it. On Windows a console is given it
/// through WriteConsoleW, whatever its code page; elsewhere the bytes go as they are.
std::error_code Write(std::FILE *stream, const std::string &text);

/// Opens a page list for reading its bytes; null with the system's reason on failure.
std::FILE *OpenList(const std::string &path, std::error_code &error);

/// The output path typed on the command line, in the system's own form: on Windows "/" is "\".
std::string OutputOption(std::string typed);

/// Opens the document with the desktop's program for it; returns the message that tells why
/// it could not, or nothing.
std::string OpenWithDesktop(const std::string &path);

} // namespace cli
