// What the engine asks of the system beside its files; each system's file layer implements it,
// and there also weavelot::Timestamp, in the system's own date and time formats.
#pragma once

#include <functional>
#include <thread>

namespace weavelot::system {

/// How many processors this process may run on.
unsigned UsableProcessors();

/// Starts a thread that takes none of the signals sent to the process, so that they keep reaching
/// the thread that runs the merge, which holds them back where it must.
std::thread StartThread(std::function<void()> body);

} // namespace weavelot::system
