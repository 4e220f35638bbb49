#include <weavelot/merge.h>

#include <new>
#include <system_error>

#include "body.h"
#include "document.h"
#include "file.h"
#include "textfile.h"
#include "writebehind.h"

namespace weavelot {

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
                file::Document &document, MergeResult result) {
    std::vector<std::string> names;
    for (const std::string &page : pages)
        names.push_back(DisplayName(page));
    TextWriter out(document, TextWriter::kBufferSize, WriteBehind::Wanted());
    WriteHeader(out, Timestamp(clock()));
    const bool bookmarks = ui.ConfirmBox(Question::Bookmarks);
    if (bookmarks)
        WriteBookmarks(out, names);
    const bool lines = ui.ConfirmBox(Question::Lines);

    std::vector<Problem> unread;
    const IoBuffer buffer(kReadSize);
    // The first failed write ends the run: nothing more reaches the document.
    for (std::size_t i = 0; i < pages.size() && !out.Failed(); ++i) {
        bool going = true;
        const std::function<bool()> more = [&] {
            return !out.Failed() && (going = ui.Progress(i, pages.size(), pages[i]));
        };
        if (!more())
            return result;
        WriteSeparator(out, bookmarks, lines, names[i], i);
        file::Page page;
        std::error_code error = file::OpenPage(pages[i], page);
        // Reading the document being written would copy it into itself without end.
        if (!error && document.Holds(page))
            error = file::Errc::IsDocument;
        if (!error)
            error = CopyBody(page, out, buffer, more);
        if (!going)
            return result;
        if (error && !out.Failed())
            unread.push_back({Problem::Kind::Page, pages[i], error});
    }
    if (!out.Failed()) {
        if (!ui.Progress(pages.size(), pages.size(), {}))
            return result;
        WriteTrailer(out);
    }

    if (const std::error_code error = out.Flush())
        return Fail(result, document.WriteFailure(error));
    if (Problem problem = document.Commit())
        return Fail(result, problem);
    result.status = unread.empty() ? MergeStatus::Written : MergeStatus::Incomplete;
    result.unread = std::move(unread);
    return result;
}

} // namespace

MergeResult MergeFiles(MergeUi &ui, const std::vector<std::string> &pages, const Clock &clock) {
    MergeResult result;
    const std::optional<std::string> chosen = ui.SaveDialog();
    if (!chosen)
        return result;
    result.output = OutputPath(*chosen);

    try {
        // A cancelled run ends before Commit: the Output discards the document.
        file::Output document;
        if (Problem problem = document.Create(result.output, pages))
            return Fail(result, problem);
        result = Run(ui, pages, clock, document, result);
    } catch (const std::bad_alloc &) {
        // Unwound by now: the Output has discarded the document.
        return Fail(result, OutOfMemory(Problem::Kind::File, result.output));
    }
    if (result.status == MergeStatus::Written || result.status == MergeStatus::Incomplete)
        ui.OpenInShell(result.output);
    return result;
}

MergeResult MergeInto(MergeUi &ui, const std::vector<std::string> &pages, int fd,
                      const Clock &clock) {
    try {
        file::Stream document;
        if (Problem problem = document.Open(fd))
            return Fail({}, problem);
        return Run(ui, pages, clock, document, {});
    } catch (const std::bad_alloc &) {
        return Fail({}, OutOfMemory(Problem::Kind::Stream, {}));
    }
}

} // namespace weavelot
