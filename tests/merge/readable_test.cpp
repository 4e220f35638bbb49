// The readable merge: each page's part of the document with its URLs leading to their files from
// the document's folder, links between pages kept inside the document, ids of its own, one
// charset, and nothing a page leaves open reaching the next; and pages it cannot make readable
// merged as they stand.
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "html.h"
#include "readable.h"
#include "testutil.h"
#include "url.h"
#include <weavelot/merge.h>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using weavelot::EscapeHtml;
using weavelot::MergeOptions;
using weavelot::MergeStatus;
using namespace weavelot::test;

namespace {

// Pairs what the merge returned with the bytes it wrote, so a test can check both the status and
// the document without reading the file again.
struct Merged {
    weavelot::MergeResult result;
    std::string document;
};

// Merges the pages readably into `output`, with bookmarks as asked and no lines.
Merged MergeReadable(const std::vector<std::string> &pages, const std::string &output,
                     bool bookmarks = false) {
    // The fake UI answers the merge's questions: `chosen` is the save location it hands back and
    // `bookmarks` whether a bookmark list is asked for. `options.readable` is what selects the
    // readable merge over the plain one.
    FakeUi ui;
    ui.chosen = output;
    ui.bookmarks = bookmarks;
    MergeOptions options;
    options.readable = true;
    Merged merged;
    merged.result = weavelot::MergeFiles(ui, pages, ui.clock, options);
    // The document is read back from the path weavelot::OutputPath gives for `output`, not from
    // `output` itself.
    merged.document = ReadFile(weavelot::OutputPath(output));
    return merged;
}

// Page N's part of a document: from its wrapper to the next separator or the trailer.
std::string Part(const std::string &document, std::size_t n) {
    // Each page's part opens with a wrapper named after its place in the list; for n = 2 the
    // marker is `<div id="w2">`.
    const std::string start = "<div id=\"w" + std::to_string(n) + "\">";
    const std::size_t from = document.find(start);
    // A missing part gives an empty string, so the test's substring checks on it fail rather than
    // matching text from some other page.
    if (from == std::string::npos)
        return {};
    // Parts are divided by a CRLF CRLF line and an empty centred paragraph. The last part has no
    // divider after it, so it ends at the last trailer instead. If neither is found, `to` stays
    // npos and substr clamps the oversized count to the document's end.
    std::size_t to = document.find("\r\n\r\n<p align=center></p>", from);
    if (to == std::string::npos)
        to = document.rfind(kTrailer);
    return document.substr(from, to - from);
}

// The tokens of a piece of HTML that the property compares: text (line ends as LF), and start
// and end tags with their attributes, in order.
struct Piece {
    // True for a start or end tag, false for a run of text.
    bool tag = false;
    // Set only on tag pieces, for end tags.
    bool end = false;
    std::string text; // a tag's name
    // Name and value pairs in the order the tokenizer reported them, so comparisons are
    // positional.
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Turns tokenizer callbacks into the flat list of pieces the tests compare. Markup and long-tag
// calls are dropped, so whatever they report never appears among the pieces.
class Collector : public weavelot::html::Handler {
public:
    void Text(std::string_view bytes) override {
        for (char c : bytes) {
            // Carriage returns are skipped so CRLF and LF line ends compare as equal.
            if (c == '\r')
                continue;
            // Text reported in several calls in a row collects into one piece. A new text piece
            // starts only at the beginning or after a tag.
            if (pieces.empty() || pieces.back().tag)
                pieces.push_back({});
            pieces.back().text += c;
        }
    }
    void TagSeen(const weavelot::html::Tag &tag) override {
        // Copies the tag's name and attributes so the pieces outlive the tokenizer's own Tag.
        Piece piece{true, tag.end, tag.name, {}};
        for (const auto &a : tag.attributes)
            piece.attributes.push_back({a.name, a.value});
        pieces.push_back(piece);
    }
    void Markup(weavelot::html::Open, std::string_view, bool) override {}
    void LongTag(bool, const std::string &, std::string_view, bool) override {}
    std::vector<Piece> pieces;
};

// Runs one tokenizer over the whole string. Finish ends the input before the collected pieces are
// returned.
std::vector<Piece> Pieces(const std::string &html) {
    Collector collector;
    weavelot::html::Tokenizer tokenizer(collector);
    tokenizer.Feed(html);
    tokenizer.Finish();
    return collector.pieces;
}

// Each test gets a fresh temporary folder. Pages are written into it under names that may contain
// subfolders.
class ReadableTest : public testing::Test {
protected:
    std::string Page(const std::string &name, const std::string &html) {
        // The page's folders are made first, so names like "docs/guide/a.html" can be written. The
        // full path is returned for passing to the merge.
        const fs::path path = fs::u8path(dir_ / name);
        fs::create_directories(path.parent_path());
        WriteFile(dir_ / name, html);
        return dir_ / name;
    }
    // The path a name would have in the test folder, without writing anything.
    std::string Path(const std::string &name) const { return dir_ / name; }

