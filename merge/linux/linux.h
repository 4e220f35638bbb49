// What the Linux files of the engine share.
#pragma once

#include <string>
#include <sys/stat.h>
#include <system_error>

#include "../file.h"

namespace weavelot::file {

/// errno as an error code.
std::error_code LastError();
Identity IdentityOf(const struct stat &st);
/// The name through which an open descriptor can be opened again, while /proc is there.
std::string ProcPath(int fd);

} // namespace weavelot::file
