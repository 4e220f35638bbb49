// weavelot-html-tokens [--alone] FILE...: prints the tokens the HTML tokenizer finds in each FILE
// as JSON lines, as a browser reads them (html5lib's token forms, characters joined), each file's
// ending with ["EndOfFile"], for html_differential.py to hold against html5lib. With --alone the
// tokenizer does not follow the elements read as text. Bytes from 0x80 up are printed as \u0080 to
// \u00ff, so that the reader decodes the UTF-8 itself, invalid sequences included.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "html.h"

namespace html = weavelot::html;

namespace {

std::string Json(std::string_view s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Optional(const std::optional<std::string> &s) {
    return s ? Json(*s) : "null";
}

// CR LF and CR as LF, NUL as U+FFFD unless in data, where a browser keeps it.
std::string Normalise(std::string_view bytes, bool keepNul) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            if (i + 1 == bytes.size() || bytes[i + 1] != '\n')
                out += '\n';
        } else if (bytes[i] == '\0' && !keepNul) {
            out += "\xEF\xBF\xBD";
        } else {
            out += bytes[i];
        }
    }
    return out;
}

class Printer : public html::Handler {
public:
    explicit Printer(bool follow) : follow_(follow) {}

    void Text(std::string_view bytes) override { raw_.append(bytes); }
    void TagSeen(const html::Tag &tag) override {
        if (tag.end) {
            Print("[\"EndTag\"," + Json(tag.name) + "]");
        } else {
            std::string attributes;
            for (const html::Attribute &a : tag.attributes)
                if (!a.duplicate)
                    attributes += (attributes.empty() ? "[" : ",[") + Json(a.name) + "," +
                                  Json(a.value) + "]";
            Print("[\"StartTag\"," + Json(tag.name) + ",[" + attributes + "]," +
                  (tag.selfClosing ? "true" : "false") + "]");
        }
        Switch(tag.end, tag.name);
    }
    void Markup(html::Open kind, std::string_view bytes, bool last) override {
        Decode();
        markup_.append(bytes);
        if (!last)
            return;
        if (kind == html::Open::Comment) {
            Print("[\"Comment\"," + Json(html::CommentData(markup_)) + "]");
        } else if (kind == html::Open::Doctype) {
            const html::Doctype d = html::ParseDoctype(markup_);
            Print("[\"DOCTYPE\"," + Optional(d.name) + "," + Optional(d.publicId) + "," +
                  Optional(d.systemId) + "," + (d.forceQuirks ? "false" : "true") + "]");
        }
        markup_.clear();
    }
    void LongTag(bool end, const std::string &name, std::string_view, bool last) override {
        // Its contents are not read; it says so, and where the input ended in a tag, which a
        // browser drops, it says nothing.
        if (last && !ending_)
            Print("[\"LongTag\"," + std::string(end ? "true" : "false") + "," + Json(name) + "]");
        if (last)
            Switch(end, name);
    }
    void End() { ending_ = true; }
    void Done() { Print({}); }

private:
    enum class Kind { Data, Rcdata, Raw };

    void Switch(bool end, const std::string &name) {
        if (!follow_ || end) {
            kind_ = Kind::Data;
            return;
        }
        if (name == "title" || name == "textarea")
            kind_ = Kind::Rcdata;
        else if (name == "script" || name == "style" || name == "xmp" || name == "iframe" ||
                 name == "noembed" || name == "noframes" || name == "noscript" ||
                 name == "plaintext")
            kind_ = Kind::Raw;
    }
    void Decode() {
        if (raw_.empty())
            return;
        const std::string text = Normalise(raw_, kind_ == Kind::Data);
        characters_ += kind_ == Kind::Raw ? text : html::DecodeReferences(text, false);
        raw_.clear();
    }
    void Print(const std::string &token) {
        Decode();
        if (!characters_.empty())
            std::cout << "[\"Character\"," << Json(characters_) << "]\n";
        characters_.clear();
        if (!token.empty())
            std::cout << token << "\n";
    }

    bool follow_;
    bool ending_ = false;
    Kind kind_ = Kind::Data;
    std::string raw_, markup_, characters_;
};

} // namespace

int main(int argc, char **argv) {
    const bool follow = argc < 2 || std::string_view(argv[1]) != "--alone";
    if (argc < (follow ? 2 : 3)) {
        std::cerr << "usage: weavelot-html-tokens [--alone] FILE...\n";
        return 2;
    }
    for (int i = follow ? 1 : 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << "weavelot-html-tokens: cannot read " << argv[i] << "\n";
            return 1;
        }
        const std::string input{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        Printer printer(follow);
        html::Tokenizer tokenizer(printer, html::Tokenizer::kWindow, follow);
        // In pieces, as the merge reads a page.
        for (std::size_t at = 0; at < input.size(); at += 4096)
            tokenizer.Feed(std::string_view(input).substr(at, 4096));
        printer.End();
        tokenizer.Finish();
        printer.Done();
        std::cout << "[\"EndOfFile\"]\n";
    }
    return std::cout.good() ? 0 : 1;
}