    TempDir dir_;
};

// The page lies in docs/guide and the document in docs/out, so every relative URL has to be
// rewritten from the page's folder to the document's. For example shot.png becomes
// ../guide/shot.png. ../img/x.png means docs/img/x.png, which from docs/out is the same text.
// Queries, fragments, each srcset entry and CSS url() values are rewritten too; the url() value is
// quoted with &quot; inside the attribute.
TEST_F(ReadableTest, RelativeUrlsLeadToTheirFilesFromTheDocumentsFolder) {
    const std::string a = Page("docs/guide/a.html",
                               "<body><img src=\"shot.png\" srcset=\"../img/x.png 1x, y.png 2x\">"
                               "<a href='notes.txt?q=1#top'>n</a>"
                               "<p style=\"background: url(pics/bg.png)\">t</p></body>");
    // A second page ensures part 0 ends at a divider rather than at the trailer.
    Page("docs/index.html", "<body>index</body>");
    // The output folder has to exist before the merge writes into it.
    fs::create_directories(fs::u8path(dir_ / "docs/out"));

    const Merged inside = MergeReadable({a, Path("docs/index.html")}, Path("docs/out/all.htm"));
    const std::string part = Part(inside.document, 0);
    EXPECT_THAT(part, HasSubstr("src=\"../guide/shot.png\""));
    EXPECT_THAT(part, HasSubstr("srcset=\"../img/x.png 1x, ../guide/y.png 2x\""));
    EXPECT_THAT(part, HasSubstr("href=\"../guide/notes.txt?q=1#top\""));
    EXPECT_THAT(part, HasSubstr("url(&quot;../guide/pics/bg.png&quot;)"));

    // Saved outside the pages' folder, the document points at them where they are.
    const Merged outside = MergeReadable({a, Path("docs/index.html")}, Path("all.htm"));
    // Expects the absolute file URL that weavelot::url::FromPath gives for the image, not a path
    // relative to the document.
    const std::string image = weavelot::url::FromPath(Path("docs/guide/shot.png"));
    EXPECT_THAT(Part(outside.document, 0), HasSubstr("src=\"" + image + "\""));
}

// Standard output has no folder of its own: every URL to a file is absolute.
TEST_F(ReadableTest, ADocumentWrittenToADescriptorPointsAtFilesWhereTheyAre) {
    // The link to b.html stays inside the document because b is merged second.
    const std::string a =
        Page("a.html", "<body><img src=\"x.png\"><a href=\"b.html\">b</a></body>");
    const std::string b = Page("b.html", "<body>b</body>");
    const std::string stream = Path("stream");
    // O_EXCL creates a fresh file, so the stream starts empty and the merge writes through the
    // descriptor alone.
    const int fd = open(stream.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    FakeUi ui;
    MergeOptions options;
    options.readable = true;
    // MergeInto writes to the open descriptor instead of asking the UI for a path; the descriptor
    // is closed only after the merge returns.
    const auto result = weavelot::MergeInto(ui, {a, b}, fd, ui.clock, options);
    close(fd);
    EXPECT_EQ(result.status, MergeStatus::Written);
    const std::string part = Part(ReadFile(stream), 0);
    EXPECT_THAT(part, HasSubstr("src=\"" + weavelot::url::FromPath(Path("x.png")) + "\""));
    // A link to a merged page becomes its wrapper's anchor even when no folder is known: b is page
    // 1, so "#w1".
    EXPECT_THAT(part, HasSubstr("href=\"#w1\""));
}

// Web, mail, script and data references must pass through byte for byte, including the &amp;
// entity inside the query.
TEST_F(ReadableTest, ReferencesThatAreNotFilesStayAsTheyAre) {
    const std::string html = "<body><a href=\"https://example.org/x?a=1&amp;b=2\">w</a>"
                             "<a href=\"mailto:me@example.org\">m</a>"
                             "<a href=\"javascript:void(0)\">j</a>"
                             "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\"></body>";
    const Merged merged = MergeReadable({Page("a.html", html)}, Path("all.htm"));
    EXPECT_THAT(merged.document, HasSubstr("<a href=\"https://example.org/x?a=1&amp;b=2\">w</a>"));
    EXPECT_THAT(merged.document, HasSubstr("href=\"mailto:me@example.org\""));
    EXPECT_THAT(merged.document, HasSubstr("href=\"javascript:void(0)\""));
    EXPECT_THAT(merged.document, HasSubstr("src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\""));
}

// From a/one.html, ../b/two.html means b/two.html, the second page. A fragment link becomes that
// page's prefixed id, #w1-setup. A bare link becomes #a1 with bookmarks and the wrapper #w1
// without them. one.html#x points at the page itself and becomes #w0-x.
TEST_F(ReadableTest, LinksBetweenMergedPagesStayInsideTheDocument) {
    const std::string a = Page("a/one.html", "<body><a href=\"../b/two.html#setup\">s</a>"
                                             "<a href=\"../b/two.html\">t</a>"
                                             "<a href=\"one.html#x\">self</a></body>");
    const std::string b = Page("b/two.html", "<body><h2 id=\"setup\">Setup</h2></body>");
    for (const bool bookmarks : {false, true}) {
        SCOPED_TRACE(bookmarks ? "with bookmarks" : "without bookmarks");
        // The second page listed twice: links go to its first entry.
        const Merged merged = MergeReadable({a, b, b}, Path("all.htm"), bookmarks);
        const std::string part = Part(merged.document, 0);
        EXPECT_THAT(part, HasSubstr("href=\"#w1-setup\""));
        EXPECT_THAT(part, HasSubstr(bookmarks ? "href=\"#a1\"" : "href=\"#w1\""));
        EXPECT_THAT(part, HasSubstr("href=\"#w0-x\""));
        EXPECT_THAT(Part(merged.document, 1), HasSubstr("<h2 id=\"w1-setup\">"));
        EXPECT_THAT(Part(merged.document, 2), HasSubstr("<h2 id=\"w2-setup\">"));
    }
}

// Every attribute that names or refers to an id is expected with the page's prefix: id, name, for,
// list, space-separated headers and aria-labelledby lists, svg use href, url(#g) in fill, usemap
// and map name. "#" and an empty href both lead to the page's own wrapper. The second id="intro"
// becomes "intro-2". The same markup is merged twice to show that the two pages' prefixes keep
// their ids apart.
TEST_F(ReadableTest, EveryIdAPageDefinesIsItsOwnAndItsReferencesFollow) {
    const std::string html = "<body><h1 id=intro>I</h1><a href=\"#intro\">i</a><a name=\"n\"></a>"
                             "<a href=\"#\">top</a><b id=\"intro\">again</b><a href=\"\">self</a>"
                             "<label for=\"f\">F</label><input id=\"f\" list=\"l\">"
                             "<td headers=\"h1 h2\"></td><div aria-labelledby=\"intro f\"></div>"
                             "<svg><use href=\"#s\"/><rect fill=\"url(#g)\"/></svg>"
                             "<img usemap=\"#m\"><map name=\"m\"></map></body>";
    // Pages 0 and 1 get prefixes "w0-" and "w1-", which the loop builds as `w`.
    const Merged merged =
        MergeReadable({Page("a.html", html), Page("b.html", html)}, Path("all.htm"));
    for (std::size_t n : {0, 1}) {
        SCOPED_TRACE("page " + std::to_string(n));
        const std::string w = "w" + std::to_string(n) + "-";
        const std::string part = Part(merged.document, n);
        for (const std::string &expected :
             {"<h1 id=\"" + w + "intro\">", "href=\"#" + w + "intro\"", "name=\"" + w + "n\"",
              "for=\"" + w + "f\"", "id=\"" + w + "f\"", "list=\"" + w + "l\"",
              "headers=\"" + w + "h1 " + w + "h2\"",
              "aria-labelledby=\"" + w + "intro " + w + "f\"", "href=\"#" + w + "s\"",
              "url(&quot;#" + w + "g&quot;)", "usemap=\"#" + w + "m\"", "<map name=\"" + w + "m\">",
              "<a href=\"#w" + std::to_string(n) + "\">top</a>", "<b id=\"" + w + "intro-2\">",
              "<a href=\"#w" + std::to_string(n) + "\">self</a>"})
            EXPECT_THAT(part, HasSubstr(expected));
    }
}

// Four ways a page can carry its text. A meta charset declaring ISO-8859-1. No declaration with
// valid UTF-8. No declaration with the bytes 0x93 and 0x94. A UTF-8 byte order mark. All of them
// must end up as UTF-8 in one document that declares utf-8 in its head.
TEST_F(ReadableTest, EachPageIsDecodedAndTheDocumentIsUtf8) {
    const std::string latin1 =
        Page("latin1.html", "<meta charset=\"iso-8859-1\"><body>caf\xe9</body>");
    const std::string undeclared = Page("utf8.html", "<body>na\xc3\xafve</body>");
    const std::string windows = Page("cp1252.html", "<body>\x93quoted\x94</body>");
    const std::string bom = Page("bom.html", "\xef\xbb\xbf<body>\xe2\x82\xac</body>");

    const Merged merged = MergeReadable({latin1, undeclared, windows, bom}, Path("all.htm"));

    EXPECT_EQ(merged.result.status, MergeStatus::Written);
    EXPECT_THAT(merged.document, HasSubstr("<head><meta charset=\"utf-8\"><title>"));
    // Byte e9 under the declared charset becomes the two-byte UTF-8 é.
    EXPECT_THAT(Part(merged.document, 0), HasSubstr("caf\xc3\xa9"));
    EXPECT_THAT(Part(merged.document, 1), HasSubstr("na\xc3\xafve"));
    // Without a declaration, these bytes are expected as UTF-8 left and right double quotation
    // marks.
    EXPECT_THAT(Part(merged.document, 2), HasSubstr("\xe2\x80\x9cquoted\xe2\x80\x9d"));
    // The euro sign's three bytes must follow a tag directly.
    EXPECT_THAT(Part(merged.document, 3), HasSubstr(">\xe2\x82\xac"));
}

// A file name holding '&' is escaped wherever it appears as text: in the bookmark list entry
// linking to #a0 and in the line drawn before the page.
TEST_F(ReadableTest, FileNamesAreTextInTheBookmarksAndTheLines) {
    FakeUi ui;
    ui.chosen = Path("all.htm");
    ui.bookmarks = true;
    ui.lines = true;
    MergeOptions options;
    options.readable = true;
    weavelot::MergeFiles(ui, {Page("R&D.html", "<body>x</body>")}, ui.clock, options);
    const std::string document = ReadFile(Path("all.htm"));
    EXPECT_THAT(document, HasSubstr("<li><a href=\"#a0\"><b>R&amp;D.html</b></a></li>"));
    EXPECT_THAT(document, HasSubstr("<big>R&amp;D.html</big>"));
}

// Each case leaves something open at the end of the page, followed by the exact text its part must
// end with. The open thing may be a comment, a textarea, a script, a table, an inline element or a
// tag cut short. For the script holding '<!--<script>', the expected end adds "-->" and another
// </script> after the page's own. A half-written tag is dropped, and plaintext is expected as a
// closed xmp.
TEST_F(ReadableTest, WhatAPageLeavesOpenIsClosedAtItsEnd) {
    struct Case {
        const char *page;
        const char *closed; // how the page's part ends
    };
    const Case cases[] = {
        {"<body>a<!-- never ends", "a<!-- never ends--></div>"},
        {"<body><textarea>never ends", "<textarea>never ends</textarea></div>"},
        {"<body><script>if (a < b) {", "<script>if (a < b) {--></script></div>"},
        {"<body><script>s = '<!--<script>'; </script>", "</script>--></script></div>"},
        {"<body><table><tr><td>cell", "<table><tr><td>cell</td></tr></table></div>"},
        {"<body><b>bold", "<b>bold</b></div>"},
        {"<body>text<div class=\"cut", "text</div>"},
        {"<body><plaintext>a</b>", "<xmp>a</b></xmp></div>"},
    };
    // Each case is merged ahead of a plain page, so anything left open would spill into that
    // page's part.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        const Merged merged = MergeReadable(
            {Page("open.html", c.page), Page("next.html", "<body>next</body>")}, Path("all.htm"));
        EXPECT_THAT(Part(merged.document, 0), testing::EndsWith(c.closed));
        // Read as a browser's tokenizer reads it, the next page is an element of its own.
        const std::vector<Piece> pieces = Pieces(merged.document);
        const auto next = std::find_if(pieces.begin(), pieces.end(), [](const Piece &p) {
            return p.tag && !p.end && p.text == "div" && !p.attributes.empty() &&
                   p.attributes[0].second == "w1";
        });
        ASSERT_NE(next, pieces.end());
        ASSERT_NE(next + 1, pieces.end());
        EXPECT_EQ((next + 1)->text, "next");
    }
}

// With no body tag, the page's title, style and script are left out. The part starts at the first
// body content, and the open paragraph is closed before the wrapper ends.
TEST_F(ReadableTest, APageWithoutABodyTagStartsWhereItsHeadEnds) {
    const Merged merged = MergeReadable(
        {Page("a.html", "<title>T</title><style>p{}</style><script>x()</script>\n<p>text")},
        Path("all.htm"));
    EXPECT_THAT(Part(merged.document, 0), HasSubstr("<div id=\"w0\"><p>text</p></div>"));
    // The script's code appears nowhere in the document, not only outside this part.
    EXPECT_THAT(merged.document, Not(HasSubstr("x()")));
}

// The base href makes x.png mean other/x.png. The document sits beside the page, so the rewritten
// src is other/x.png, and the base element itself is not copied.
TEST_F(ReadableTest, ABaseHrefMovesThePagesUrlsAndStaysOutOfTheDocument) {
    // The image file is written so the resolved target exists on disk.
    Page("other/x.png", "png");
    const Merged merged = MergeReadable(
        {Page("a.html", "<head><base href=\"other/\"></head><body><img src=\"x.png\"></body>")},
        Path("all.htm"));
    EXPECT_THAT(Part(merged.document, 0), HasSubstr("src=\"other/x.png\""));
    EXPECT_THAT(merged.document, Not(HasSubstr("<base")));
}

// MergeFiles is called with no options here. The body's markup must come through exactly as
// written: src stays "x.png" although the document is in sub/, and the id keeps no prefix.
TEST_F(ReadableTest, WithoutTheOptionThePagesGoInAsTheyStand) {
    const std::string a = Page("a.html", "<body><img src=\"x.png\" id=\"i\"></body>");
    FakeUi ui;
    ui.chosen = Path("sub/all.htm");
    fs::create_directories(fs::u8path(Path("sub")));
    const auto result = weavelot::MergeFiles(ui, {a}, ui.clock);
    EXPECT_EQ(result.status, MergeStatus::Written);
    // TakeStamp removes the stamp first, so the rest can be compared as one exact string of
    // header, divider, body and trailer.
    EXPECT_EQ(TakeStamp(ReadFile(Path("sub/all.htm"))).doc,
              kHeader + "\r\n\r\n<p align=center></p>\r\n\r\n <img src=\"x.png\" id=\"i\">" +
                  kTrailer);
}

} // namespace

