// Names that the engine makes for a document not yet complete: removed on every failure, on
// every signal whose default action ends the process, and at exit, so that no half-written
// document is ever left behind. Only SIGKILL cannot be caught.
#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>

namespace weavelot::tempfile {

/// While at least one lives: the ending signals that are not ignored first remove every armed
/// name and then end the process as they would have, and a file-size limit fails writes (EFBIG)
/// instead of ending the process.
class SignalGuard {
public:
    SignalGuard();
    ~SignalGuard();
    SignalGuard(const SignalGuard &) = delete;
    SignalGuard &operator=(const SignalGuard &) = delete;
};

/// Holds back the ending signals that can be held (all but those raised by a faulting
/// instruction) for as long as it lives; they are delivered when it goes.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t old_;
};

/// A file's name in a folder that goes again unless it is kept. It is removed only while it
/// still names the same file, so a file that another program has put there meanwhile stays.
class Name {
public:
    Name() = default;
    ~Name() { Remove(); }
    Name(const Name &) = delete;
    Name &operator=(const Name &) = delete;

    /// Takes `name` in the folder (a descriptor that must stay open while it is armed) for the
    /// file of that device and inode. With `onlyEmpty` it is removed only while the file is
    /// empty. Call it with the signals held, right after the name was made. False when too many
    /// names are armed at once.
    bool Arm(int folder, const std::string &name, dev_t device, ino_t inode,
             bool onlyEmpty = false);
    bool Armed() const { return slot_ >= 0; }
    /// The name has become the document's, or is gone: it is no longer removed.
    void Keep();
    /// Removes the name now, if still armed.
    void Remove();

private:
    int slot_ = -1;
};

} // namespace weavelot::tempfile
