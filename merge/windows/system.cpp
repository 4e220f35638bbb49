#include "../system.h"

#include <bitset>
#include <windows.h>

namespace weavelot::system {

unsigned UsableProcessors() {
    DWORD_PTR process = 0, machine = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &machine))
        return 1;
    const std::size_t count = std::bitset<sizeof process * 8>(process).count();
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

// Windows sends no signals to threads; Ctrl+C comes on a thread of the system's own.
std::thread StartThread(std::function<void()> body) {
    return std::thread(std::move(body));
}

} // namespace weavelot::system
