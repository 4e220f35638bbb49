/*
 * Tests of MergeFiles and MergeInto driven by a FakeUi that records each call it gets: the exact
 * document for each pair of answers, progress reports, writing into a descriptor, the cancel and
 * failure paths, odd page names, missing or non-regular pages, and outputs that clash with a page
 * or are not regular files. Each test writes its pages into a fresh TempDir and sets the chosen
 * path and answers on the FakeUi. It then runs the merge and compares the status, the order of
 * ui.calls, and the written file with its stamp removed by TakeStamp.
 */
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "body.h"
#include "testutil.h"
#include <weavelot/merge.h>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using weavelot::MergeFiles;
using weavelot::MergeResult;
using weavelot::MergeStatus;
using weavelot::OutputPath;
using weavelot::Problem;
using namespace weavelot::test;

namespace {

// The FakeUi's two answers, to the bookmarks question and to the lines question; the golden suite
// has one parameter per combination.
struct Answers {
    bool bookmarks;
    bool lines;
};

// Builds a name such as "BookmarksNoLines" for {true, false}. It serves both for printing and for
// the instantiated test names, so the four combinations give four distinct names made only of
// letters.
std::string Name(const Answers &a) {
    return std::string(a.bookmarks ? "Bookmarks" : "NoBookmarks") + (a.lines ? "Lines" : "NoLines");
}
// Lets gtest print a parameter by that name, instead of its raw bytes, when a case fails.
void PrintTo(const Answers &a, std::ostream *os) {
    *os << Name(a);
}

class MergeGoldenTest : public testing::TestWithParam<Answers> {};

// The chosen name ends in .html, yet the document is expected at all.htm. Afterwards the folder
// must hold only the page entries a and b and the document.
TEST_P(MergeGoldenTest, WritesTheDocumentForTheAnswers) {
    TempDir dir;
    const std::vector<std::string> pages = WriteExamplePages(dir);
    FakeUi ui;
    ui.chosen = dir / "all.html";
    ui.bookmarks = GetParam().bookmarks;
    ui.lines = GetParam().lines;
    const std::string output = dir / "all.htm";

    // Passing ui.clock makes the merge ask the FakeUi for the time, which shows up as the "Clock"
    // call and gives the stamp kStamp.
    MergeResult result = MergeFiles(ui, pages, ui.clock);

    EXPECT_EQ(result.status, MergeStatus::Written);
    EXPECT_EQ(result.output, output);
    EXPECT_THAT(ui.calls, ElementsAre("SaveDialog", "Clock", kAskBookmarks, kAskLines,
                                      "OpenInShell " + output));
    const std::string written = ReadFile(output);
    Stamped doc = TakeStamp(written);
    EXPECT_EQ(doc.doc, ExampleDocument(ui.bookmarks, ui.lines));
    EXPECT_EQ(doc.stamp, kStamp);
    // docWhenOpened holds what the file contained at OpenInShell; if it equals the final bytes,
    // the open came after the last write.
    EXPECT_EQ(ui.docWhenOpened, written) << "opened before the document was complete";
    EXPECT_THAT(ListDir(dir.path()), ElementsAre("a", "all.htm", "b"));
}

// Runs all four answer combinations, naming each case through Name.
INSTANTIATE_TEST_SUITE_P(AllAnswers, MergeGoldenTest,
                         testing::Values(Answers{true, true}, Answers{true, false},
                                         Answers{false, true}, Answers{false, false}),
                         [](const auto &info) { return Name(info.param); });

// Pages are small.htm, big.htm and the missing gone.htm; big.htm's body is 2 * kReadSize plus 13
// bytes of tags.
TEST(MergeRunTest, ProgressTellsEachPageAndEveryReadThatLeavesItUnfinished) {
    TempDir dir;
    WriteFile(dir / "small.htm", "<body>small</body>");
    // Read in three pieces, the last of which reaches its size and so tells its end.
    WriteFile(dir / "big.htm", "<body>" + std::string(2 * weavelot::kReadSize, 'x') + "</body>");
    const std::vector<std::string> pages = {dir / "small.htm", dir / "big.htm", dir / "gone.htm"};
    FakeUi ui;
    ui.chosen = dir / "all.htm";
    // Records how many UI calls had been made at each progress report, to place every report in
    // the call sequence.
    std::vector<std::size_t> callsBefore;
    ui.onProgress = [&](const ProgressCall &) {
        callsBefore.push_back(ui.calls.size());
        return true;
    };

    // Incomplete because gone.htm could not be read, although the document is still written and
    // opened.
    EXPECT_EQ(MergeFiles(ui, pages, ui.clock).status, MergeStatus::Incomplete);

    // A page is reported when it begins and again after each read that leaves it unfinished.
    // small.htm ends in its one read and appears once. big.htm's first two reads of kReadSize
    // leave it unfinished, so it appears 1 + 2 = 3 times. The last report is {3, 3, ""}.
    const ProgressCall small{0, 3, pages[0]}, big{1, 3, pages[1]};
    EXPECT_THAT(ui.progress, ElementsAre(small, big, big, big, ProgressCall{2, 3, pages[2]},
                                         ProgressCall{3, 3, ""}));
    // Every call comes after both questions, and before the document is shown or opened.
    EXPECT_THAT(ui.calls, ElementsAre("SaveDialog", "Clock", kAskBookmarks, kAskLines,
                                      "OpenInShell " + dir / "all.htm"));
    // 4 counts SaveDialog, Clock and the two questions, so each report sees that same prefix and
    // nothing more.
    EXPECT_EQ(callsBefore, std::vector<std::size_t>(ui.progress.size(), 4));

    // An empty page list still writes a document, and it gets exactly one report, {0, 0, ""}.
    FakeUi empty;
    empty.chosen = dir / "empty.htm";
    EXPECT_EQ(MergeFiles(empty, {}).status, MergeStatus::Written);
    EXPECT_THAT(empty.progress, ElementsAre(ProgressCall{0, 0, ""}));
}

// Into a descriptor: no dialog and nothing opened, the unread pages still told, and a cancel
// keeps what went out before it.
TEST(MergeIntoTest, WritesToTheDescriptorAsTheCopyGoes) {
    TempDir dir;
    const std::vector<std::string> pages = WriteExamplePages(dir);
    const std::string stream = dir / "stream";
    // O_EXCL ensures the stream file is new, and O_WRONLY gives the merge a descriptor it can only
    // write to.
    const int fd = open(stream.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    FakeUi ui;
    ui.bookmarks = true;
    ui.lines = true;

    // gone.htm sits between two readable pages; its title still reaches the stream, as the
    // HasSubstr check shows.
    const MergeResult result =
        weavelot::MergeInto(ui, {pages[0], dir / "gone.htm", pages[1]}, fd, ui.clock);

    EXPECT_EQ(result.status, MergeStatus::Incomplete);
    // With a descriptor there is no output path, so output stays empty and neither SaveDialog nor
    // OpenInShell is called.
    EXPECT_EQ(result.output, "");
    EXPECT_THAT(ui.calls, ElementsAre("Clock", kAskBookmarks, kAskLines));
    EXPECT_THAT(result.unread, ElementsAre(IsProblem(Problem::Kind::Page, dir / "gone.htm",
                                                     SystemReason(Os::NoSuchFile))));
    EXPECT_THAT(TakeStamp(ReadFile(stream)).doc, HasSubstr("<big>gone.htm</big>"));

    // Answers false at the first report whose done is 1 or more, so the merge is cancelled once
    // the first page is past.
    FakeUi cancelling;
    cancelling.onProgress = [](const ProgressCall &call) { return call.done < 1; };
    ASSERT_EQ(ftruncate(fd, 0), 0);
    // The same descriptor is reused after truncation; no clock is passed, so the calls hold only
    // the two questions.
    EXPECT_EQ(weavelot::MergeInto(cancelling, pages, fd).status, MergeStatus::Cancelled);
    EXPECT_THAT(cancelling.calls, ElementsAre(kAskBookmarks, kAskLines));
    close(fd);
}

// A descriptor of -1 is refused before any UI call, even the clock, with a Stream problem that
// names no path.
TEST(MergeIntoTest, AClosedDescriptorFailsBeforeAnything) {
    TempDir dir;
    FakeUi ui;
    const MergeResult result = weavelot::MergeInto(ui, WriteExamplePages(dir), -1, ui.clock);
    EXPECT_EQ(result.status, MergeStatus::Failed);
    EXPECT_THAT(ui.calls, testing::IsEmpty());
    EXPECT_THAT(result.problem,
                IsProblem(Problem::Kind::Stream, "", SystemReason(Os::ClosedDescriptor)));
}

// A FakeUi with no chosen path acts as a dismissed dialog: nothing follows SaveDialog and no file
// is created.
TEST(MergeRunTest, CancelledDialogDoesNothing) {
    TempDir dir;
    FakeUi ui;
    MergeResult result = MergeFiles(ui, WriteExamplePages(dir));
    EXPECT_EQ(result.status, MergeStatus::Cancelled);
    EXPECT_THAT(ui.calls, ElementsAre("SaveDialog"));
    EXPECT_THAT(ListDir(dir.path()), ElementsAre("a", "b"));
}

// The missing parent is reported as a Folder problem naming dir/missing, not the output file, and
// no question is asked.
TEST(MergeRunTest, OutputThatCannotBeCreatedIsReported) {
    TempDir dir;
    FakeUi ui;
    ui.chosen = dir / "missing/out.html";
    MergeResult result = MergeFiles(ui, WriteExamplePages(dir));
    EXPECT_EQ(result.status, MergeStatus::Failed);
    EXPECT_THAT(ui.calls, ElementsAre("SaveDialog"));
    EXPECT_THAT(result.problem,
                IsProblem(Problem::Kind::Folder, dir / "missing", SystemReason(Os::NoSuchFolder)));
}

// The name contains &, and outside Windows also < and >, to show that it reaches the bookmark and
// the title as it stands.
TEST(MergeRunTest, NamesKeepTheirCharacters) {
#ifdef _WIN32
    const std::string name = "R&D 'draft'.htm"; // Windows allows no "<", ">" or '"' in a name
#else
    const std::string name = "R&D <draft>.htm";
#endif
    TempDir dir;
    const std::string page = dir / name;
    WriteFile(page, "<body>x</body>");
    FakeUi ui;
    ui.chosen = dir / "out.htm";
    ui.bookmarks = true;
    ui.lines = true;
    ASSERT_EQ(MergeFiles(ui, {page}).status, MergeStatus::Written);
    // With both answers: a bookmark item linking to #a0, the title between hr lines, the anchor
    // a0, then the body text with its tags removed.
    EXPECT_EQ(TakeStamp(ReadFile(dir / "out.htm")).doc,
              kHeader + "  <li><a href=\"#a0\"><b>" + name + "</b></a></li>\r\n" +
                  "\r\n\r\n<hr><p align=center><b><big>" + name + "</big></b></p><hr>" +
                  "<a name=\"a0\"></a>\r\n\r\n x\r\n</body></html>");
}

// With neither answer, each page's separator is an empty centred paragraph.
TEST(MergeRunTest, MissingPageIsReportedAfterTheDocumentIsWritten) {
    TempDir dir;
    std::vector<std::string> pages = WriteExamplePages(dir);
    const std::string missing = dir / "gone.htm";
    // The missing page goes between the two example pages. Its separator is written with nothing
    // after it, and the merge goes on to the second page.
    pages.insert(pages.begin() + 1, missing);
    FakeUi ui;
    ui.chosen = dir / "all.htm";

    MergeResult result = MergeFiles(ui, pages);

    EXPECT_EQ(result.status, MergeStatus::Incomplete);
    EXPECT_THAT(ui.calls, ElementsAre("SaveDialog", kAskBookmarks, kAskLines,
                                      "OpenInShell " + dir / "all.htm"));
    EXPECT_THAT(result.unread,
                ElementsAre(IsProblem(Problem::Kind::Page, missing, SystemReason(Os::NoSuchFile))));

    const std::string written = ReadFile(dir / "all.htm");
    EXPECT_EQ(TakeStamp(written).doc,
              kHeader + "\r\n\r\n<p align=center></p>\r\n\r\n \r\n<p>First page.</p>\r\n"
                        "\r\n\r\n<p align=center></p>\r\n\r\n"
                        "\r\n\r\n<p align=center></p>\r\n\r\n \r\nSecond &amp; last\r\n"
                        "\r\n</body></html>");
}

// A folder, and outside Windows a FIFO with no writer and a link to /dev/zero, are each refused as
// NotRegularFile without being read. Each still gets its separator and title, so the document
// keeps one section per entry.
TEST(MergeRunTest, EntriesThatAreNotFilesGiveTheirSeparatorAtOnce) {
    TempDir dir;
    fs::create_directory(dir / "folder.htm");
    std::vector<std::string> pages = {dir / "folder.htm"};
#ifndef _WIN32
    ASSERT_EQ(mkfifo((dir / "pipe.htm").c_str(), 0644), 0); // no writer: opening it would block
    fs::create_symlink("/dev/zero", dir / "zero.htm");      // reading it would never end
    pages.insert(pages.end(), {dir / "pipe.htm", dir / "zero.htm"});
#endif
    FakeUi ui;
    ui.chosen = dir / "all.htm";
    ui.lines = true;

    MergeResult result = MergeFiles(ui, pages);

    EXPECT_EQ(result.status, MergeStatus::Incomplete);
    std::vector<testing::Matcher<Problem>> unread;
    std::string doc = kHeader;
    // Builds the expected problems and document in list order; DisplayName gives the title text
    // for each path.
    for (const std::string &page : pages) {
        unread.push_back(
            IsProblem(Problem::Kind::Page, page, weavelot::file::Errc::NotRegularFile));
        doc += "\r\n\r\n<hr><p align=center><b><big>" + weavelot::DisplayName(page) +
               "</big></b></p><hr>\r\n\r\n";
    }
    EXPECT_THAT(result.unread, testing::ElementsAreArray(unread));
    EXPECT_EQ(TakeStamp(ReadFile(dir / "all.htm")).doc, doc + kTrailer);
}

// A repeated page is not merged once: each occurrence gets its own bookmark and anchor, a0 and a1,
// and its own copy of the body.
TEST(MergeRunTest, SamePageTwiceIsMergedTwice) {
    TempDir dir;
    const std::vector<std::string> pages = WriteExamplePages(dir);
    FakeUi ui;
    ui.chosen = dir / "all.htm";
    ui.bookmarks = true;
    ASSERT_EQ(MergeFiles(ui, {pages[0], pages[0]}).status, MergeStatus::Written);
    EXPECT_EQ(TakeStamp(ReadFile(dir / "all.htm")).doc,
              kHeader + "  <li><a href=\"#a0\"><b>one.htm</b></a></li>\r\n"
                        "  <li><a href=\"#a1\"><b>one.htm</b></a></li>\r\n"
                        "\r\n\r\n<a name=\"a0\"></a>\r\n\r\n \r\n<p>First page.</p>\r\n"
                        "\r\n\r\n<a name=\"a1\"></a>\r\n\r\n \r\n<p>First page.</p>\r\n"
                        "\r\n</body></html>");
}

// A file's bytes and its id, so a test can tell a file rewritten in place from one replaced by a
// new file with the same bytes.
struct FileState {
    std::string bytes;
    std::uint64_t id;
};

// What every regular file below the folder holds, by name.
std::vector<std::pair<std::string, FileState>> Snapshot(const TempDir &dir) {
    // symlink_status means links are skipped, not followed, so each file is recorded only under
    // its own name.
    std::vector<std::pair<std::string, FileState>> files;
    for (const auto &name : ListDir(dir.path()))
        if (fs::is_regular_file(fs::symlink_status(fs::u8path(dir / name))))
            files.push_back({name, {ReadFile(dir / name), FileId(dir / name)}});
    return files;
}

TEST(MergeRunTest, OutputThatIsAnEntryIsRefused) {
    struct Case {
        const char *name;
        std::function<void(const TempDir &)> setUp; // page.htm exists before it runs
        std::vector<std::string> entries;
        std::string chosen;
    };
    const std::vector<Case> cases = {
        {"same path", nullptr, {"page.htm"}, "page.htm"},
        {"same path once .htm is applied", nullptr, {"other.htm", "page.htm"}, "page.html"},
        {"no extension chosen", nullptr, {"page.htm"}, "page"},
        {"spelled differently", nullptr, {"page.htm"}, "./page.html"},
        {"hard link",
         [](const TempDir &d) { fs::create_hard_link(d / "page.htm", d / "copy.htm"); },
         {"page.htm"},
         "copy.html"},
#ifndef _WIN32 // libstdc++ makes no symbolic links on Windows, where they need a privilege
        {"output links to the entry",
         [](const TempDir &d) { fs::create_symlink("page.htm", d / "alias.htm"); },
         {"page.htm"},
         "alias.htm"},
        {"entry links to the output",
         [](const TempDir &d) {
             // out.htm already holds a document, and the page link.htm points at it, so the output
             // and the page are the same file.
             WriteFile(d / "out.htm", "<html><body>an older document</body></html>");
             fs::create_symlink("out.htm", d / "link.htm");
         },
         {"link.htm"},
         "out.html"},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "page.htm", "<html><body>my own page</body></html>");
        WriteFile(dir / "other.htm", "<html><body>another page</body></html>");
        if (c.setUp)
            c.setUp(dir);
        // The snapshot and listing are taken after setUp, so the links and files a case adds must
        // also stay unchanged.
        const auto before = Snapshot(dir);
        const auto names = ListDir(dir.path());
        std::vector<std::string> entries;
        for (const auto &e : c.entries)
            entries.push_back(dir / e);
        FakeUi ui;
        ui.chosen = dir / c.chosen;

        MergeResult result = MergeFiles(ui, entries);

        EXPECT_EQ(result.status, MergeStatus::Failed);
        EXPECT_THAT(ui.calls, ElementsAre("SaveDialog"));
        // The problem names the output as OutputPath adjusts it (page.html becomes page.htm), not
        // the page it clashes with.
        EXPECT_THAT(result.problem, IsProblem(Problem::Kind::File, OutputPath(dir / c.chosen),
                                              weavelot::file::Errc::IsPage));
        EXPECT_EQ(ListDir(dir.path()), names);
        const auto after = Snapshot(dir);
        ASSERT_EQ(after.size(), before.size());
        // Both snapshots follow ListDir order and are the same size, so entries pair up by index.
        // The id check catches a replacement with equal bytes.
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].second.bytes, before[i].second.bytes) << after[i].first;
            EXPECT_EQ(after[i].second.id, before[i].second.id) << after[i].first;
        }
    }
}

