// What the engine asks of the system beside its files; each system's file layer implements it,
// and there also weavelot::Timestamp, in the system's own date and time formats.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace weavelot::system {

/// How many processors this process may run on.
unsigned UsableProcessors();

/// Starts a thread that takes none of the signals sent to the process, so that they keep reaching
/// the thread that runs the merge, which holds them back where it must; only those that the
/// thread's own doing raises (a fault, a write to a closed pipe) are its own.
std::thread StartThread(std::function<void()> body);

/// The size of a huge page, where the system has them.
constexpr std::size_t kHugePage = 2 << 20;

/// Memory of `size` bytes (a multiple of the page size) that starts at a page; where `size` is a
/// multiple of kHugePage, in huge pages if the system gives them. Null when there is none.
char *MapMemory(std::size_t size);
/// Gives back what MapMemory gave.
void UnmapMemory(char *memory, std::size_t size);

} // namespace weavelot::system
