// Writes a corpus of HTML pages for the benchmark: headings, wrapped paragraphs with inline
// markup, lists, tables, comments and scripts, some pages with CR LF line ends and some in
// capitals, the same bytes for the same arguments on every run.
//
//   make-corpus DIR PAGES PAGE_BYTES
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// Every sentence, heading and paragraph draws its words from this pool, so pages also carry
// numbers, entities and tokens with punctuation.
const char *const kWords[] = {
    "the",      "of",     "and",      "to",        "in",        "a",        "is",      "that",
    "for",      "it",     "as",       "was",       "with",      "be",       "by",      "on",
    "not",      "he",     "this",     "are",       "or",        "his",      "from",    "at",
    "which",    "but",    "have",     "an",        "had",       "they",     "you",     "were",
    "their",    "one",    "all",      "we",        "can",       "her",      "has",     "there",
    "been",     "if",     "more",     "when",      "will",      "would",    "who",     "so",
    "merge",    "page",   "document", "browser",   "weaving",   "loom",     "thread",  "pattern",
    "colour",   "window", "between",  "without",   "important", "together", "several", "history",
    "question", "answer", "example",  "following", "different", "however",  "through", "number",
    "2026",     "3.5",    "&amp;",    "&nbsp;",    "(see",      "below)",   "e.g.",    "etc.",
};
// The count comes from the array itself, so a word added to the pool needs no other change.
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Builds one page in page_ from the caller's generator, so each page continues one shared random
// sequence; that shared sequence is why equal arguments give equal bytes.
class PageWriter {
public:
    PageWriter(std::mt19937_64 &random, bool crlf, bool capitals)
        : random_(random), newline_(crlf ? "\r\n" : "\n"), capitals_(capitals) {}

    // Each block is added, then cut back if page plus footer would pass target: with the page at
    // 900 bytes, a block bringing it to 1030, a 16-byte footer and a target of 1024, 1046 exceeds
    // 1024, so it returns to 900 and ends at 916. The head is always written, so a small target
    // still yields a page larger than target.
    std::string Page(std::size_t target, std::size_t number) {
        const std::string title = Sentence(3 + Below(5));
        Line("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">");
        Line(Tag("html"));
        Line(Tag("head"));
        Line("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">");
        Line(Tag("title") + title + Tag("/title"));
        Line("<link rel=\"stylesheet\" href=\"style.css\">");
        Line(Tag("script") +
             " function show(id) { document.getElementById(id).style.display = "
             "\"block\"; } " +
             Tag("/script"));
        Line(Tag("/head"));
        Line(Tag("body", " bgcolor=\"#ffffff\" text=\"#000000\""));
        Line(Tag("h1") + title + Tag("/h1"));
        const std::string footer = Tag("/body") + newline_ + Tag("/html") + newline_;
        // Blocks while they fit, so that the page comes close to its size without passing it.
        for (;;) {
            const std::size_t size = page_.size();
            Block(number);
            if (page_.size() + footer.size() > target) {
                page_.resize(size);
                break;
            }
        }
        page_ += footer;
        // Moving page_ out leaves the writer without its page, so main makes a fresh writer for
        // every page.
        return std::move(page_);
    }

private:
    // n must be above zero; every caller passes at least 1.
    std::size_t Below(std::size_t n) { return random_() % n; }

    // Only the name is put in capitals; attributes keep their case, and the slash of a closing
    // name passes through toupper unchanged.
    std::string Tag(std::string name, const std::string &attributes = {}) {
        if (capitals_)
            for (char &c : name)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return "<" + name + attributes + ">";
    }

    void Line(const std::string &text) { page_ += text + newline_; }

    std::string Sentence(std::size_t words) {
        std::string text;
        for (std::size_t i = 0; i < words; ++i) {
            if (i)
                text += ' ';
            text += kWords[Below(kWordCount)];
        }
        return text;
    }

    // Text with inline markup, wrapped near 72 columns.
    void Paragraph(std::size_t words, std::size_t number) {
        std::string line;
        for (std::size_t i = 0; i < words; ++i) {
            std::string word = kWords[Below(kWordCount)];
            switch (Below(40)) {
            case 0:
                // Link targets run from page 0 to this page's own number, so page 0 only links to
                // itself.
                word = "<a href=\"page" + std::to_string(Below(number + 1)) + ".htm\">" + word +
                       " " + kWords[Below(kWordCount)] + "</a>";
                break;
            case 1:
                word = Tag("b") + word + Tag("/b");
                break;
            case 2:
                word = Tag("i") + word + Tag("/i");
                break;
            default:
                break;
            }
            // The width counts markup too, and a single word longer than 72 still goes on a line
            // of its own, because an empty line is never flushed first.
            if (!line.empty() && line.size() + word.size() > 72) {
                Line(line);
                line.clear();
            }
            line += line.empty() ? word : " " + word;
        }
        // The last, unfilled line; callers ask for at least 20 words, so it is never empty.
        Line(line);
    }

    void Block(std::size_t number) {
        // Headings, lists, tables and comments each come one time in ten, paragraphs six times in
        // ten.
        switch (Below(10)) {
        case 0:
            Line(Tag("h2") + Sentence(2 + Below(6)) + Tag("/h2"));
            break;
        case 1:
            Line(Tag("ul"));
            // Two to six items.
            for (std::size_t i = 2 + Below(5); i > 0; --i)
                Line("  " + Tag("li") + Sentence(3 + Below(8)) + Tag("/li"));
            Line(Tag("/ul"));
            break;
        case 2:
            Line(Tag("table", " border=\"1\" cellpadding=\"2\""));
            // Two to five rows, each a short phrase and a number below 100000.
            for (std::size_t i = 2 + Below(4); i > 0; --i)
                Line(Tag("tr") + Tag("td") + Sentence(1 + Below(3)) + Tag("/td") + Tag("td") +
                     std::to_string(Below(100000)) + Tag("/td") + Tag("/tr"));
            Line(Tag("/table"));
            break;
        case 3:
            Line("<!-- " + Sentence(4 + Below(8)) + " -->");
            break;
        default:
            Line(Tag("p"));
            Paragraph(20 + Below(120), number);
            Line(Tag("/p"));
            break;
        }
    }

    std::mt19937_64 &random_;
    std::string newline_;
    bool capitals_;
    std::string page_;
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make-corpus DIR PAGES PAGE_BYTES\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Text that is not a number reads as 0: no pages, or pages with only the head and footer.
    const std::size_t pages = std::strtoul(argv[2], nullptr, 10);
    const std::size_t bytes = std::strtoul(argv[3], nullptr, 10);
    // A fixed seed, so every run draws the same sequence.
    std::mt19937_64 random(0x5745415645);
    for (std::size_t i = 0; i < pages; ++i) {
        // A third of the pages have CR LF line ends, one in eight has its tags in capitals.
        PageWriter writer(random, i % 3 == 1, i % 8 == 5);
        const std::string page = writer.Page(bytes, i);
        char name[32];
        // The leading slash joins the name to DIR; the index is padded to five digits and simply
        // widens past 99999, which 32 bytes still hold.
        std::snprintf(name, sizeof name, "/page-%05zu.htm", i);
        std::FILE *file = std::fopen((dir + name).c_str(), "wb");
        // A short write or a failing close counts as failure too; the first failure ends the run,
        // and pages already written stay.
        if (!file || std::fwrite(page.data(), 1, page.size(), file) != page.size() ||
            std::fclose(file) != 0) {
            std::perror((dir + name).c_str());
            return 1;
        }
    }
    return 0;
}
