#include "readable.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "body.h"
#include "css.h"
#include "encoding.h"
#include "html.h"
#include "url.h"

namespace weavelot {

namespace {

namespace fs = std::filesystem;

// Windows' file names do not tell case apart, so neither do links to them there.
std::string Key(std::string url) {
    if (url::kWindowsPaths)
        std::transform(url.begin(), url.end(), url.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return url;
}

std::string AbsolutePath(const std::string &path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::u8path(path), error);
    return error ? path : absolute.lexically_normal().u8string();
}

// The URL of the folder a file's URL lies in, with its "/".
std::string FolderOf(const std::string &url) {
    return url.substr(0, url.rfind('/') + 1);
}

// The deepest folder URL that two folder URLs share, at a "/".
std::string Shared(const std::string &a, const std::string &b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return a.substr(0, a.rfind('/', n == 0 ? 0 : n - 1) + 1);
}

bool Within(const std::string &url, const std::string &folder) {
    if (!url::kWindowsPaths)
        return url.compare(0, folder.size(), folder) == 0;
    return Key(url.substr(0, folder.size())) == Key(folder);
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// What the copy needs to know of an element.
enum Trait : unsigned {
    kVoid = 1,          // it has no end tag
    kEndsParagraph = 2, // its start tag ends an open paragraph
    kOfHead = 4,        // it may stand in a page's head: anything else begins the body
    kHeadText = 8,      // in the head, its text is its own (not the body's beginning)
    kFolded = 16,       // a browser folds it into the document's own (html, head, body)
};

unsigned Traits(const std::string &name) {
    static const std::unordered_map<std::string, unsigned> traits = [] {
        std::unordered_map<std::string, unsigned> t;
        for (const char *n :
             {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
              "input", "keygen", "link", "meta", "param", "source", "track", "wbr"})
            t[n] |= kVoid;
        for (const char *n :
             {"address", "article",   "aside",  "blockquote", "center",     "details", "dialog",
              "dir",     "div",       "dl",     "fieldset",   "figcaption", "figure",  "footer",
              "form",    "h1",        "h2",     "h3",         "h4",         "h5",      "h6",
              "header",  "hgroup",    "hr",     "main",       "menu",       "nav",     "ol",
              "p",       "plaintext", "pre",    "search",     "section",    "summary", "table",
              "ul",      "xmp",       "listing"})
            t[n] |= kEndsParagraph;
        for (const char *n : {"html", "head", "title", "meta", "link", "style", "script", "base",
                              "noscript", "template", "basefont", "bgsound"})
            t[n] |= kOfHead;
        for (const char *n : {"title", "style", "script", "noscript", "template"})
            t[n] |= kHeadText;
        for (const char *n : {"html", "head", "body"})
            t[n] |= kFolded;
        return t;
    }();
    const auto found = traits.find(name);
    return found == traits.end() ? 0 : found->second;
}

// What an attribute's value is, for the copy.
enum class Value {
    Other,
    Id,     // defines an id
    Name,   // defines a name where it is a fragment's target (a, map)
    Url,    // a URL
    Srcset, // URLs with their descriptors
    IdRef,  // one id (for, list, form)
    IdList, // ids, space-separated
    Style,  // declarations that may hold url()
    Paint,  // SVG paint that may be url(#x)
};

Value ValueOf(const std::string &element, const std::string &attribute) {
    static const std::unordered_map<std::string, Value> values = [] {
        std::unordered_map<std::string, Value> v;
        for (const char *n :
             {"href", "src", "poster", "background", "data", "action", "formaction", "cite",
              "longdesc", "xlink:href", "codebase", "dynsrc", "lowsrc", "usemap"})
            v[n] = Value::Url;
        for (const char *n : {"headers", "aria-labelledby", "aria-describedby", "aria-controls",
                              "aria-owns", "aria-flowto", "aria-details", "aria-errormessage",
                              "aria-activedescendant", "itemref"})
            v[n] = Value::IdList;
        for (const char *n : {"fill", "stroke", "clip-path", "mask", "filter", "marker-start",
                              "marker-mid", "marker-end", "marker"})
            v[n] = Value::Paint;
        for (const char *n : {"list", "form", "for"})
            v[n] = Value::IdRef;
        v["id"] = Value::Id;
        v["name"] = Value::Name;
        v["srcset"] = Value::Srcset;
        v["style"] = Value::Style;
        return v;
    }();
    const auto found = values.find(attribute);
    if (found == values.end())
        return Value::Other;
    if (found->second == Value::Name && element != "a" && element != "map")
        return Value::Other;
    if (found->second == Value::IdRef && attribute == "for" && element == "script")
        return Value::Other;
    return found->second;
}

// The readable copy of one page, as the tokenizer hands it on.
class ReadablePage : public html::Handler {
public:
    ReadablePage(const ReadableMerge &merge, std::size_t index, TextWriter &out)
        : merge_(merge), index_(index), out_(out), base_(merge.PageUrl(index)) {}

    void Text(std::string_view bytes) override {
        if (!inBody_) {
            if (!headText_.empty() || std::all_of(bytes.begin(), bytes.end(), IsSpace))
                return;
            BeginBody();
        }
        if (inStyle_) {
            style_.append(bytes.data(), bytes.size());
            if (style_.size() > html::Tokenizer::kWindow) {
                Write(style_); // too long to rewrite: as it stands
                style_.clear();
                inStyle_ = false;
            }
            return;
        }
        Write(bytes);
    }

    void TagSeen(const html::Tag &tag) override {
        if (!inBody_) {
            if (tag.end) {
                if (tag.name == headText_)
                    headText_.clear();
                return;
            }
            if (tag.name == "body") {
                BeginBody();
                return;
            }
            const unsigned traits = Traits(tag.name);
            if (traits & kOfHead) {
                if (tag.name == "base")
                    TakeBase(tag);
                if (traits & kHeadText)
                    headText_ = tag.name;
                return;
            }
            BeginBody();
        }
        const unsigned traits = Traits(tag.name);
        if (traits & kFolded)
            return;
        if (tag.name == "base") {
            // Its URLs are resolved; in the document it would move every later page's.
            if (!tag.end)
                TakeBase(tag);
            return;
        }
        if (tag.end)
            EndElement(tag);
        else
            StartElement(tag, traits);
    }

    void Markup(html::Open kind, std::string_view bytes, bool) override {
        if (inBody_ && kind == html::Open::Comment)
            Write(bytes);
    }

    void LongTag(bool end, const std::string &name, std::string_view bytes, bool last) override {
        if (!inBody_) {
            if (end || name.empty() || (Traits(name) & kOfHead))
                return;
            if (name == "body") {
                if (last)
                    BeginBody();
                return;
            }
            BeginBody();
        }
        if (finishing_ && !longTag_ && last)
            return; // a tag that the page's end cut off: a browser drops it
        longTag_ = !last;
        for (char c : bytes) {
            if (quote_ ? c == quote_ : c == '"' || c == '\'')
                quote_ = quote_ ? 0 : c;
        }
        Write(bytes);
        if (last) {
            quote_ = 0;
            if (!end && !name.empty() && !(Traits(name) & kVoid))
                open_.push_back(name);
        }
    }

    // Closes what the page left open: a tag, a comment, a raw-text element, and every element.
    void Finish(html::Tokenizer &tokenizer) {
        finishing_ = true;
        const html::Open open = tokenizer.Finish();
        if (!inBody_)
            return;
        if (longTag_)
            Write(std::string(quote_ ? 1 : 0, quote_) + ">");
        switch (open) {
        case html::Open::Comment:
            Write("-->");
            break;
        case html::Open::RawText:
            if (inStyle_)
                FlushStyle();
            // A script may be inside "<!--" there, or inside a "<script>" within that, where its
            // end tag alone does not end it: "-->" leaves both.
            if (tokenizer.RawTextElement() == "script")
                Write("-->");
            Write("</" + tokenizer.RawTextElement() + ">");
            if (!open_.empty() && open_.back() == tokenizer.RawTextElement())
                open_.pop_back();
            break;
        case html::Open::Plaintext:
            Write("</xmp>");
            if (!open_.empty() && open_.back() == "xmp")
                open_.pop_back();
            break;
        case html::Open::Nothing:
        case html::Open::Tag:
        case html::Open::Doctype:
            break;
        }
        for (auto it = open_.rbegin(); it != open_.rend(); ++it)
            Write("</" + *it + ">");
        Write("</div>");
    }

private:
    void BeginBody() {
        inBody_ = true;
        Write("<div id=\"w" + std::to_string(index_) + "\">");
    }

    void TakeBase(const html::Tag &tag) {
        if (baseTaken_)
            return;
        for (const html::Attribute &a : tag.attributes) {
            if (a.name == "href" && !a.duplicate) {
                baseTaken_ = true;
                if (const auto resolved = url::Resolve(a.value, base_)) {
                    base_ = *resolved;
                    references_.clear(); // they lead elsewhere now
                }
            }
        }
    }

    void StartElement(const html::Tag &tag, unsigned traits) {
        if (traits & kEndsParagraph)
            CloseParagraph();
        std::string name = tag.name;
        std::string written = Rewritten(tag);
        if (name == "plaintext") {
            // Nothing ends it, so it would swallow every page after: xmp shows the same and ends.
            written = "<xmp" + written.substr(1 + name.size());
            name = "xmp";
        }
        Write(written);
        if (name == "style")
            inStyle_ = true;
        if (name == "svg" || name == "math")
            ++foreign_;
        if (!(traits & kVoid) && !(tag.selfClosing && foreign_ > 0))
            open_.push_back(name);
    }

    void EndElement(const html::Tag &tag) {
        if (tag.name == "style" && inStyle_)
            FlushStyle();
        const auto at = std::find(open_.rbegin(), open_.rend(), tag.name);
        if (at != open_.rend()) {
            if (tag.name == "svg" || tag.name == "math")
                --foreign_;
            open_.erase(std::next(at).base(), open_.end());
        }
        Write(tag.raw);
    }

    void CloseParagraph() {
        if (!open_.empty() && open_.back() == "p")
            open_.pop_back();
    }

    void FlushStyle() {
        Write(RewrittenCss(style_));
        style_.clear();
        inStyle_ = false;
    }

    // The tag with its URLs and ids made the document's.
    std::string Rewritten(const html::Tag &tag) const {
        struct Change {
            const html::Attribute *attribute;
            std::string value;
        };
        std::vector<Change> changes;
        for (const html::Attribute &a : tag.attributes) {
            if (!a.hasValue || a.duplicate)
                continue;
            std::optional<std::string> value = NewValue(tag.name, a);
            if (value && *value != a.value)
                changes.push_back({&a, std::move(*value)});
        }
        if (changes.empty())
            return std::string(tag.raw);
        std::string written;
        std::size_t at = 0;
        for (const Change &change : changes) {
            const html::Attribute &a = *change.attribute;
            const std::size_t from = a.quote ? a.valueBegin - 1 : a.valueBegin;
            const std::size_t to = a.quote ? a.valueEnd + 1 : a.valueEnd;
            written.append(tag.raw.substr(at, from - at));
            written += "\"" + EscapeHtml(change.value) + "\"";
            at = to;
        }
        written.append(tag.raw.substr(at));
        return written;
    }

    std::optional<std::string> NewValue(const std::string &element,
                                        const html::Attribute &a) const {
        switch (ValueOf(element, a.name)) {
        case Value::Id:
            return a.value.empty() ? a.value : NewId(a.value);
        case Value::Name:
        case Value::IdRef:
            return a.value.empty() ? a.value : OwnId(index_, a.value);
        case Value::IdList:
            return Ids(a.value);
        case Value::Url:
            // A link to "" is a link to the page itself.
            if (a.name == "href" && (element == "a" || element == "area") &&
                a.value.find_first_not_of(" \t\n\f\r") == std::string::npos)
                return "#w" + std::to_string(index_);
            return Reference(a.value);
        case Value::Srcset: {
            std::string value = a.value;
            const auto urls = url::SrcsetUrls(a.value);
            for (auto it = urls.rbegin(); it != urls.rend(); ++it)
                value.replace(it->first, it->second - it->first,
                              Reference(a.value.substr(it->first, it->second - it->first)));
            return value;
        }
        case Value::Style:
        case Value::Paint:
            return RewrittenCss(a.value);
        case Value::Other:
            break;
        }
        return std::nullopt;
    }

    // An id the page gives twice is its first element's, as a browser finds it: later ones get
    // a number, so that no id repeats in the document.
    std::string NewId(const std::string &id) const {
        constexpr std::size_t kRemembered = 1 << 16;
        std::string own = OwnId(index_, id);
        const auto [seen, first] = ids_.try_emplace(id, 1);
        if (!first)
            own += "-" + std::to_string(++seen->second);
        else if (ids_.size() > kRemembered)
            ids_.clear();
        return own;
    }

    std::string Ids(const std::string &list) const {
        std::string out;
        std::size_t at = 0;
        while (at < list.size()) {
            const std::size_t begin = list.find_first_not_of(" \t\n\f\r", at);
            if (begin == std::string::npos) {
                out += list.substr(at);
                break;
            }
            std::size_t end = list.find_first_of(" \t\n\f\r", begin);
            if (end == std::string::npos)
                end = list.size();
            out += list.substr(at, begin - at) + OwnId(index_, list.substr(begin, end - begin));
            at = end;
        }
        return out;
    }

    // A URL of the page's, as the document writes it.
    // A page names the same files again and again (its navigation): each is worked out once.
    std::string Reference(const std::string &reference) const {
        constexpr std::size_t kRemembered = 1024;
        if (const auto known = references_.find(reference); known != references_.end())
            return known->second;
        std::string written = Rewrite(reference);
        if (references_.size() == kRemembered)
            references_.clear();
        references_.emplace(reference, written);
        return written;
    }

    std::string Rewrite(const std::string &reference) const {
        std::string_view trimmed = reference;
        while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= ' ')
            trimmed.remove_prefix(1);
        // "#" alone is the page's top, which in the document is its part's.
        if (trimmed == "#")
            return "#w" + std::to_string(index_);
        if (!trimmed.empty() && trimmed.front() == '#')
            return "#" + OwnId(index_, std::string(trimmed.substr(1)));
        if (url::StaysAsItIs(reference))
            return reference;
        const std::optional<std::string> resolved = url::Resolve(reference, base_);
        if (!resolved)
            return reference;
        const auto [file, fragment] = url::SplitFragment(*resolved);
        if (const std::optional<std::size_t> page = merge_.PageAt(file)) {
            if (!fragment || fragment->empty())
                return "#" + merge_.PageTarget(*page);
            return "#" + OwnId(*page, *fragment);
        }
        return merge_.Outside(*resolved);
    }

    std::string RewrittenCss(const std::string &css) const {
        std::string out = css;
        const std::vector<css::UrlAt> urls = css::Urls(css);
        for (auto it = urls.rbegin(); it != urls.rend(); ++it) {
            const std::string written = Reference(it->value);
            if (written == it->value)
                continue;
            // The URL's text may be a string's or a bare url( )'s: a quoted string fits both.
            const bool quoted =
                it->begin > 0 && (css[it->begin - 1] == '"' || css[it->begin - 1] == '\'');
            const std::size_t from = quoted ? it->begin - 1 : it->begin;
            const std::size_t to = quoted ? it->end + 1 : it->end;
            out.replace(from, to - from, css::QuoteString(written));
        }
        return out;
    }

    // Text in the document's line ends: CR LF and a lone CR are line feeds, as a browser reads
    // them, and the writer turns each into CR LF.
    void Write(std::string_view text) {
        while (!text.empty()) {
            if (afterCr_ && text.front() == '\n')
                text.remove_prefix(1);
            afterCr_ = false;
            const std::size_t cr = text.find('\r');
            out_.Write(text.substr(0, cr));
            if (cr == std::string_view::npos)
                return;
            out_.Write("\n");
            afterCr_ = true;
            text.remove_prefix(cr + 1);
        }
    }

    const ReadableMerge &merge_;
    const std::size_t index_;
    TextWriter &out_;
    std::string base_;
    bool baseTaken_ = false;
    bool inBody_ = false;
    std::string headText_; // the head's element whose text is its own (title, style, script)
    bool finishing_ = false;
    bool longTag_ = false;
    char quote_ = 0;
    bool afterCr_ = false;
    bool inStyle_ = false;
    std::string style_;
    int foreign_ = 0;
    mutable std::unordered_map<std::string, std::string> references_;
    mutable std::unordered_map<std::string, unsigned> ids_;
    std::vector<std::string> open_;
};

} // namespace

std::string OwnId(std::size_t index, const std::string &id) {
    return "w" + std::to_string(index) + "-" + id;
}

std::string EscapeHtml(const std::string &text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

ReadableMerge::ReadableMerge(const std::vector<std::string> &pages, const std::string &document,
                             bool bookmarks)
    : bookmarks_(bookmarks) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        urls_.push_back(url::FromPath(AbsolutePath(pages[i])));
        first_.emplace(Key(urls_.back()), i);
        const std::string folder = FolderOf(urls_.back());
        root_ = i == 0 ? folder : Shared(root_, folder);
    }
    if (!document.empty()) {
        const std::string folder = FolderOf(url::FromPath(AbsolutePath(document)));
        if (!pages.empty() && Within(folder, root_))
            folder_ = folder;
    }
}

