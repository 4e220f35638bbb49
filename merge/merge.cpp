#include "merge.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "body.h"
#include "textfile.h"

namespace weavelot {

std::string Timestamp(const std::tm &local) {
    char text[256];
    const char *format =
        local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0 ? "%x" : "%x %X";
    const std::size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

std::tm LocalTime() {
    const std::time_t now = std::time(nullptr);
    return *std::localtime(&now);
}

const char *QuestionText(Question question) {
    return question == Question::Bookmarks ? "Create bookmarks?" : "Set lines between files?";
}

namespace {

std::string Reason(int error) {
    return std::generic_category().message(error);
}

std::string CannotWrite(const std::string &path, const std::string &reason) {
    return "Cannot write file " + path + ":\n" + reason + ".";
}

std::string Folder(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that writing to `path` replaces: symbolic links followed, even to a file that does
// not exist yet.
struct Target {
    std::string path;
    bool exists = false;
    struct stat st {};
};

// 0, or the errno that stops resolving.
int Resolve(const std::string &path, Target &target) {
    target.path = path;
    for (int links = 0; links < 40; ++links) {
        if (::lstat(target.path.c_str(), &target.st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(target.st.st_mode)) {
            target.exists = true;
            return 0;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(target.path.c_str(), link.data(), link.size());
        if (n < 0)
            return errno;
        link.resize(static_cast<std::size_t>(n));
        target.path = link.front() == '/' ? link : Folder(target.path) + "/" + link;
    }
    return ELOOP;
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes the document into a temporary file beside the target and moves it into place only
// once every byte is on disk, so a failure never leaves a half document or harms an old one.
class Document {
public:
    ~Document() {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(temp_.c_str());
        }
    }

    int Create(const Target &target) {
        target_ = target;
        temp_ = Folder(target.path) + "/.weavelot-XXXXXX";
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
        return fd_ < 0 ? errno : 0;
    }

    int fd() const { return fd_; }

    int Commit() {
        if (target_.exists) {
            if (::fchown(fd_, target_.st.st_uid, target_.st.st_gid) != 0) {
                // Only a privileged user may give the file back to another owner.
            }
        }
        const mode_t mode = target_.exists ? target_.st.st_mode & 07777 : NewFileMode();
        if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0)
            return errno;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 || ::rename(temp_.c_str(), target_.path.c_str()) != 0) {
            const int error = errno;
            ::unlink(temp_.c_str());
            return error;
        }
        return 0;
    }

private:
    Target target_;
    std::string temp_;
    int fd_ = -1;
};

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens a page for reading only; anything but a regular file is refused at once, so a FIFO or
// a device can never block or run on without end. -1 with the reason on failure.
int OpenPage(const std::string &path, std::string &reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = Reason(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "Not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string Separator(bool bookmarks, bool lines, const std::string &name, std::size_t number) {
    const std::string anchor = "<a name=\"a" + std::to_string(number) + "\"></a>";
    if (bookmarks && lines)
        return "\n\n<hr><p align=center><b><big>" + name + "</big></b></p><hr>" + anchor + "\n\n";
    if (bookmarks)
        return "\n\n" + anchor + "\n\n";
    if (lines)
        return "\n\n<hr><p align=center><b><big>" + name + "</big></b></p><hr>\n\n";
    return "\n\n<p align=center></p>\n\n";
}

MergeResult Fail(MergeUi &ui, MergeResult result, const std::string &reason) {
    result.status = MergeStatus::Failed;
    ui.ShowError(CannotWrite(result.output, reason));
    return result;
}

} // namespace

MergeResult MergeFiles(MergeUi &ui, const std::vector<std::string> &pages, const Clock &clock) {
    MergeResult result;
    const std::optional<std::string> chosen = ui.SaveDialog();
    if (!chosen)
        return result;
    result.output = OutputPath(*chosen);

    Target target;
    if (const int error = Resolve(result.output, target))
        return Fail(ui, result, Reason(error));
    if (target.exists && !S_ISREG(target.st.st_mode))
        return Fail(ui, result, "It is not a regular file");
    if (target.exists) {
        for (const std::string &page : pages) {
            struct stat st;
            if (::stat(page.c_str(), &st) == 0 && SameFile(st, target.st))
                return Fail(ui, result, "It is one of the pages to merge");
        }
    }
    Document document;
    if (const int error = document.Create(target))
        return Fail(ui, result, Reason(error));

    FdSink sink(document.fd());
    TextWriter out(sink);
    out.Write("<html><head><title>Tarnwick - Weavelot,   " + Timestamp(clock()) +
              "</title></head><body>\n");

    const bool bookmarks = ui.ConfirmBox(Question::Bookmarks);
    if (bookmarks) {
        for (std::size_t i = 0; i < pages.size(); ++i)
            out.Write("  <li><a href=\"#a" + std::to_string(i) + "\"><b>" + DisplayName(pages[i]) +
                      "</b></a></li>\n");
    }
    const bool lines = ui.ConfirmBox(Question::Lines);

    std::vector<Unread> unread;
    std::vector<char> buffer(kReadSize);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out.Write(Separator(bookmarks, lines, DisplayName(pages[i]), i));
        std::string reason;
        const int fd = OpenPage(pages[i], reason);
        if (fd >= 0) {
            if (const int error = CopyBody(fd, out, buffer))
                reason = Reason(error);
            ::close(fd);
        }
        if (!reason.empty())
            unread.push_back({pages[i], reason});
    }
    out.Write("\n</body></html>");

    if (!out.Flush())
        return Fail(ui, result, Reason(out.error()));
    if (const int error = document.Commit())
        return Fail(ui, result, Reason(error));

    result.status = unread.empty() ? MergeStatus::Written : MergeStatus::Incomplete;
    if (!unread.empty())
        ui.ShowUnread(unread);
    ui.OpenInShell(result.output);
    return result;
}

} // namespace weavelot