namespace {

// Random pages of text, elements with ids and with links to each other, to files beside them
// and to fragments, in three folders.
class Pages {
public:
    // A seeded generator gives the same pages for the same seed, so a failing seed can be run
    // again.
    explicit Pages(unsigned seed) : random_(seed) {}

    // Writes from 0 to 11 body elements, each one of five kinds chosen at random. Ids come from
    // only four names, i0 to i3, so repeats within a page are common, and labels refer to the same
    // four names.
    std::string Page(std::size_t count) {
        std::string html = "<html><head><title>t</title></head><body>";
        const int elements = Below(12);
        for (int i = 0; i < elements; ++i) {
            switch (Below(5)) {
            case 0:
                html += "text " + std::to_string(Below(100)) + " &amp; more\n";
                break;
            case 1:
                html += "<p id=\"i" + std::to_string(Below(4)) + "\">para</p>";
                break;
            case 2:
                html += "<a href=\"" + Link(count) + "\">link</a>";
                break;
            case 3:
                html += "<img src=\"" + Folder() + "pic" + std::to_string(Below(3)) + ".png\">";
                break;
            case 4:
                html += "<label for=\"i" + std::to_string(Below(4)) + "\">l</label>";
                break;
            }
        }
        return html + "</body></html>";
    }
    // Page i's folder repeats every three pages. Name(4) is "sub/page4.html" and Name(5) is
    // "sub/deeper/page5.html".
    std::string Name(std::size_t i) const {
        static const char *folders[] = {"", "sub/", "sub/deeper/"};
        return folders[i % 3] + std::string("page") + std::to_string(i) + ".html";
    }

private:
    // A value from 0 to n-1 by remainder; n must be positive.
    int Below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
    std::string Folder() {
        // "../" and "img/" make image and notes links leave or go below the page's own folder.
        static const char *folders[] = {"", "../", "img/"};
        return folders[Below(3)];
    }
    // One of three link kinds: a fragment within the page, another merged page (possibly the page
    // itself), or a notes file that is never merged. `count` must be at least 1 for the page case.
    std::string Link(std::size_t count) {
        switch (Below(3)) {
        case 0:
            return "#i" + std::to_string(Below(4));
        case 1: {
            // From the page's own folder to another's: the names are all from the pages' root.
            const std::size_t target = static_cast<std::size_t>(Below(static_cast<int>(count)));
            // "{root}" marks where the caller puts the climb from this page's folder to the pages'
            // root; half the time a fragment is added.
            return "{root}" + Name(target) + (Below(2) ? "#i" + std::to_string(Below(4)) : "");
        }
        default:
            return Folder() + "notes.txt";
        }
    }
    std::mt19937 random_;
};

// A relative reference written from `from` (a page's URL) to `root`-relative `target`.
std::string FromPageTo(const std::string &pageName, const std::string &target) {
    // Each '/' in the name is one folder to climb. "sub/deeper/page2.html" gives "../../" followed
    // by `target`.
    const std::size_t depth =
        static_cast<std::size_t>(std::count(pageName.begin(), pageName.end(), '/'));
    std::string up;
    for (std::size_t i = 0; i < depth; ++i)
        up += "../";
    return up + target;
}

} // namespace

