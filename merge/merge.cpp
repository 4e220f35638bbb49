/*
 * Merges the listed pages into one HTML document, written either to a file the user names or to a
 * descriptor that is already open. MergeFiles and MergeInto each open their own kind of document
 * and pass it to Run. Run writes the header, asks both questions, sends each page through a
 * Pipeline, then writes the trailer, flushes and commits. A page that fails does not stop the run:
 * its error is recorded in the result, which ends Written, Incomplete or Failed. Running out of
 * memory is caught at both entry points and reported as a failure.
 */
#include <weavelot/merge.h>

#include <new>
#include <optional>
#include <system_error>

#include "body.h"
#include "document.h"
#include "file.h"
#include "pipeline.h"
#include "readable.h"
#include "textfile.h"

namespace weavelot {

// Copies the struct that std::localtime points to, so a later call cannot change the value
// returned.
std::tm LocalTime() {
    const std::time_t now = std::time(nullptr);
    return *std::localtime(&now);
}

const char *QuestionText(Question question) {
    switch (question) {
    case Question::Bookmarks:
        return "Create bookmarks?";
    case Question::Lines:
        return "Set lines between files?";
    }
    return "";
}

namespace {

// Takes the result by value, so the output path and any pages already listed stay in the copy
// returned.
MergeResult Fail(MergeResult result, Problem problem) {
    result.status = MergeStatus::Failed;
    result.problem = std::move(problem);
    return result;
}

Problem OutOfMemory(Problem::Kind kind, const std::string &path) {
    return {kind, path, std::make_error_code(std::errc::not_enough_memory)};
}

// Writes the whole document into `document` and puts it in place; a cancel returns `result` as
// it stands.
MergeResult Run(MergeUi &ui, const std::vector<std::string> &pages, const Clock &clock,
                file::Document &document, MergeResult result, const MergeOptions &options) {
    std::vector<std::string> names;
    for (const std::string &page : pages)
        names.push_back(options.readable ? EscapeHtml(DisplayName(page)) : DisplayName(page));
    Pipeline pipeline(document);
    TextWriter &out = pipeline.Out();
    WriteHeader(out, Timestamp(clock()), options.readable);
    // Bookmarks are written before any page, so this answer is needed before the pipeline runs;
    // the lines answer only shapes each separator.
    const bool bookmarks = ui.ConfirmBox(Question::Bookmarks);
    if (bookmarks)
        WriteBookmarks(out, names);
    const bool lines = ui.ConfirmBox(Question::Lines);

    std::optional<ReadableMerge> readable;
    if (options.readable)
        readable.emplace(pages, result.output, bookmarks);
    // Holds one code per page only when readable, since readable->Copy is the only thing that
    // fills it.
    std::vector<std::error_code> asItStands(readable ? pages.size() : 0);
    // Each page's separator, then its body. The first failed write ends the run: nothing more
    // reaches the document.
    const Pipeline::Outcome outcome = pipeline.Run(
        pages.size(),
        [&](std::size_t i, Worker &worker) -> std::error_code {
            WriteSeparator(worker.out, bookmarks, lines, names[i], i);
            file::Page page;
            if (const std::error_code error = worker.opener.Open(pages[i], page))
                return error;
            // Reading the document being written would copy it into itself without end.
            if (document.Holds(page))
                return file::Errc::IsDocument;
            // Weighing before the copy lets later blocks be sized from the average page size seen
            // so far.
            worker.Weigh(page.size());
            if (readable)
                return readable->Copy(i, page, worker, asItStands[i]);
            return CopyBody(page, worker.out, worker.read, worker.more);
        },
        [&](std::size_t i) { return ui.Progress(i, pages.size(), pages[i]); });
    // Returning before Commit leaves the status as the caller passed it in.
    if (outcome.cancelled)
        return result;
    if (!out.Failed()) {
        // A last progress call, with the count as its index, reports the end; the user can still
        // cancel here, before the trailer.
        if (!ui.Progress(pages.size(), pages.size(), {}))
            return result;
        WriteTrailer(out);
    }

    if (const std::error_code error = out.Flush())
        return Fail(result, document.WriteFailure(error));
    if (Problem problem = document.Commit(pipeline.Scratch()))
        return Fail(result, problem);
    // outcome.pages is empty when the run was stopped, so nothing is listed then; a page's own
    // error outranks its as-it-stands note.
    for (std::size_t i = 0; i < outcome.pages.size(); ++i) {
        if (outcome.pages[i])
            result.unread.push_back({Problem::Kind::Page, pages[i], outcome.pages[i]});
        else if (readable && asItStands[i])
            result.asTheyStand.push_back({Problem::Kind::Page, pages[i], asItStands[i]});
    }
    // Example: three pages with one unreadable give Incomplete; none unreadable and none
    // as-it-stands give Written.
    result.status = result.unread.empty() && result.asTheyStand.empty() ? MergeStatus::Written
                                                                        : MergeStatus::Incomplete;
    return result;
}

} // namespace

MergeResult MergeFiles(MergeUi &ui, const std::vector<std::string> &pages, const Clock &clock,
                       const MergeOptions &options) {
    MergeResult result;
    const std::optional<std::string> chosen = ui.SaveDialog();
    if (!chosen)
        return result;
    // With POSIX rules, "/tmp/notes.txt" becomes "/tmp/notes.htm", and "/tmp/a.b/c" becomes
    // "/tmp/a.b/c.htm", because a delimiter clears any dot seen before it.
    result.output = OutputPath(*chosen);

    try {
        // A cancelled run ends before Commit: the Output discards the document.
        file::Output document;
        if (Problem problem = document.Create(result.output, pages))
            return Fail(result, problem);
        result = Run(ui, pages, clock, document, result, options);
    } catch (const std::bad_alloc &) {
        // Unwound by now: the Output has discarded the document.
        return Fail(result, OutOfMemory(Problem::Kind::File, result.output));
    }
    // Any other status leaves the document unopened.
    if (result.status == MergeStatus::Written || result.status == MergeStatus::Incomplete)
        ui.OpenInShell(result.output);
    return result;
}

MergeResult MergeInto(MergeUi &ui, const std::vector<std::string> &pages, int fd,
                      const Clock &clock, const MergeOptions &options) {
    try {
        file::Stream document;
        if (Problem problem = document.Open(fd))
            return Fail({}, problem);
        // There is no output path here, so a memory failure below names the stream with an empty
        // path.
        return Run(ui, pages, clock, document, {}, options);
    } catch (const std::bad_alloc &) {
        return Fail({}, OutOfMemory(Problem::Kind::Stream, {}));
    }
}

} // namespace weavelot
