// Tokenizes each input whole and in odd pieces, with the default window and a small one, and
// stops where the bytes handed on are not the input or the tokens differ with the cuts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html.h"

namespace {

namespace html = weavelot::html;

// Record stands in for the tokenizer's handler and turns every call into one line of `tokens`, so
// that feeding the same input in different pieces can be compared as strings. Each call also goes
// through Hand, which checks the bytes against the input.
class Record : public html::Handler {
public:
    explicit Record(std::string_view input, std::size_t window) : input_(input), window_(window) {}

    std::string tokens; // text joined, so that where it was cut does not show
    // How many input bytes the handler has been handed so far. Tokenize compares it with the bytes
    // fed, to bound what the tokenizer holds, and at the end with the input's size.
    std::size_t handed = 0;

    void Text(std::string_view bytes) override {
        // Text that directly follows text joins the same "T" line. So "ab" fed as "a" then "b"
        // records "\nTab" either way.
        const bool joined = inText_;
        // Text is not held, so it is not held to the window.
        Hand(bytes, false);
        if (!joined)
            tokens += "\nT";
        inText_ = true;
        tokens += bytes;
    }
    void TagSeen(const html::Tag &tag) override {
        Hand(tag.raw, true);
        tokens += "\n" + std::string(tag.end ? "</" : "<") + tag.name;
        for (const html::Attribute &a : tag.attributes) {
            // The attribute offsets index tag.raw, so each range must lie within it before the
            // substr below takes it.
            if (a.nameEnd < a.nameBegin || a.nameEnd > tag.raw.size() ||
                a.valueEnd < a.valueBegin || a.valueEnd > tag.raw.size())
                Fail("an attribute outside its tag");
            tokens += " " + a.name + (a.duplicate ? "!" : "") + "=" + a.value;
            // The result is dropped. The call only runs the reference decoder on the raw value
            // bytes.
            html::DecodeReferences(tag.raw.substr(a.valueBegin, a.valueEnd - a.valueBegin), true);
        }
        tokens += tag.selfClosing ? "/>" : ">";
    }
    void Markup(html::Open kind, std::string_view bytes, bool last) override {
        Hand(bytes, true);
        // Only a whole piece is parsed: one that is last and shorter than the window. A piece that
        // filled the window may have been cut short.
        if (last && bytes.size() < window_) {
            if (kind == html::Open::Doctype)
                html::ParseDoctype(bytes);
            else if (kind == html::Open::Comment)
                html::CommentData(bytes);
        }
        // Only the kind, the size and whether the piece was last are recorded, since Hand has
        // already checked the bytes.
        tokens += "\nM" + std::to_string(static_cast<int>(kind)) + " " +
                  std::to_string(bytes.size()) + (last ? "." : "");
    }
    void LongTag(bool end, const std::string &name, std::string_view bytes, bool last) override {
        Hand(bytes, true);
        tokens += "\nL" + std::string(end ? "/" : "") + name + " " + std::to_string(bytes.size()) +
                  (last ? "." : "");
    }

    static void Fail(const char *what) {
        std::fprintf(stderr, "html tokenizer: %s\n", what);
        std::abort();
    }

private:
    // held marks pieces the tokenizer buffers, which must fit in the window. Any handed piece ends
    // a text run, so the next text starts a new "T" line. Because substr stops at the input's end,
    // bytes that run past it also fail.
    void Hand(std::string_view bytes, bool held) {
        inText_ = false;
        if (input_.substr(handed, bytes.size()) != bytes)
            Fail("handed on bytes that are not the input's next");
        if (held && bytes.size() > window_)
            Fail("handed on a piece larger than the window");
        handed += bytes.size();
    }

    std::string_view input_;
    std::size_t window_;
    bool inText_ = false;
};

// Feeds the input in pieces whose sizes run through `cuts` (0: whole), and checks that it all came
// back.
std::string Tokenize(std::string_view input, std::size_t window, bool follow,
                     std::string_view cuts) {
    Record record(input, window);
    html::Tokenizer tokenizer(record, window, follow);
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size(); ++i) {
        // Piece sizes cycle through `cuts`, each byte giving 1 to 23. For example, 'A' (65) gives
        // 1 + 65 % 23 = 20.
        const std::size_t piece = cuts.empty()
                                      ? input.size()
                                      : 1 + static_cast<unsigned char>(cuts[i % cuts.size()]) % 23;
        tokenizer.Feed(input.substr(at, piece));
        // The min keeps `at` from passing the input's end when the last piece is shorter than
        // planned.
        at += std::min(piece, input.size() - at);
        // at - handed is what the tokenizer holds but has not handed on.
        if (at - record.handed > window)
            Record::Fail("held more than the window");
    }
    // The open state and raw-text element after Finish go into the result too, so they must also
    // match across cuts.
    const html::Open open = tokenizer.Finish();
    if (record.handed != input.size())
        Record::Fail("did not hand on every byte");
    return record.tokens + "\nopen " + std::to_string(static_cast<int>(open)) + " " +
           tokenizer.RawTextElement();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    // The first bytes choose the cuts, so that the fuzzer can steer them.
    const std::string_view cuts = input.substr(0, std::min<std::size_t>(input.size(), 8));
    for (const bool follow : {true, false}) {
        for (const std::size_t window :
             {html::Tokenizer::kWindow, std::size_t{16}, std::size_t{61}}) {
            // The whole input fed at once is the reference. A single zero byte as cuts feeds one
            // byte at a time (1 + 0 % 23 = 1).
            const std::string whole = Tokenize(input, window, follow, {});
            if (Tokenize(input, window, follow, cuts) != whole ||
                Tokenize(input, window, follow, std::string_view("\0", 1)) != whole)
                Record::Fail("the tokens depend on how the input was cut");
        }
    }
    return 0;
}