// The text of a page's body, or of a part of the document, as a browser reads it.
std::string TextOf(const std::string &html) {
    std::string text;
    for (const Piece &piece : Pieces(html))
        if (!piece.tag)
            text += piece.text;
    return text;
}

std::string BodyOf(const std::string &page) {
    const std::size_t body = page.find("<body>");
    // Takes what follows the first literal "<body>", six characters. A page without that exact tag
    // is used whole.
    return body == std::string::npos ? page : page.substr(body + 6);
}

// Markup meant to hurt: whatever a page holds, the merge goes on, the page's text is the text of
// its part, and the next page is whole.
TEST(ReadableHostileTest, EveryPageMergesWithItsTextAndTheNextPageWhole) {
    // Ten thousand distinct attributes, a0 to a9999, for one stress case.
    std::string attributes;
    for (int i = 0; i < 10000; ++i)
        attributes += " a" + std::to_string(i) + "=\"v\"";
    struct Case {
        const char *name;
        std::string page;
        // When empty, the expected text is that of what follows the page's "<body>".
        std::optional<std::string> text; // the part's text, where it is not the page's body's
    };
    // The NUL case passes its length, 34, because the embedded zero bytes would end a plain C
    // string early. Invalid UTF-8 bytes are expected as U+FFFD replacement characters. Nested
    // bodies must keep all four letters, including the "d" after the last </body>. A page that is
    // all comment has no text at all.
    const Case cases[] = {
        {"NUL bytes", std::string("<body>a\0b<p id=\"x\0y\">c\0</p></body>", 34), {}},
        {"invalid UTF-8 where UTF-8 is declared", "<meta charset=utf-8><body>\xff ok \xc3(</body>",
         "\xef\xbf\xbd ok \xef\xbf\xbd("},
        {"10,000 attributes on a tag", "<body><p" + attributes + ">text</p></body>", {}},
        {"< in attribute values", "<body><a title=\"a<b\" href=\"x.html?a<b\">t</a></body>", {}},
        {"</body> in a script", "<body><script>w('</body>')</script>after</body>", {}},
        {"nested and missing bodies", "<body>a<body>b</body>c</body>d", "abcd"},
        {"a page that is all comment", "<!-- <body>not</body> -->", std::string()},
        {"javascript: and file: URLs",
         "<body><a href=\"javascript:f('<x>')\">j</a><a href=\"file:///etc/x\">f</a></body>",
         {}},
        {"dots above the root",
         "<body><a href=\"../../../../../../../../x.html\">up</a></body>",
         {}},
        {"a tag cut by the end", "<body>cut<a href=\"x", "cut"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so no page or document is left over from the one before.
        TempDir dir;
        WriteFile(dir / "page.html", c.page);
        WriteFile(dir / "next.html", "<body>next</body>");
        FakeUi ui;
        ui.chosen = dir / "all.htm";
        MergeOptions options;
        options.readable = true;
        const auto result =
            weavelot::MergeFiles(ui, {dir / "page.html", dir / "next.html"}, ui.clock, options);
        // Whatever the page holds, the merge must still write. The next page's part must be
        // exactly its wrapper around "next".
        EXPECT_EQ(result.status, MergeStatus::Written);
        const std::string document = ReadFile(dir / "all.htm");
        EXPECT_EQ(TextOf(Part(document, 0)), c.text ? *c.text : TextOf(BodyOf(c.page)));
        EXPECT_THAT(Part(document, 1), HasSubstr("<div id=\"w1\">next</div>"));
    }
}

TEST(ReadableHostileTest, NamesWithSignsOfUrlsLinkToEachOther) {
    TempDir dir;
    // Names with characters that have meaning in URLs: percent, hash, apostrophe, space.
    std::vector<std::string> names = {"50%.html", "a#b.html", "it's.html", "sp ace.html"};
#ifndef _WIN32
    // Newline and double quote are left to other platforms because Windows does not allow them in
    // file names.
    names.push_back("new\nline.html");
    names.push_back("\"quoted\".html");
#endif
    std::vector<std::string> pages;
    std::string links = "<body>";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Dropping the last character of the URL for dir/"x" gives the folder's URL ending in '/'.
        // Each name's link is made relative to that folder and escaped for use in an attribute.
        const std::string encoded =
            *weavelot::url::Relative(weavelot::url::FromPath(dir / names[i]),
                                     weavelot::url::FromPath(dir / "x").substr(
                                         0, weavelot::url::FromPath(dir / "x").size() - 1));
        links += "<a href=\"" + EscapeHtml(encoded) + "\">" + std::to_string(i) + "</a>";
    }
    for (const std::string &name : names) {
        // Every page holds the same list of links, which includes a link to itself.
        WriteFile(dir / name, links + "</body>");
        pages.push_back(dir / name);
    }
    FakeUi ui;
    ui.chosen = dir / "all.htm";
    MergeOptions options;
    options.readable = true;
    ASSERT_EQ(weavelot::MergeFiles(ui, pages, ui.clock, options).status, MergeStatus::Written);
    const std::string part = Part(ReadFile(dir / "all.htm"), 0);
    // Part 0 must turn link i into the anchor of page i, "#w0" for its own, whatever characters
    // the name holds.
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_THAT(part, HasSubstr("<a href=\"#w" + std::to_string(i) + "\">")) << names[i];
}