std::optional<std::size_t> ReadableMerge::PageAt(const std::string &url) const {
    const auto found = url::kWindowsPaths ? first_.find(Key(url)) : first_.find(url);
    if (found == first_.end())
        return std::nullopt;
    return found->second;
}

std::string ReadableMerge::PageTarget(std::size_t index) const {
    return (bookmarks_ ? "a" : "w") + std::to_string(index);
}

std::string ReadableMerge::Outside(const std::string &url) const {
    if (folder_ && Within(url, root_))
        if (const std::optional<std::string> relative = url::Relative(url, *folder_))
            return *relative;
    return url;
}

std::error_code ReadableMerge::Copy(std::size_t index, file::Page &page, Worker &worker,
                                    std::error_code &asItStands) const {
    const Buffer buffer = worker.read;
    std::size_t got = 0;
    if (const std::error_code error = page.Read(buffer.data, buffer.size, got))
        return error;
    std::string_view first(buffer.data, got);

    // Its encoding, as a browser finds it: a byte order mark, a <meta> near the start, else
    // UTF-8 where every byte of it is, else windows-1252.
    std::size_t mark = 0;
    std::string name = encoding::FromByteOrderMark(first, mark);
    if (name.empty())
        name = encoding::Prescan(first.substr(0, 1024));
    if (name.empty()) {
        encoding::Utf8Check check;
        check.Feed(first);
        bool readOn = false;
        for (bool whole = page.AtEnd() || got == 0; !whole && check.Valid();) {
            std::size_t more = 0;
            if (const std::error_code error = page.Read(buffer.data, buffer.size, more))
                return error;
            check.Feed({buffer.data, more});
            readOn = true;
            whole = more == 0 || page.AtEnd();
        }
        name = check.Valid() ? "utf-8" : "windows-1252";
        // Read again from its start, which the check has read past.
        if (readOn) {
            if (const std::error_code error = page.Rewind())
                return error;
            if (const std::error_code error = page.Read(buffer.data, buffer.size, got))
                return error;
            first = {buffer.data, got};
        }
    }
    const std::unique_ptr<encoding::Decoder> decoder = encoding::Decoder::For(name);
    if (!decoder) {
        asItStands = file::Errc::UnknownEncoding;
        if (const std::error_code error = page.Rewind())
            return error;
        return CopyBody(page, worker.out, buffer, worker.more);
    }

    ReadablePage copy(*this, index, worker.out);
    html::Tokenizer tokenizer(copy);
    std::string text;
    first.remove_prefix(mark);
    for (std::string_view bytes = first;;) {
        text.clear();
        decoder->Feed(bytes, text);
        tokenizer.Feed(text);
        if (page.AtEnd() || bytes.empty())
            break;
        if (!worker.more())
            return std::make_error_code(std::errc::operation_canceled);
        std::size_t n = 0;
        if (const std::error_code error = page.Read(buffer.data, buffer.size, n))
            return error;
        if (n == 0)
            break;
        bytes = {buffer.data, n};
    }
    text.clear();
    decoder->Finish(text);
    tokenizer.Feed(text);
    copy.Finish(tokenizer);
    return {};
}

} // namespace weavelot
