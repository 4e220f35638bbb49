// Names in messages, quoted so that they can be pasted back into a shell.
#pragma once

#include <string>

/// The name in single quotes, in double quotes when it holds a single quote and nothing the
/// shell would expand there, and with $'\n'-style escapes for every byte that would not print as
/// itself in the current locale: as the GNU tools quote names in their messages.
std::string Quote(const std::string &name);
