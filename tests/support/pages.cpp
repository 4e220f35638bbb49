/*
 * Holds the hand-worked pages and the body each must give, used for both the model and the
 * engine's copy. Each expected body follows the copy's rules: the opening tag becomes one space,
 * LF becomes CR LF, CR and everything after a Ctrl-Z are dropped, and the closing tag is taken
 * back. AllByteValues and Repeat build the long inputs, and SameBytes reports where a copy parts
 * from the expected bytes.
 */
#include "pages.h"

#include <algorithm>

#include "textfile.h"

using namespace std::string_literals;

namespace weavelot::test {

namespace {

std::string AllByteValues(const char *newline) {
    std::string bytes;
    // Takes bytes 1 to 255 without CR and Ctrl-Z, with LF spelled by newline: 253 bytes with "\n",
    // 254 with "\r\n".
    for (int b = 1; b < 256; ++b) {
        if (b == '\r' || b == 0x1a)
            continue; // text-mode reading takes these out
        if (b == '\n')
            bytes += newline;
        else
            bytes += static_cast<char>(b);
    }
    return bytes;
}

std::string Repeat(const std::string &text, std::size_t times) {
    std::string result;
    // Reserved up front, since ManyLines builds 500000 bytes.
    result.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

} // namespace

std::vector<PageCase> HandWorkedPages() {
    const std::string longText(300000, 'x');
    const std::string longRun(200000, 'a');
    // Puts the "</body" that is taken back across the end of the engine's write buffer.
    const std::string acrossBuffer(TextWriter::kBufferSize - 4, 'w');
    // Each body is worked as CopyBody goes. In SecondOpeningTagWhileCopying, "<bod" is written
    // before run reads "<body", the 'y' becomes a space, " id=2>" is skipped and "</body>" is
    // taken back, giving " a<bod b". In MixedCaseClosingNeverCloses, "</Body>" matches neither
    // spelling, so it is copied and the copy runs to the page's end.
    return {
        {"WellFormedPage",
         "<html><head><title>T</title></head>\n<body class=\"main\">\nOne line of text.\n"
         "</body>\n</html>\n",
         " \r\nOne line of text.\r\n"},
        {"EmptyPage", "", ""},
        {"NoBodyTag", "<html><p>text</p></html>\n", ""},
        {"UpperCaseTags", "<HTML><BODY>Caps</BODY></HTML>", " Caps"},
        {"CasesDifferBetweenTags", "<BODY>a</body>b", " a"},
        {"CasesDifferBetweenTagsTheOtherWay", "<body>a</BODY>b", " a"},
        {"MixedCaseOpeningNeverOpens", "<Body>a</body><bOdY>b</BODY>", ""},
        {"MixedCaseClosingNeverCloses", "<body>a</Body>b\n", " a</Body>b\r\n"},
        {"ClosingTagWithASpace", "<body>a</body >b", " a</body >b"},
        {"ClosingTagBeforeOpeningChangesNothing", "</body>x<body>y</body>", " y"},
        {"ClosingTagRightBeforeOpening", "</body><body>a</body>", " a"},
        {"OpeningTagWithoutItsEnd", "<body onload=\"f()\"\ntext", " "},
        {"OpeningTagAtTheVeryEnd", "<p><body", " "},
        {"OpeningTextFollowedByMoreLetters", "<bodyguard>x</body>", " x"},
        {"MissingEndOfOpeningTagSwallowsTheClosingTag", "<body class=x\nabc</body>def", " def"},
        {"SecondOpeningTagWhileCopying", "<body>a<body id=2>b</body>", " a<bod b"},
        {"SecondOpeningTagInCapitals", "<body>a<BODY>b</body>", " a<BOD b"},
        {"OpeningTagInsideAComment", "<!-- <body> -->x<body>y</body>", "  -->x<bod y"},
        {"ClosingTagInsideAScript", "<body><script>s = \"</body>\";</script>more</body>",
         " <script>s = \""},
        {"ZeroByteInsideOpeningTag", "<BO\0DY>a</BODY>"s, " a"},
        {"ZeroBytesInsideOpeningTag", "<BO\0\0\0DY>a</BODY>"s, " a"},
        {"ZeroByteInTheBodyIsWritten", "<body>a\0b</body>"s, " a\0b"s},
        {"ZeroByteInsideClosingTagLeavesItsLessThan", "<body>a</bo\0dy>b"s, " a<"},
        // The zero leaves "<body" as the last text seen, so the tag opens again and its end is
        // looked for once more.
        {"ZeroByteRightAfterOpeningTagOpensAgain", "<body>\0a</body>b"s, "  b"},
        {"ZeroByteRightAfterOpeningTagSkipsToTheNextEnd", "<body>\0x>y</body>"s, "  y"},
        {"CrDropped", "<body>\r\na\rb\r\n</body>", " \r\nab\r\n"},
        {"CrsInARowDroppedBeforeABareLf", "<body>\r\na\r\rb\n</body>", " \r\nab\r\n"},
        {"CrInsideTags", "<bo\rdy>a</bo\rdy>", " a"},
        {"LfInsideTagBreaksIt", "<bo\ndy>a</body>", ""},
        {"CtrlZEndsThePage", "<body>a\x1a</body>b", " a"},
        {"NothingAfterCtrlZIsRead", "<body>a\x1a<body>b</body>", " a"},
        {"CtrlZInsideOpeningTag", "<body \x1a>a", " "},
        {"CtrlZBeforeTheBody", "\x1a<body>a</body>", ""},
        {"EveryOtherByteValuePasses", "<body>" + AllByteValues("\n") + "</body>",
         " " + AllByteValues("\r\n")},
        {"BodyWithoutClosingTagRunsToTheEnd", "<body>" + AllByteValues("\n"),
         " " + AllByteValues("\r\n")},
        {"SeveralBodies", "<body>one</body>between<body>two</body>after", " one two"},
        {"ShortBodyAfterLongerOne", "<body>long text</body><body>x</body>", " long text x"},
        {"EmptyBodyAfterAnother", "<body>ab</body><body></body>", " ab "},
        {"LongBody", "<body>" + longText + "</body>", " " + longText},
        {"LongRunBeforeFirstTag", longText + "<body>z</body>", " z"},
        {"LongRunWhileCopying", "<body><" + longRun + "</body>", " <" + longRun},
        {"LongRunThatLooksLikeATag", "<body>x<" + longRun + "body>y</body>",
         " x<" + longRun + "body>y"},
        {"ClosingTagAcrossTheWriterBuffer", "<body>" + acrossBuffer + "</body>",
         " " + acrossBuffer},
        {"ManyLines", "<body>" + Repeat("line\n", 100000) + "</body>",
         " " + Repeat("line\r\n", 100000)},
    };
}

// gtest prints a case by its name alone, so a failing case does not dump a page of hundreds of
// thousands of bytes.
void PrintTo(const PageCase &c, std::ostream *os) {
    *os << c.name;
}

testing::AssertionResult SameBytes(const std::string &got, const std::string &expected) {
    // from is where the two first differ, or the shorter size. got "ab" against "abc" gives 2,
    // which equals got.size(), but the sizes differ, so it fails and shows "" where "c" was
    // expected.
    const std::size_t from = static_cast<std::size_t>(
        std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first -
        got.begin());
    if (from == got.size() && got.size() == expected.size())
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << got.size() << " bytes, not " << expected.size() << "; from byte " << from << " on, "
           << testing::PrintToString(got.substr(from, 40)) << " where "
           << testing::PrintToString(expected.substr(from, 40)) << " was expected";
}

} // namespace weavelot::test
