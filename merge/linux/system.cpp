#include "../system.h"

#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <string>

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
    // open, or the kernel would end the process without a word.
    sigset_t all, old;
    sigfillset(&all);
    for (int fault : {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS})
        sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    struct Restore {
        sigset_t &old;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    } restore{old};
    return std::thread(std::move(body));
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
