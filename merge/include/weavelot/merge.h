// The merge engine: turns a list of HTML pages into one document.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace weavelot {

/// Which bytes of a path separate its folders, and which bytes lead a double-byte character.
struct PathRules {
    std::string delimiters;
    bool leadBytes[256] = {};

    /// "/" alone: the rules of POSIX systems.
    static PathRules Posix();
    /// "\" and ":", skipping the second byte of every character that starts with a lead byte.
    static PathRules Windows(const std::string &leadByteSet = {});
    /// The rules of the system the program runs on.
    static PathRules Native();
};

/// The chosen path with its extension replaced by ".htm" (or ".htm" appended when it has none).
std::string OutputPath(const std::string &chosen, const PathRules &rules = PathRules::Native());

/// The file name of a path, extension included.
std::string DisplayName(const std::string &path, const PathRules &rules = PathRules::Native());

/// The local date-time text: short date, a space, long time; the date alone at exactly midnight.
/// The formats are the current C locale's (%x and %X), on Windows the user's own.
std::string Timestamp(const std::tm &local);

/// The system's words for an error the engine reported, without a full stop, in the encoding of
/// paths: the C library's on Linux, the system's own in the user's language (UTF-8) on Windows.
std::string Reason(const std::error_code &error);

/// Tells the local time at which the document's header is written.
using Clock = std::function<std::tm()>;
/// The system's local time now.
std::tm LocalTime();

/// The two questions of a merge run.
enum class Question { Bookmarks, Lines };
/// The words the user is asked: "Create bookmarks?" or "Set lines between files?".
const char *QuestionText(Question question);

/// Something the merge could not do: what it concerns, its path, and the system's reason.
struct Problem {
    enum class Kind {
        File,   ///< the output, left as it was unless `partial`
        Folder, ///< the folder the document was to be written in
        Page,   ///< a page that gave its separator only
        Stream, ///< the descriptor written to, which keeps what reached it (path is empty)
    };
    Kind kind = Kind::File;
    std::string path;
    std::error_code reason;
    /// The output was rewritten in place and now holds only part of the new document.
    bool partial = false;

    explicit operator bool() const { return static_cast<bool>(reason); }
};

/// What a merge run asks of the user; the window, the command line and the tests each supply one.
/// What went wrong is not told here but returned in the MergeResult.
class MergeUi {
public:
    virtual ~MergeUi() = default;
    /// The output path the user chose, or nothing when cancelled.
    virtual std::optional<std::string> SaveDialog() = 0;
    /// A yes-or-no question; true only for yes.
    virtual bool ConfirmBox(Question question) = 0;
    /// Hands the finished document to the desktop.
    virtual void OpenInShell(const std::string &path) = 0;
    /// Tells how far the copy has come: `done` of the `total` pages are in the document, and
    /// `page` is the path of the one being copied (empty once all are done). Called on the
    /// thread that runs the merge, after both questions: before each page, after every read
    /// that leaves a page unfinished (so that even one large page can be stopped), in order, as
    /// the document's bytes reach that far, and once all pages are done, before the document
    /// is put in place. False cancels the run: nothing is written, replaced or left behind, and
    /// nothing is opened. Unless overridden, the run goes on.
    virtual bool Progress(std::size_t /*done*/, std::size_t /*total*/,
                          const std::string & /*page*/) {
        return true;
    }
};

enum class MergeStatus {
    Cancelled,  ///< the save dialog or the copy was cancelled: nothing was written
    Written,    ///< every page is in the document
    Incomplete, ///< written, but some pages gave their separator only or are as they stand
    Failed,     ///< nothing was written or replaced; to a descriptor, not all was written
};

struct MergeResult {
    MergeStatus status = MergeStatus::Cancelled;
    std::string output;          ///< the document's path, once known
    Problem problem;             ///< why the run Failed
    std::vector<Problem> unread; ///< the pages the document lacks, in list order
    /// In a readable merge, the pages the document holds only as they stand, and why.
    std::vector<Problem> asTheyStand;
};

/// How a merge treats its pages.
struct MergeOptions {
    /// Each page's part reads as the page does alone, wherever the document is saved: its text
    /// decoded to UTF-8 (the document says so), its relative URLs leading to their files from
    /// the document's folder, links between merged pages kept inside the document, its ids its
    /// own, and whatever it leaves open closed at its end. Without it every page's body goes in
    /// as it stands.
    bool readable = false;
};

/// Opens the null device on each standard descriptor (0, 1 and 2) that is closed, so that no file
/// opened later takes its number and gets what is meant for it. Call it first thing in main.
void ReserveStandardStreams();

/// Runs one merge of the pages, in order, through the user's answers; the header's time comes
/// from the clock.
MergeResult MergeFiles(MergeUi &ui, const std::vector<std::string> &pages,
                       const Clock &clock = LocalTime, const MergeOptions &options = {});

/// Runs one merge like MergeFiles, but into the open descriptor fd (standard output, a pipe),
/// written as the copy goes: no save dialog, no ".htm" rule, nothing put in place or opened,
/// and output stays empty. A page that is the file behind fd is not read. What was written
/// before a write error or a cancel stays where it went. A readable document written so has no
/// place of its own: its URLs to files are absolute.
MergeResult MergeInto(MergeUi &ui, const std::vector<std::string> &pages, int fd,
                      const Clock &clock = LocalTime, const MergeOptions &options = {});

} // namespace weavelot
