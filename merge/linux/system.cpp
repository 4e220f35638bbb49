#include "../system.h"

#include <csignal>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>

#include <weavelot/merge.h>

namespace weavelot::system {

unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::thread StartThread(std::function<void()> body) {
    // A new thread starts with its creator's mask. Those a faulting instruction raises stay
    // open, or the kernel would end the process without a word, and so does SIGPIPE, which its
    // own write to a pipe that no one reads raises: it ends the process, as it ends cat, unless
    // the process ignores it.
    sigset_t all, old;
    sigfillset(&all);
    for (int own : {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS, SIGPIPE})
        sigdelset(&all, own);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    struct Restore {
        sigset_t &old;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    } restore{old};
    return std::thread(std::move(body));
}

char *MapMemory(std::size_t size) {
    const bool huge = size % kHugePage == 0;
    // Mapped with room to start at a huge page, and cut down to it.
    const std::size_t asked = huge ? size + kHugePage : size;
    void *mapped =
        ::mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    char *memory = static_cast<char *>(mapped);
    if (huge) {
        char *aligned = reinterpret_cast<char *>(
            (reinterpret_cast<std::uintptr_t>(memory) + kHugePage - 1) & ~(kHugePage - 1));
        const std::size_t before = static_cast<std::size_t>(aligned - memory);
        if (before > 0)
            ::munmap(memory, before);
        if (asked - before > size)
            ::munmap(aligned + size, asked - before - size);
        memory = aligned;
        ::madvise(memory, size, MADV_HUGEPAGE); // only a wish: without it the pages are small
    }
    return memory;
}

void UnmapMemory(char *memory, std::size_t size) {
    ::munmap(memory, size);
}

} // namespace weavelot::system

namespace weavelot {

std::string Reason(const std::error_code &error) {
    return error.message();
}

std::string Timestamp(const std::tm &local) {
    char text[256];
    const char *format =
        local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0 ? "%x" : "%x %X";
    const std::size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

} // namespace weavelot
