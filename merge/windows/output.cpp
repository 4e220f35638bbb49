// Where the document goes on Windows: a file beside the output, marked for deletion as soon as it
// is made, so that the system removes it however the process ends; at Commit it is kept and given
// the output's name, or replaces the output through ReplaceFileW, which keeps the old file's
// attributes and security, or is copied over an output that has further names.
#include "../file.h"

#include <cstring>
#include <random>
#include <vector>

#include "../buffer.h"
#include "win32.h"

namespace weavelot::file {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Problem FileProblem(const std::string &path, std::error_code reason, bool partial = false) {
    return {Problem::Kind::File, path, reason, partial};
}

Problem FolderProblem(const std::string &path, std::error_code reason) {
    return {Problem::Kind::Folder, path, reason};
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The folder part of the path as the caller wrote it, for messages.
std::string FolderOf(const std::string &path) {
    const bool drive = path.size() >= 2 && IsLetter(path[0]) && path[1] == ':';
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos)
        return drive ? path.substr(0, 2) : ".";
    const bool root = slash == 0 || (drive && slash == 2);
    return path.substr(0, root ? slash + 1 : slash);
}

// Opens a file for its attributes only: that opens no data, takes part in no sharing, and a
// folder opens too, so that it can be told apart.
Descriptor OpenAttributes(const std::wstring &path) {
    return Descriptor(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

} // namespace

struct Output::State {
    std::string path;       // the output, as the caller named it
    std::string folderPath; // the folder the document goes into, for messages
    NativePath native;

    bool exists = false; // the document replaces a file
    Identity existingIdentity;
    LARGE_INTEGER existingSize{};

    Descriptor temp; // the document, marked for deletion until Commit
    std::wstring tempPath;
    Identity tempIdentity;

    std::minstd_rand random{std::random_device{}()};

    Problem OpenExisting(const std::vector<std::string> &pages);
    Problem CreateTemp();
    Problem StillExisting() const;
    bool MarkForDeletion(bool marked);
    void RemoveTemp();
    Problem CommitNew();
    Problem Replace(Buffer scratch);
    Problem CopyInPlace(Buffer buffer);
    std::wstring RandomName();
};

Output::Output() : state_(std::make_unique<State>()) {}

Output::~Output() = default;

std::wstring Output::State::RandomName() {
    // Names differ only in case on Windows.
    static const wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring made = L"~weavelot-";
    for (int i = 0; i < 6; ++i)
        made += kLetters[random() % (sizeof kLetters / sizeof *kLetters - 1)];
    return made + L".tmp";
}

Problem Output::State::OpenExisting(const std::vector<std::string> &pages) {
    Descriptor probe = OpenAttributes(native.Long());
    if (!probe) {
        const DWORD error = GetLastError();
        // A missing folder is told when the document cannot be made in it.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        return FileProblem(path, LastError());
    }
    if (!IsRegularFile(probe.get()))
        return FileProblem(path, Errc::NotRegularFile);
    if (!IdentityOf(probe.get(), existingIdentity) || !GetFileSizeEx(probe.get(), &existingSize))
        return FileProblem(path, LastError());
    // Compared as files, not names, so that a hard link, a short name, another case or trailing
    // dots are found too; before the output is opened for writing, so that no page ever is.
    for (const std::string &page : pages) {
        NativePath other;
        if (MakeNativePath(page, other))
            continue;
        Identity identity;
        const Descriptor opened = OpenAttributes(other.Long());
        if (opened && IdentityOf(opened.get(), identity) && identity == existingIdentity)
            return FileProblem(path, Errc::IsPage);
    }
    // The system decides, by the file's attributes and security, whether it may be written.
    const Descriptor writable(CreateFileW(native.Long().c_str(), FILE_WRITE_DATA, kShareAll,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    if (!writable)
        return FileProblem(path, LastError());
    Identity identity;
    if (!IdentityOf(writable.get(), identity))
        return FileProblem(path, LastError());
    if (!(identity == existingIdentity))
        return FileProblem(path, Errc::Replaced);
    exists = true;
    return {};
}

bool Output::State::MarkForDeletion(bool marked) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = marked;
    return SetFileInformationByHandle(temp.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition);
}

Problem Output::State::CreateTemp() {
    const std::wstring folder = native.Folder();
    for (int tries = 0;; ++tries) {
        tempPath = folder + RandomName();
        // Shared with no one: the document is this merge's alone until it is in place.
        temp.Reset(CreateFileW(LongPath(tempPath).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (temp)
            break;
        const DWORD error = GetLastError();
        if (tries == 100 || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS))
            return FolderProblem(folderPath, LastError());
    }
    // From here on the system removes the file when its handle closes, however the process ends.
    if (!MarkForDeletion(true) || !IdentityOf(temp.get(), tempIdentity)) {
        const std::error_code error = LastError();
        temp.Reset();
        DeleteFileW(LongPath(tempPath).c_str());
        return FileProblem(path, error);
    }
    return {};
}

Problem Output::Create(const std::string &path, const std::vector<std::string> &pages) {
    State &s = *state_;
    s.path = path;
    s.folderPath = FolderOf(path);
    if (const std::error_code error = MakeNativePath(path, s.native))
        return FileProblem(path, error);
    if (Problem problem = s.OpenExisting(pages))
        return problem;
    return s.CreateTemp();
}

bool Output::Holds(const Page &page) const {
    const State &s = *state_;
    return page.identity() == s.tempIdentity || (s.exists && page.identity() == s.existingIdentity);
}

std::error_code Output::Put(const char *data, std::size_t size) {
    return WriteAll(state_->temp.get(), data, size);
}

Problem Output::WriteFailure(std::error_code reason) const {
    return FileProblem(state_->path, reason);
}

Problem Output::Commit(Buffer scratch) {
    State &s = *state_;
    return s.exists ? s.Replace(scratch) : s.CommitNew();
}

// The document's name, once its handle is closed: removed while it is still this document.
void Output::State::RemoveTemp() {
    temp.Reset(CreateFileW(LongPath(tempPath).c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    Identity identity;
    if (!temp || !IdentityOf(temp.get(), identity) || !(identity == tempIdentity) ||
        !MarkForDeletion(true))
        temp.Reset();
}

// A new document: nothing of the user's is at stake, so it is not flushed (a crash can cost only
// this document). It takes its name through its handle, and never over a file made meanwhile.
Problem Output::State::CommitNew() {
    // The whole name: wine takes a bare one in the current folder, not the file's.
    const std::wstring name = NtPath(native.absolute);
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.data(), rename->FileNameLength);
    // A file marked for deletion cannot be renamed. Only the end of the process between these
    // two calls leaves it behind, complete.
    if (!MarkForDeletion(false))
        return FileProblem(path, LastError());
    if (!SetFileInformationByHandle(temp.get(), FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()))) {
        const std::error_code error = LastError();
        MarkForDeletion(true);
        return FileProblem(path, error);
    }
    if (const std::error_code error = temp.Close())
        return FileProblem(path, error);
    return {};
}

Problem Output::State::StillExisting() const {
    const Descriptor now = OpenAttributes(native.Long());
    Identity identity;
    if (!now)
        return FileProblem(path, GetLastError() == ERROR_FILE_NOT_FOUND
                                     ? make_error_code(Errc::Replaced)
                                     : LastError());
    if (!IdentityOf(now.get(), identity))
        return FileProblem(path, LastError());
    if (!(identity == existingIdentity))
        return FileProblem(path, Errc::Replaced);
    return {};
}

Problem Output::State::Replace(Buffer scratch) {
    // Another name of the file would keep the old document: such a file is rewritten in place.
    if (const Descriptor now = OpenAttributes(native.Long())) {
        FILE_STANDARD_INFO standard{};
        if (GetFileInformationByHandleEx(now.get(), FileStandardInfo, &standard, sizeof standard) &&
            standard.NumberOfLinks > 1)
            return CopyInPlace(scratch);
    }
    // The old document is replaced only by one that is on the disk.
    if (existingSize.QuadPart > 0 && !FlushFileBuffers(temp.get()))
        return FileProblem(path, LastError());
    // A file saved there meanwhile is not the user's to lose.
    if (Problem problem = StillExisting())
        return problem;
    // ReplaceFileW takes names, so the document is kept and its handle closed first; only the end
    // of the process from here until it is in place leaves it behind, complete.
    if (!MarkForDeletion(false))
        return FileProblem(path, LastError());
    temp.Reset();
    if (ReplaceFileW(native.Long().c_str(), LongPath(tempPath).c_str(), nullptr, 0, nullptr,
                     nullptr))
        return {};
    const std::error_code error = LastError();
    // Without a backup, this one means the old file is gone and the document kept its name:
    // the document is put in its place as it is.
    if (error.value() == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
        MoveFileExW(LongPath(tempPath).c_str(), native.Long().c_str(), 0))
        return {};
    if (error.value() != ERROR_UNABLE_TO_MOVE_REPLACEMENT)
        RemoveTemp();
    return FileProblem(path, error);
}

Problem Output::State::CopyInPlace(Buffer buffer) {
    // Shared for reading only while it is rewritten, so that a second merge into it is refused
    // until this one is done.
    Descriptor existing(CreateFileW(native.Long().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (!existing)
        return FileProblem(path, LastError());
    Identity identity;
    LARGE_INTEGER size{}, old{};
    if (!IdentityOf(existing.get(), identity) || !GetFileSizeEx(temp.get(), &size) ||
        !GetFileSizeEx(existing.get(), &old))
        return FileProblem(path, LastError());
    if (!(identity == existingIdentity))
        return FileProblem(path, Errc::Replaced);
    // Room for every byte, found before the old document is touched. (A smaller allocation would
    // cut the file short.)
    if (size.QuadPart > old.QuadPart) {
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize = size;
        if (!SetFileInformationByHandle(existing.get(), FileAllocationInfo, &allocation,
                                        sizeof allocation))
            return FileProblem(path, LastError());
    }
    if (!SetFilePointerEx(temp.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN))
        return FileProblem(path, LastError());
    for (LONGLONG at = 0; at < size.QuadPart;) {
        DWORD n = 0;
        if (!ReadFile(temp.get(), buffer.data, static_cast<DWORD>(buffer.size), &n, nullptr))
            return FileProblem(path, LastError(), at > 0);
        if (n == 0)
            return FileProblem(path, {ERROR_HANDLE_EOF, std::system_category()}, at > 0);
        for (DWORD done = 0; done < n;) {
            DWORD written = 0;
            if (!WriteFile(existing.get(), buffer.data + done, n - done, &written, nullptr))
                return FileProblem(path, LastError(), true);
            if (written == 0)
                return FileProblem(path, {ERROR_WRITE_FAULT, std::system_category()}, true);
            done += written;
        }
        at += n;
    }
    if (!SetEndOfFile(existing.get()) || (old.QuadPart > 0 && !FlushFileBuffers(existing.get())))
        return FileProblem(path, LastError(), true);
    if (const std::error_code error = existing.Close())
        return FileProblem(path, error, true);
    return {};
}

} // namespace weavelot::file