// Outputs that lead to a directory or a FIFO, directly or through a symlink, are refused with
// NotRegularFile. Nothing is added beside them or inside the directory.
TEST(MergeRunTest, OutputThatIsNoFileIsRefused) {
    struct Case {
        const char *name;
        std::function<void(const TempDir &)> make; // puts something at x.htm
        fs::file_type type;                        // of what x.htm leads to
    };
    const std::vector<Case> cases = {
        {"directory", [](const TempDir &d) { fs::create_directory(d / "x.htm"); },
         fs::file_type::directory},
#ifndef _WIN32 // no FIFOs on Windows, and no symbolic links from libstdc++
        {"FIFO", [](const TempDir &d) { ASSERT_EQ(mkfifo((d / "x.htm").c_str(), 0644), 0); },
         fs::file_type::fifo},
        {"link to a FIFO",
         [](const TempDir &d) {
             ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
             fs::create_symlink("fifo", d / "x.htm");
         },
         fs::file_type::fifo},
        {"link to a directory",
         [](const TempDir &d) {
             fs::create_directory(d / "dir");
             fs::create_symlink("dir", d / "x.htm");
         },
         fs::file_type::directory},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::vector<std::string> pages = WriteExamplePages(dir);
        c.make(dir);
        const auto names = ListDir(dir.path());
        FakeUi ui;
        ui.chosen = dir / "x.html";

        MergeResult result = MergeFiles(ui, pages);

        EXPECT_EQ(result.status, MergeStatus::Failed);
        EXPECT_THAT(ui.calls, ElementsAre("SaveDialog"));
        EXPECT_THAT(result.problem, IsProblem(Problem::Kind::File, dir / "x.htm",
                                              weavelot::file::Errc::NotRegularFile));
        EXPECT_EQ(ListDir(dir.path()), names);
        // fs::status follows links, so a link case still shows the type it points to, which shows
        // the link was not replaced by a file.
        EXPECT_EQ(fs::status(dir / "x.htm").type(), c.type);
        if (c.type == fs::file_type::directory) {
            EXPECT_TRUE(fs::is_empty(dir / "x.htm"));
        }
    }
}

// The older contents are longer than the new document, so any tail left over would break the exact
// comparison below.
TEST(MergeRunTest, ExistingDocumentIsOverwritten) {
    TempDir dir;
    WriteFile(dir / "all.htm", "an older document that is longer than the new one will be, "
                               "so that nothing of it may remain at the end of the file...");
    FakeUi ui;
    ui.chosen = dir / "all.htm";
    ui.lines = true;

    ASSERT_EQ(MergeFiles(ui, WriteExamplePages(dir)).status, MergeStatus::Written);

    EXPECT_THAT(ui.calls, ElementsAre("SaveDialog", kAskBookmarks, kAskLines,
                                      "OpenInShell " + dir / "all.htm"));
    EXPECT_EQ(TakeStamp(ReadFile(dir / "all.htm")).doc, ExampleDocument(false, true));
    // Only the page entries and the document remain, so nothing extra is left beside the document.
    EXPECT_THAT(ListDir(dir.path()), ElementsAre("a", "all.htm", "b"));
}

} // namespace
