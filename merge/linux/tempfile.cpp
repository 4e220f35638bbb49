#include "tempfile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace weavelot::tempfile {

namespace {

// Held signals come later, so they can be held; the others come from the instruction that
// faulted, and holding them would only make the kernel end the process at once.
constexpr int kHeldSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGABRT, SIGUSR1,
                                SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT,
                                SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
constexpr int kFaultSignals[] = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

template <typename Each> void ForEachEndingSignal(Each each) {
    for (int signal : kHeldSignals)
        each(signal);
    for (int signal : kFaultSignals)
        each(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        each(signal);
}

// What a signal handler reads: written only while the signals are held.
struct Slot {
    std::atomic<bool> taken{false};
    volatile std::sig_atomic_t armed = 0;
    int folder = -1;
    dev_t device = 0;
    ino_t inode = 0;
    bool onlyEmpty = false;
    pid_t owner = 0; // a child forked meanwhile leaves the name to its parent
    char name[NAME_MAX + 1] = {};
};
Slot gSlots[16];

// Only calls that are safe in a signal handler.
void RemoveSlot(Slot &slot) {
    if (!slot.armed || ::getpid() != slot.owner)
        return;
    slot.armed = 0;
    struct stat st {};
    if (::fstatat(slot.folder, slot.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == slot.device && st.st_ino == slot.inode && (!slot.onlyEmpty || st.st_size == 0))
        ::unlinkat(slot.folder, slot.name, 0);
}

void RemoveAll() {
    const int saved = errno;
    for (Slot &slot : gSlots)
        RemoveSlot(slot);
    errno = saved;
}

struct Handlers {
    std::mutex lock;
    int guards = 0;
    struct sigaction fileSize {};
    struct sigaction previous[NSIG] {};
    bool installed[NSIG] = {};
};
Handlers gHandlers;

void RemoveNamesAndEnd(int signal) {
    RemoveAll();
    // The signal is delivered again once this handler returns, as the process would have had it.
    ::sigaction(signal, &gHandlers.previous[signal], nullptr);
    ::raise(signal);
}

} // namespace

SignalGuard::SignalGuard() {
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(RemoveAll); });
    std::lock_guard<std::mutex> lock(gHandlers.lock);
    if (gHandlers.guards++ > 0)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &gHandlers.fileSize);
    struct sigaction handler {};
    handler.sa_handler = RemoveNamesAndEnd;
    ::sigfillset(&handler.sa_mask);
    ForEachEndingSignal([&](int signal) {
        // Set and asked in one call, and put back at once where the signal was ignored, which
        // ends nothing, or had a handler of the program's own, which is the program's business.
        // One that comes in between meets this handler, which hands it on to what was there.
        struct sigaction &previous = gHandlers.previous[signal];
        ::sigaction(signal, &handler, &previous);
        gHandlers.installed[signal] =
            previous.sa_handler == SIG_DFL && !(previous.sa_flags & SA_SIGINFO);
        if (!gHandlers.installed[signal])
            ::sigaction(signal, &previous, nullptr);
    });
}

SignalGuard::~SignalGuard() {
    std::lock_guard<std::mutex> lock(gHandlers.lock);
    if (--gHandlers.guards > 0)
        return;
    ForEachEndingSignal([](int signal) {
        if (gHandlers.installed[signal])
            ::sigaction(signal, &gHandlers.previous[signal], nullptr);
        gHandlers.installed[signal] = false;
    });
    ::sigaction(SIGXFSZ, &gHandlers.fileSize, nullptr);
}

SignalsHeld::SignalsHeld() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int signal : kHeldSignals)
        ::sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        ::sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

SignalsHeld::~SignalsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

bool Name::Arm(int folder, const std::string &name, dev_t device, ino_t inode, bool onlyEmpty) {
    Remove();
    if (name.size() > NAME_MAX)
        return false;
    for (int i = 0; i < static_cast<int>(std::size(gSlots)); ++i) {
        Slot &slot = gSlots[i];
        bool expected = false;
        if (!slot.taken.compare_exchange_strong(expected, true))
            continue;
        slot.folder = folder;
        slot.device = device;
        slot.inode = inode;
        slot.onlyEmpty = onlyEmpty;
        slot.owner = ::getpid();
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.armed = 1;
        slot_ = i;
        return true;
    }
    return false;
}

void Name::Keep() {
    if (slot_ < 0)
        return;
    gSlots[slot_].armed = 0;
    gSlots[slot_].taken = false;
    slot_ = -1;
}

void Name::Remove() {
    if (slot_ < 0)
        return;
    {
        SignalsHeld held;
        RemoveSlot(gSlots[slot_]);
    }
    Keep();
}

} // namespace weavelot::tempfile
