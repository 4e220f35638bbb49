// The engine's file layer on Windows: which pages are read, which outputs are refused, and that
// the document never leaves a file behind that it should not. Run under wine, some of Windows'
// behaviour is not there to be seen; those tests say so and are skipped when the system's own
// answer shows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <io.h>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "file.h"
#include "support.h"
#include "windows/win32.h"
#include <weavelot/merge.h>

namespace fs = std::filesystem;
using weavelot::MergeResult;
using weavelot::MergeStatus;
using weavelot::Problem;
using weavelot::file::Errc;

namespace {

// --- Files -----------------------------------------------------------------------------------

std::string Utf8(const fs::path &path) {
    return path.u8string();
}

// Removes a folder with all it holds, at any depth and whatever the attributes.
void RemoveTree(const std::wstring &folder) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

class TempDir {
public:
    TempDir() {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        for (unsigned n = GetCurrentProcessId() * 1000u + GetTickCount() % 1000u;; ++n) {
            path_ = fs::path(base) / ("weavelot-files-" + std::to_string(n));
            if (CreateDirectoryW(path_.c_str(), nullptr))
                break;
        }
    }
    // Prefixed, so that folders deeper than MAX_PATH go too.
    ~TempDir() { RemoveTree(L"\\\\?\\" + path_.native()); }
    const fs::path &path() const { return path_; }
    fs::path operator/(const std::string &name) const { return path_ / fs::u8path(name); }

private:
    fs::path path_;
};

void WriteBytes(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The names in a folder, with each file's bytes.
std::set<std::pair<std::string, std::string>> Contents(const fs::path &dir) {
    std::set<std::pair<std::string, std::string>> found;
    for (const auto &entry : fs::directory_iterator(dir))
        found.insert({Utf8(entry.path().filename()),
                      entry.is_regular_file() ? ReadBytes(entry.path()) : "<folder>"});
    return found;
}

std::error_code SystemError(DWORD error) {
    return {static_cast<int>(error), std::system_category()};
}

// --- Merges ----------------------------------------------------------------------------------

std::tm FixedTime() {
    return weavelot::test::Moment(2026, 1, 2, 3, 4, 5);
}

// The document of pages merged without bookmarks or lines, each page given as its copied body
// (empty for one that gives its separator only).
std::string Document(const std::vector<std::string> &bodies) {
    std::string text = "<html><head><title>Tarnwick - Weavelot,   " +
                       weavelot::Timestamp(FixedTime()) + "</title></head><body>\r\n";
    for (const std::string &body : bodies)
        text += "\r\n\r\n<p align=center></p>\r\n\r\n" + body;
    return text + "\r\n</body></html>";
}

std::string Page(const std::string &text) {
    return "<html><head><title>t</title></head>\n<body>" + text + "</body></html>\n";
}

std::string Body(const std::string &text) {
    return " " + text;
}

class Ui : public weavelot::MergeUi {
public:
    explicit Ui(std::string output) : output_(std::move(output)) {}
    std::optional<std::string> SaveDialog() override { return output_; }
    bool ConfirmBox(weavelot::Question) override {
        ++questions;
        return false;
    }
    void OpenInShell(const std::string &path) override { opened.push_back(path); }
    bool Progress(std::size_t done, std::size_t total, const std::string &) override {
        if (done == total && atEnd)
            atEnd();
        return done != cancelAt;
    }
    std::vector<std::string> opened;
    int questions = 0;
    std::size_t cancelAt = SIZE_MAX;
    /// Called once every page is in the document, before it is put in place.
    std::function<void()> atEnd;

private:
    std::string output_;
};

MergeResult Merge(const fs::path &output, const std::vector<std::string> &pages) {
    Ui ui(Utf8(output));
    return weavelot::MergeFiles(ui, pages, FixedTime);
}

testing::Matcher<const Problem &> IsProblem(Problem::Kind kind, const std::string &path,
                                            std::error_code reason) {
    return testing::AllOf(testing::Field(&Problem::kind, kind),
                          testing::Field(&Problem::path, path),
                          testing::Field(&Problem::reason, reason));
}

// --- Paths -----------------------------------------------------------------------------------

// A device name, a device's or a pipe's path and a stream are refused by their name, so that
// nothing is opened through them; look-alikes are files.
TEST(NativePathTest, RefusesDevicesAndStreamsByTheirName) {
    for (const char *device : {"CON",
                               "nul",
                               "AUX",
                               "PRN",
                               "COM1.htm",
                               "lpt9.txt.htm",
                               "con.htm",
                               "folder\\con.htm",
                               "C:/folder/Aux .htm",
                               "C:\\folder\\NUL.",
                               "CONIN$",
                               "conout$.htm",
                               "COM\xC2\xB9.htm",
                               "a.htm:x",
                               "folder\\a.htm::$DATA",
                               "C:a.htm:x",
                               "\\\\.\\COM1",
                               "\\\\.\\pipe\\x",
                               "\\\\.\\C:",
                               "\\\\?\\pipe\\x",
                               "\\\\?\\GLOBALROOT\\Device\\Null",
                               "\\\\server\\pipe\\x",
                               "\\\\?\\UNC\\server\\PIPE\\x",
                               "\\\\?\\C:\\folder\\a.htm:x"}) {
        weavelot::file::NativePath native;
        EXPECT_EQ(weavelot::file::MakeNativePath(device, native), Errc::NotRegularFile) << device;
    }
    for (const char *file :
         {"console.htm", "con2.htm", "COM10.htm", "nul-notes.htm", "auxiliary.htm", "C:a.htm",
          "\\\\?\\C:\\folder\\CON", "\\\\.\\C:\\folder\\a.htm", "\\\\server\\share\\a.htm",
          "\\\\?\\UNC\\server\\share\\a.htm", "p\xC3\xA1gina.htm"}) {
        weavelot::file::NativePath native;
        EXPECT_EQ(weavelot::file::MakeNativePath(file, native), std::error_code()) << file;
    }
}

TEST(NativePathTest, TurnsUtf8IntoUtf16AndRefusesWhatIsNotUtf8) {
    weavelot::file::NativePath native;
    ASSERT_FALSE(weavelot::file::MakeNativePath("C:\\p\xC3\xA1gina-\xE6\x97\xA5.htm", native));
    EXPECT_EQ(native.absolute, L"C:\\p\u00E1gina-\u65E5.htm");
    for (const std::string &bad :
         {std::string("\xFF.htm"), std::string("a\xC3.htm"), std::string("a\0b.htm", 7)})
        EXPECT_TRUE(weavelot::file::MakeNativePath(bad, native)) << bad;
}

// Relative paths are made absolute and normalised first, as Windows' calls would; only a path too
// long for them gets the prefix that lifts the limit.
TEST(NativePathTest, PrefixesOnlyPathsTooLongForTheCalls) {
    const std::wstring folder(300, L'f');
    EXPECT_EQ(weavelot::file::LongPath(L"C:\\short\\a.htm"), L"C:\\short\\a.htm");
    EXPECT_EQ(weavelot::file::LongPath(L"C:\\" + folder + L"\\a.htm"),
              L"\\\\?\\C:\\" + folder + L"\\a.htm");
    EXPECT_EQ(weavelot::file::LongPath(L"\\\\server\\share\\" + folder),
              L"\\\\?\\UNC\\server\\share\\" + folder);
    EXPECT_EQ(weavelot::file::LongPath(L"\\\\?\\C:\\" + folder), L"\\\\?\\C:\\" + folder);
    // The system's own names, which a rename through a handle takes.
    EXPECT_EQ(weavelot::file::NtPath(L"C:\\short\\a.htm"), L"\\??\\C:\\short\\a.htm");
    EXPECT_EQ(weavelot::file::NtPath(L"\\\\?\\C:\\a.htm"), L"\\??\\C:\\a.htm");
    EXPECT_EQ(weavelot::file::NtPath(L"\\\\server\\share\\a.htm"),
              L"\\??\\UNC\\server\\share\\a.htm");

    TempDir dir;
    weavelot::file::NativePath native;
    const fs::path was = fs::current_path();
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    const std::error_code error = weavelot::file::MakeNativePath("sub/../a.htm. ", native);
    SetCurrentDirectoryW(was.c_str());
    ASSERT_FALSE(error);
    EXPECT_EQ(fs::path(native.absolute), dir.path() / "a.htm");
}

// A path longer than MAX_PATH, for a page and for the output. Wine takes long paths without the
// prefix as well, so there this shows only that the prefixed path leads to the same files.
TEST(LongPathTest, MergesInAFolderDeeperThanMaxPath) {
    TempDir dir;
    fs::path deep = dir.path();
    while (deep.native().size() < MAX_PATH + 40) {
        deep /= std::wstring(40, L'd');
        ASSERT_TRUE(CreateDirectoryW(weavelot::file::LongPath(deep.native()).c_str(), nullptr));
    }
    const fs::path page = deep / "page.htm";
    const std::wstring longPage = weavelot::file::LongPath(page.native());
    {
        std::ofstream out(fs::path(longPage), std::ios::binary);
        out << Page("deep");
    }
    const MergeResult result = Merge(deep / "all.htm", {Utf8(page)});
    ASSERT_EQ(result.status, MergeStatus::Written) << result.problem.reason.message();
    EXPECT_EQ(ReadBytes(fs::path(weavelot::file::LongPath((deep / "all.htm").native()))),
              Document({Body("deep")}));
}

// --- Pages -----------------------------------------------------------------------------------

// Whatever is not a disk file gives its separator and is not read: devices by their names, even
// in a folder and with an extension, a folder, a stream. (Wine has no streams: there "a.htm:x"
// is a file of that name, refused by its name alike.)
TEST(PageTest, OnlyDiskFilesAreRead) {
    TempDir dir;
    WriteBytes(dir / "a.htm", Page("a"));
    WriteBytes(dir / "b.htm", Page("b"));
    ASSERT_TRUE(CreateDirectoryW((dir / "sub").c_str(), nullptr));
    const fs::path stream = dir / "a.htm:x";
    if (const HANDLE made =
            CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        made != INVALID_HANDLE_VALUE) {
        DWORD n = 0;
        const std::string text = Page("stream");
        ::WriteFile(made, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        CloseHandle(made);
    }
    const std::error_code notAFile = Errc::NotRegularFile;
    const std::vector<std::pair<std::string, std::error_code>> refused = {
        {"CON", notAFile},
        {"NUL", notAFile},
        {"COM1.htm", notAFile},
        {"AUX", notAFile},
        {Utf8(dir / "sub" / "con.htm"), notAFile},
        {Utf8(dir / "sub"), notAFile},
        {Utf8(stream), notAFile},
        {Utf8(dir / "missing.htm"), SystemError(ERROR_FILE_NOT_FOUND)},
        {Utf8(dir / "no-folder" / "a.htm"), SystemError(ERROR_PATH_NOT_FOUND)},
        {Utf8(dir.path()) + "\\\xFF.htm", SystemError(ERROR_NO_UNICODE_TRANSLATION)},
    };
    std::vector<std::string> pages = {Utf8(dir / "a.htm")};
    for (const auto &[page, reason] : refused)
        pages.push_back(page);
    pages.push_back(Utf8(dir / "b.htm"));

    const MergeResult result = Merge(dir / "all.htm", pages);
    ASSERT_EQ(result.status, MergeStatus::Incomplete) << result.problem.reason.message();
    std::vector<std::string> bodies(pages.size());
    bodies.front() = Body("a");
    bodies.back() = Body("b");
    EXPECT_EQ(ReadBytes(dir / "all.htm"), Document(bodies));
    ASSERT_EQ(result.unread.size(), refused.size());
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_THAT(result.unread[i],
                    IsProblem(Problem::Kind::Page, refused[i].first, refused[i].second));
        // The system's own words for its codes.
        EXPECT_FALSE(result.unread[i].reason.message().empty());
    }
}

TEST(PageTest, NamesInEveryScriptAreRead) {
    TempDir dir;
    const std::string name = "p\xC3\xA1gina-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x93\x84.htm";
    WriteBytes(dir / name, Page("unicode"));
    const MergeResult result =
        Merge(dir / name.substr(0, name.size() - 4).append("-all"), {Utf8(dir / name)});
    ASSERT_EQ(result.status, MergeStatus::Written) << result.problem.reason.message();
    EXPECT_EQ(result.output, Utf8(dir / name.substr(0, name.size() - 4).append("-all.htm")));
    EXPECT_EQ(ReadBytes(fs::u8path(result.output)), Document({Body("unicode")}));
}

// Pages are opened for reading with every kind of sharing, so that one that another program has
// open, even for writing, still merges; only a program that shares nothing keeps it to itself.
TEST(PageTest, APageOpenElsewhereMergesUnlessItIsSharedWithNoOne) {
    TempDir dir;
    WriteBytes(dir / "held.htm", Page("held"));
    for (const DWORD share :
         {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}, DWORD{0}}) {
        const HANDLE held = CreateFileW((dir / "held.htm").c_str(), GENERIC_READ | GENERIC_WRITE,
                                        share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const MergeResult result = Merge(dir / "all.htm", {Utf8(dir / "held.htm")});
        CloseHandle(held);
        if (share == 0) {
            EXPECT_THAT(result.unread,
                        testing::ElementsAre(IsProblem(Problem::Kind::Page, Utf8(dir / "held.htm"),
                                                       SystemError(ERROR_SHARING_VIOLATION))));
            EXPECT_EQ(ReadBytes(dir / "all.htm"), Document({""}));
        } else {
            EXPECT_EQ(result.status, MergeStatus::Written) << "shared " << share;
            EXPECT_EQ(ReadBytes(dir / "all.htm"), Document({Body("held")})) << "shared " << share;
        }
    }
}

// --- The document written to a descriptor ----------------------------------------------------

// Written in binary through the descriptor's handle, even where the C runtime would turn each LF
// into CR LF; a page that is the file behind it is not read into itself.
TEST(StreamTest, WritesBinaryAndDoesNotReadItself) {
    TempDir dir;
    WriteBytes(dir / "a.htm", Page("a\nline"));
    const fs::path into = dir / "into.htm";
    const int fd = _wopen(into.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, 0600);
    ASSERT_GE(fd, 0);
    Ui ui({});
    const MergeResult result =
        weavelot::MergeInto(ui, {Utf8(dir / "a.htm"), Utf8(into)}, fd, FixedTime);
    _close(fd);
    EXPECT_EQ(ReadBytes(into), Document({Body("a\r\nline"), ""}));
    EXPECT_THAT(result.unread,
                testing::ElementsAre(IsProblem(Problem::Kind::Page, Utf8(into), Errc::IsDocument)));

    const MergeResult closed = weavelot::MergeInto(ui, {}, fd, FixedTime);
    EXPECT_EQ(closed.status, MergeStatus::Failed);
    EXPECT_THAT(closed.problem,
                IsProblem(Problem::Kind::Stream, "", SystemError(ERROR_INVALID_HANDLE)));
}

// --- The document's file ---------------------------------------------------------------------

TEST(OutputTest, ANewDocumentAndAReplacedOneLeaveNothingElse) {
    TempDir dir;
    WriteBytes(dir / "a.htm", Page("a"));
    const MergeResult made = Merge(dir / "all.html", {Utf8(dir / "a.htm")});
    ASSERT_EQ(made.status, MergeStatus::Written) << made.problem.reason.message();
    EXPECT_EQ(made.output, Utf8(dir / "all.htm"));
    using Entries = std::set<std::pair<std::string, std::string>>;
    EXPECT_EQ(Contents(dir.path()),
              (Entries{{"a.htm", Page("a")}, {"all.htm", Document({Body("a")})}}));

    WriteBytes(dir / "b.htm", Page("b"));
    const MergeResult replaced = Merge(dir / "all.htm", {Utf8(dir / "b.htm")});
    ASSERT_EQ(replaced.status, MergeStatus::Written) << replaced.problem.reason.message();
    EXPECT_EQ(
        Contents(dir.path()),
        (Entries{{"a.htm", Page("a")}, {"b.htm", Page("b")}, {"all.htm", Document({Body("b")})}}));
}

TEST(OutputTest, WhatCannotBeTheDocumentIsRefusedBeforeAnythingIsMade) {
    TempDir dir;
    WriteBytes(dir / "a.htm", Page("a"));
    ASSERT_TRUE(CreateDirectoryW((dir / "folder.htm").c_str(), nullptr));
    const std::string missing = Utf8(dir / "missing");
    const std::vector<std::pair<fs::path, Problem>> cases = {
        {dir / "folder", {Problem::Kind::File, Utf8(dir / "folder.htm"), Errc::NotRegularFile}},
        {dir / "CON", {Problem::Kind::File, Utf8(dir / "CON.htm"), Errc::NotRegularFile}},
        {dir / "a.htm:x", {Problem::Kind::File, Utf8(dir / "a.htm:x.htm"), Errc::NotRegularFile}},
        {dir / "missing" / "all",
         {Problem::Kind::Folder, missing, SystemError(ERROR_PATH_NOT_FOUND)}},
    };
    const auto before = Contents(dir.path());
    for (const auto &[output, problem] : cases) {
        const MergeResult result = Merge(output, {Utf8(dir / "a.htm")});
        EXPECT_EQ(result.status, MergeStatus::Failed) << output;
        EXPECT_THAT(result.problem, IsProblem(problem.kind, problem.path, problem.reason))
            << output << ": " << result.problem.reason.message();
        EXPECT_EQ(Contents(dir.path()), before) << output;
    }
}

// The output is one of the pages however that page is named: the files are compared, by volume
// and file id, before the output is opened for writing.
class IsPageTest : public testing::TestWithParam<const char *> {};

TEST_P(IsPageTest, IsRefusedAndLeftAsItWas) {
    TempDir dir;
    const fs::path output = dir / "a-long-output-name.htm";
    WriteBytes(output, Page("old"));
    WriteBytes(dir / "other.htm", Page("other"));
    const std::string how = GetParam();
    std::string page;
    if (how == "hard link") {
        ASSERT_TRUE(CreateHardLinkW((dir / "link.htm").c_str(), output.c_str(), nullptr));
        page = Utf8(dir / "link.htm");
    } else if (how == "short name") {
        wchar_t shortName[MAX_PATH];
        const DWORD n = GetShortPathNameW(output.c_str(), shortName, MAX_PATH);
        ASSERT_GT(n, 0u);
        if (fs::path(shortName).filename() == output.filename())
            GTEST_SKIP() << "this volume makes no 8.3 names";
        page = Utf8(fs::path(shortName));
    } else if (how == "other case") {
        page = Utf8(dir / "A-Long-OUTPUT-Name.HTM");
    } else if (how == "trailing dot") {
        page = Utf8(output) + ".";
    } else if (how == "trailing space") {
        page = Utf8(output) + " ";
    } else {
        page = Utf8(output);
    }
    const auto before = Contents(dir.path());
    const MergeResult result = Merge(output, {Utf8(dir / "other.htm"), page});
    EXPECT_EQ(result.status, MergeStatus::Failed);
    EXPECT_THAT(result.problem, IsProblem(Problem::Kind::File, Utf8(output), Errc::IsPage));
    EXPECT_EQ(Contents(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Names, IsPageTest,
                         testing::Values("same name", "hard link", "short name", "other case",
                                         "trailing dot", "trailing space"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                             return name;
                         });

// An output with another name keeps it: the file is rewritten in place, so that both names hold
// the new document, and nothing else is left.
TEST(OutputTest, AnOutputWithAnotherNameIsRewrittenInPlace) {
    TempDir dir;
    WriteBytes(dir / "a.htm", Page("a"));
    const fs::path output = dir / "all.htm";
    // Longer than the new one, which must not keep its end.
    WriteBytes(output, "old " + std::string(300, 'o'));
    ASSERT_TRUE(CreateHardLinkW((dir / "same.htm").c_str(), output.c_str(), nullptr));
    const MergeResult result = Merge(output, {Utf8(dir / "a.htm")});
    ASSERT_EQ(result.status, MergeStatus::Written) << result.problem.reason.message();
    using Entries = std::set<std::pair<std::string, std::string>>;
    EXPECT_EQ(Contents(dir.path()), (Entries{{"a.htm", Page("a")},
                                             {"all.htm", Document({Body("a")})},
                                             {"same.htm", Document({Body("a")})}}));
}

// The system decides from the file's attributes and security whether it may be replaced. Wine run
// as root writes a read-only file all the same; run as another user, it refuses.
TEST(OutputTest, AReadOnlyOutputIsRefusedAndLeftAsItWas) {
    TempDir dir;
    WriteBytes(dir / "a.htm", Page("a"));
    const fs::path output = dir / "all.htm";
    WriteBytes(output, "old");
    ASSERT_TRUE(SetFileAttributesW(output.c_str(), FILE_ATTRIBUTE_READONLY));
    if (const HANDLE writable = CreateFileW(output.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
        writable != INVALID_HANDLE_VALUE) {
        CloseHandle(writable);
        GTEST_SKIP() << "this system lets the process write a read-only file (wine run as root)";
    }
    const auto before = Contents(dir.path());
    const DWORD attributes = GetFileAttributesW(output.c_str());
    Ui ui(Utf8(output));
    const MergeResult result = weavelot::MergeFiles(ui, {Utf8(dir / "a.htm")}, FixedTime);
    // Refused before anything is made, so nothing is asked.
    EXPECT_EQ(ui.questions, 0);
    EXPECT_EQ(result.status, MergeStatus::Failed);
    EXPECT_THAT(result.problem,
                IsProblem(Problem::Kind::File, Utf8(output), SystemError(ERROR_ACCESS_DENIED)));
    EXPECT_EQ(Contents(dir.path()), before);
    EXPECT_EQ(GetFileAttributesW(output.c_str()), attributes);
}

// What an old file keeps of itself when it is replaced: set on it before, read from its name after.
struct Kept {
    const char *name;
    const char *what;
    std::function<bool(const fs::path &)> set;
    std::function<std::wstring(const fs::path &)> read;
};

void PrintTo(const Kept &kept, std::ostream *os) {
    *os << kept.what;
}

// The replaced output keeps its attributes and its security: ReplaceFileW carries them over.
class KeptTest : public testing::TestWithParam<Kept> {};

TEST_P(KeptTest, AReplacedOutputKeepsIt) {
    const Kept &kept = GetParam();
    TempDir dir;
    {
        // Whether this system keeps it on a file, and its ReplaceFileW carries it over at all.
        WriteBytes(dir / "probe.htm", "old");
        WriteBytes(dir / "probe.new", "new");
        const std::wstring fresh = kept.read(dir / "probe.htm");
        ASSERT_TRUE(kept.set(dir / "probe.htm"));
        const std::wstring before = kept.read(dir / "probe.htm");
        if (before == fresh)
            GTEST_SKIP() << "this system does not keep " << kept.what << " set on a file (wine)";
        ASSERT_TRUE(ReplaceFileW((dir / "probe.htm").c_str(), (dir / "probe.new").c_str(), nullptr,
                                 0, nullptr, nullptr));
        const bool keeps = kept.read(dir / "probe.htm") == before;
        SetFileAttributesW((dir / "probe.htm").c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW((dir / "probe.htm").c_str());
        if (!keeps)
            GTEST_SKIP() << "this system's ReplaceFileW does not keep " << kept.what << " (wine)";
    }
    WriteBytes(dir / "a.htm", Page("a"));
    const fs::path output = dir / "all.htm";
    WriteBytes(output, "old");
    ASSERT_TRUE(kept.set(output));
    const std::wstring before = kept.read(output);
    const MergeResult result = Merge(output, {Utf8(dir / "a.htm")});
    ASSERT_EQ(result.status, MergeStatus::Written) << result.problem.reason.message();
    EXPECT_EQ(ReadBytes(output), Document({Body("a")}));
    EXPECT_EQ(kept.read(output), before);
}

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A protected list, unlike what the folder would give a new file: everyone may read, and the
// user may do anything.
bool SetOwnList(const fs::path &path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    std::vector<BYTE> user(256);
    DWORD size = 0;
    const bool got =
        GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
    CloseHandle(token);
    wchar_t *sid = nullptr;
    if (!got ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, &sid))
        return false;
    const std::wstring sddl = L"D:P(A;;FR;;;WD)(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD error =
        SetNamedSecurityInfoW(const_cast<wchar_t *>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    return error == ERROR_SUCCESS;
}

std::wstring ListOf(const fs::path &path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return L"?";
    wchar_t *text = nullptr;
    std::wstring list = L"?";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        list = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return list;
}

INSTANTIATE_TEST_SUITE_P(
    OfTheOldFile, KeptTest,
    testing::Values(Kept{"Attributes", "attributes",
                         [](const fs::path &path) {
                             return SetFileAttributesW(path.c_str(), kKeptAttributes) != 0;
                         },
                         [](const fs::path &path) {
                             return std::to_wstring(GetFileAttributesW(path.c_str()) &
                                                    kKeptAttributes);
                         }},
                    Kept{"AccessList", "the access list", SetOwnList, ListOf}),
    [](const testing::TestParamInfo<Kept> &info) { return std::string(info.param.name); });

// The document's own name while it is written.
bool IsTemporary(const std::pair<std::string, std::string> &entry) {
    return entry.first.rfind("~weavelot-", 0) == 0;
}

// Whether this system's ReplaceFileW, failing because the file to replace is held open, leaves a
// file of its own beside it. Wine's does (an empty rf*.tmp), Windows' does not; where it does,
// that file is no fault of the engine's and is not counted.
bool ReplaceLeavesAFile() {
    TempDir dir;
    WriteBytes(dir / "old.htm", "old");
    WriteBytes(dir / "new.htm", "new");
    const HANDLE held = CreateFileW((dir / "old.htm").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    const bool replaced = ReplaceFileW((dir / "old.htm").c_str(), (dir / "new.htm").c_str(),
                                       nullptr, 0, nullptr, nullptr);
    CloseHandle(held);
    const bool leaves = !replaced && Contents(dir.path()).size() > 2;
    if (leaves)
        std::cout << "note: this system's ReplaceFileW leaves a file of its own when it fails "
                     "(wine); it is not counted\n";
    return leaves;
}

// Another program at the output, when the merge begins or just before the document is put in
// place: the merge fails and leaves the folder as that program left it, with no file of its own.
TEST(OutputTest, AnotherProgramAtTheOutputWins) {
    struct Case {
        const char *what;
        bool existing;
        bool atStart;
        std::function<HANDLE(const fs::path &)> act; // returns a handle to close after the merge
        std::vector<std::error_code> reasons;        // any of them
        const char *left;                            // the output's bytes after, null for none
        bool replaceFails = false;                   // the system's ReplaceFileW fails
    };
    const auto holdWithoutSharingWrites = [](const fs::path &output) {
        return CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    };
    // Made beside it and moved over it, so that it cannot be given the old file's number again
    // (as Linux does under wine, which takes a file's inode for its id).
    const auto writeTheirs = [](const fs::path &output) {
        const fs::path theirs = output.native() + L".theirs";
        WriteBytes(theirs, "theirs");
        MoveFileExW(theirs.c_str(), output.c_str(), MOVEFILE_REPLACE_EXISTING);
        return INVALID_HANDLE_VALUE;
    };
    const auto remove = [](const fs::path &output) {
        DeleteFileW(output.c_str());
        return INVALID_HANDLE_VALUE;
    };
    const std::vector<Case> cases = {
        {"holds it open, sharing no writes, from the start",
         true,
         true,
         holdWithoutSharingWrites,
         {SystemError(ERROR_SHARING_VIOLATION)},
         "old"},
        {"makes it during a new document's merge",
         false,
         false,
         writeTheirs,
         {SystemError(ERROR_ALREADY_EXISTS), SystemError(ERROR_FILE_EXISTS)},
         "theirs"},
        {"saves another file there", true, false, writeTheirs, {Errc::Replaced}, "theirs"},
        {"removes it", true, false, remove, {Errc::Replaced}, nullptr},
        {"holds it open, sharing no writes, at the end",
         true,
         false,
         holdWithoutSharingWrites,
         {SystemError(ERROR_SHARING_VIOLATION), SystemError(ERROR_UNABLE_TO_REMOVE_REPLACED),
          SystemError(ERROR_ACCESS_DENIED)},
         "old",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteBytes(dir / "a.htm", Page("a"));
        const fs::path output = dir / "all.htm";
        if (c.existing)
            WriteBytes(output, "old");
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.atStart)
            held = c.act(output);
        Ui ui(Utf8(output));
        if (!c.atStart)
            ui.atEnd = [&] { held = c.act(output); };
        const MergeResult result = weavelot::MergeFiles(ui, {Utf8(dir / "a.htm")}, FixedTime);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(result.status, MergeStatus::Failed);
        EXPECT_EQ(result.problem.kind, Problem::Kind::File);
        EXPECT_EQ(result.problem.path, Utf8(output));
        EXPECT_THAT(c.reasons, testing::Contains(result.problem.reason))
            << result.problem.reason.message();
        using Entries = std::set<std::pair<std::string, std::string>>;
        Entries expected = {{"a.htm", Page("a")}};
        if (c.left)
            expected.insert({"all.htm", c.left});
        Entries left = Contents(dir.path());
        if (c.replaceFails && ReplaceLeavesAFile())
            for (auto entry = left.begin(); entry != left.end();)
                entry = expected.count(*entry) || IsTemporary(*entry) ? std::next(entry)
                                                                      : left.erase(entry);
        EXPECT_EQ(left, expected);
    }
}

// --- Merges that end early -------------------------------------------------------------------

TEST(OutputTest, ACancelledMergeLeavesNothing) {
    TempDir dir;
    WriteBytes(dir / "a.htm", Page("a"));
    WriteBytes(dir / "b.htm", Page("b"));
    for (const bool existing : {false, true}) {
        if (existing)
            WriteBytes(dir / "all.htm", "old");
        const auto before = Contents(dir.path());
        Ui ui(Utf8(dir / "all.htm"));
        ui.cancelAt = 1;
        const MergeResult result =
            weavelot::MergeFiles(ui, {Utf8(dir / "a.htm"), Utf8(dir / "b.htm")}, FixedTime);
        EXPECT_EQ(result.status, MergeStatus::Cancelled);
        EXPECT_EQ(Contents(dir.path()), before) << (existing ? "over a document" : "new");
    }
}

fs::path Helper() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / "windows_merge_helper.exe";
}

// Runs the helper with the arguments; false when it cannot be started.
bool Start(const std::vector<fs::path> &arguments, PROCESS_INFORMATION &process) {
    std::wstring line = L"\"" + Helper().native() + L"\"";
    for (const fs::path &argument : arguments)
        line += L" \"" + argument.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return CreateProcessW(Helper().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process);
}

// Ended from outside in the middle of a merge, with the document half written, the process
// leaves the folder as it was: the system removes the document when it closes its handle.
TEST(KillTest, AMergeEndedFromOutsideLeavesNothing) {
    TempDir dir, signals;
    WriteBytes(dir / "a.htm", Page("a"));
    WriteBytes(dir / "b.htm", Page("b"));
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over a document" : "new");
        if (existing)
            WriteBytes(dir / "all.htm", "old");
        const auto before = Contents(dir.path());
        const fs::path ready = signals / (existing ? "ready-existing" : "ready-new");
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(Start({"stop", ready, dir / "all.htm", dir / "a.htm", dir / "b.htm"}, process));
        const auto waited = std::chrono::steady_clock::now();
        while (!fs::exists(ready) && WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT &&
               std::chrono::steady_clock::now() - waited < std::chrono::minutes(1)) {
        }
        const bool stopped = fs::exists(ready);
        // The merge is under way: its document is there, under a name of its own.
        const auto during = Contents(dir.path());
        TerminateProcess(process.hProcess, 9);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        ASSERT_TRUE(stopped) << "the merge did not reach its second page";
        EXPECT_EQ(std::count_if(during.begin(), during.end(), IsTemporary), 1);
        EXPECT_EQ(Contents(dir.path()), before);
    }
}

// A closed standard descriptor is not the next file's: the null device takes its place.
TEST(StandardStreamsTest, AClosedOneIsReserved) {
    TempDir dir;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(Start({"streams", dir / "result"}, process));
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    EXPECT_EQ(status, 0u);
    const std::string result = ReadBytes(dir / "result");
    EXPECT_GT(std::stoi(result), 2) << result;
    EXPECT_THAT(result, testing::EndsWith(" fails"));
}

} // namespace