// Each page's part, with its rewritten URLs and ids mapped back, is the page: the same text and
// elements, every id the page's own with the page's number, and every URL leading where it led
// from the page.
TEST(ReadablePropertyTest, EachPartMappedBackIsItsPage) {
    // Forty seeds, each merging 2 to 5 pages spread over three folder depths.
    for (unsigned seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir dir;
        Pages generator(seed);
        const std::size_t count = 2 + seed % 4;
        std::vector<std::string> paths, sources;
        for (std::size_t i = 0; i < count; ++i) {
            std::string html = generator.Page(count);
            for (std::size_t at; (at = html.find("{root}")) != std::string::npos;)
                html.replace(at, 6, FromPageTo(generator.Name(i), ""));
            fs::create_directories(fs::u8path(dir / generator.Name(i)).parent_path());
            WriteFile(dir / generator.Name(i), html);
            paths.push_back(dir / generator.Name(i));
            sources.push_back(html);
        }
        // The document goes into out/, a folder no page is in, so every relative URL has to change
        // to still lead anywhere.
        fs::create_directories(fs::u8path(dir / "out"));
        const std::string output = dir / "out/all.htm";
        FakeUi ui;
        ui.chosen = output;
        MergeOptions options;
        options.readable = true;
        ASSERT_EQ(weavelot::MergeFiles(ui, paths, ui.clock, options).status, MergeStatus::Written);
        const std::string document = ReadFile(output);
        // Rewritten URLs are resolved against the document's URL, the originals against their
        // page's.
        const std::string documentUrl = weavelot::url::FromPath(output);

        for (std::size_t n = 0; n < count; ++n) {
            SCOPED_TRACE("page " + std::to_string(n));
            const std::string pageUrl = weavelot::url::FromPath(paths[n]);
            std::vector<Piece> alone = Pieces(sources[n]);
            // What the page's body holds.
            const auto body = std::find_if(alone.begin(), alone.end(), [](const Piece &p) {
                return p.tag && !p.end && p.text == "body";
            });
            ASSERT_NE(body, alone.end());
            // Only the body's content is compared: everything up to and including <body> goes,
            // then the closing body and html tags.
            alone.erase(alone.begin(), body + 1);
            alone.erase(std::remove_if(alone.begin(), alone.end(),
                                       [](const Piece &p) {
                                           return p.tag && (p.text == "body" || p.text == "html");
                                       }),
                        alone.end());
            // The part is unwrapped to match: the opening wrapper div goes, then trailing text
            // pieces (the divider's line breaks), then the wrapper's closing div. What is left
            // must match the page piece by piece.
            std::vector<Piece> part = Pieces(Part(document, n));
            ASSERT_GE(part.size(), 2u);
            EXPECT_EQ(part.front().text, "div");
            part.erase(part.begin());
            while (!part.empty() && !part.back().tag)
                part.pop_back(); // the separator's line breaks
            ASSERT_FALSE(part.empty());
            EXPECT_EQ(part.back().text, "div");
            part.pop_back();
            ASSERT_EQ(part.size(), alone.size());
            const std::string w = "w" + std::to_string(n) + "-";
            // Counts each id's uses so far. The third element with id i2 on page 0 must read
            // "w0-i2-3", the first "w0-i2".
            std::map<std::string, int> ids; // how often each id has come so far
            for (std::size_t i = 0; i < alone.size(); ++i) {
                const Piece &was = alone[i], &is = part[i];
                ASSERT_EQ(is.tag, was.tag);
                ASSERT_EQ(is.text, was.text);
                ASSERT_EQ(is.attributes.size(), was.attributes.size());
                for (std::size_t k = 0; k < was.attributes.size(); ++k) {
                    const auto &[name, value] = was.attributes[k];
                    const std::string &now = is.attributes[k].second;
                    ASSERT_EQ(is.attributes[k].first, name);
                    if (name == "id") {
                        // A later element of an id the page gave before gets a number.
                        const int times = ++ids[value];
                        EXPECT_EQ(now, w + value + (times > 1 ? "-" + std::to_string(times) : ""));
                    } else if (name == "for") {
                        EXPECT_EQ(now, w + value);
                    } else if (name == "href" && value[0] == '#') {
                        EXPECT_EQ(now, "#" + w + value.substr(1));
                    } else if (name == "href" || name == "src") {
                        // The link is resolved from the page, then split into file and fragment.
                        // If the file is one of the merged pages, the link must be that page's
                        // wrapper or prefixed id. Otherwise the new URL, resolved from the
                        // document, must reach the same target.
                        const auto meant = weavelot::url::Resolve(value, pageUrl);
                        ASSERT_TRUE(meant);
                        const auto [file, fragment] = weavelot::url::SplitFragment(*meant);
                        const auto target =
                            std::find_if(paths.begin(), paths.end(), [&](const std::string &p) {
                                return weavelot::url::FromPath(p) == file;
                            });
                        if (target == paths.end()) {
                            // For a file that is not merged, only the resolved target is compared,
                            // so a relative or absolute form both pass.
                            EXPECT_EQ(weavelot::url::Resolve(now, documentUrl), meant)
                                << value << " became " << now;
                        } else {
                            const std::string t = std::to_string(target - paths.begin());
                            EXPECT_EQ(now, fragment ? "#w" + t + "-" + *fragment : "#w" + t);
                        }
                    } else {
                        // Any other attribute must come through unchanged.
                        EXPECT_EQ(now, value);
                    }
                }
            }
        }
    }
}
