// The URL standard's basic parser and serialiser, run on UTF-8 bytes: every byte of a non-ASCII
// code point is percent-encoded in every component, so working byte by byte gives the code
// point's result.
#include "url.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "utf8.h"

namespace weavelot::url {
namespace {

// Returned by the index-checking lambdas for any position outside the input, so every state sees
// the end of input as one more character. Bytes are read as unsigned char (0 to 255), so -1 never
// matches a real byte.
constexpr int kEof = -1;

bool IsAlpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
bool IsHex(int c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects IsHex(c) to hold. For letters, OR-ing with 0x20 maps 'A'..'F' onto 'a'..'f': 'B' (0x42)
// becomes 'b' (0x62), which gives 11.
int HexValue(int c) {
    return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
// Only ASCII letters change. Bytes of UTF-8 sequences are negative as char and pass through
// untouched.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// ASCII-only, case-insensitive equality. It is used for percent-encoded dot segments and for the
// "file" scheme test.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// The standard's percent-encode sets; each takes C0 controls and every byte above "~".
enum class Set { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Bytes below 0x20 and from 0x7F up are encoded whatever the set. Each set then adds its own
// printable characters. For example, '`' is encoded in the fragment and path sets but kept in the
// query sets.
bool Encodes(Set set, unsigned char c) {
    if (c < 0x20 || c > 0x7E)
        return true;
    auto in = [c](std::string_view chars) {
        return chars.find(static_cast<char>(c)) != chars.npos;
    };
    switch (set) {
    case Set::C0Control:
        return false;
    case Set::Fragment:
        return in(" \"<>`");
    case Set::Query:
        return in(" \"#<>");
    case Set::SpecialQuery:
        return in(" \"#<>'");
    case Set::Path:
        return in(" \"#<>?^`{}");
    case Set::Userinfo:
        return in(" \"#<>?^`{}/:;=@[\\]|");
    }
    // Reached only for a value outside the enum; such a byte is encoded.
    return true;
}

// Writes the high nibble first, in uppercase hex: 0xE9 becomes "%E9".
void AppendPercent(std::string &out, unsigned char c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += '%';
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
}

void AppendEncoded(std::string &out, unsigned char c, Set set) {
    if (Encodes(set, c))
        AppendPercent(out, c);
    else
        out += static_cast<char>(c);
}

// A '%' is decoded only when two hex digits follow it. A lone '%', a '%' near the end, or "%zz" is
// copied unchanged: "a%2Fb" gives "a/b", "50%" stays "50%". The result may hold any byte, NUL
// included.
std::string PercentDecode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && IsHex(in[i + 1]) && IsHex(in[i + 2])) {
            out += static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// The input as the parser takes it: a string of scalar values (bytes that are not UTF-8 become
// U+FFFD, as decoding the page made them), without leading and trailing C0 controls and spaces,
// and without tabs and newlines.
std::string Prepare(std::string_view raw) {
    std::size_t begin = 0, end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20)
        --end;
    std::string out;
    out.reserve(end - begin);
    // Tab, LF and CR are dropped wherever they appear, so "ht\ntp:" reads as "http:".
    for (std::size_t i = begin; i < end;) {
        const char c = raw[i];
        if (c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        // A negative length marks bytes that are not UTF-8. Its magnitude is how many bytes to
        // skip, and together they yield one replacement character.
        const int n = utf8::SequenceLength(raw, i);
        if (n < 0)
            out += utf8::kReplacement;
        else
            out.append(raw, i, n);
        i += n < 0 ? -n : n;
    }
    return out;
}

// Returns -1 for a scheme with no default port. The port state uses the result to drop a port
// equal to the default.
int DefaultPort(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return -1;
}

// The special schemes are the five with a default port plus "file". For these, the parser takes a
// backslash as a slash, requires a host, and uses the special query set.
bool IsSpecial(std::string_view scheme) {
    return scheme == "file" || DefaultPort(scheme) != -1;
}

// ---- Hosts

bool IsForbiddenHost(unsigned char c) {
    // Refused in the opaque hosts of non-special URLs. NUL and the listed punctuation can never
    // appear there, even percent-encoded ones aside.
    return c == 0 || std::string_view("\t\n\r #/:<>?@[\\]^|").find(static_cast<char>(c)) !=
                         std::string_view::npos;
}

// Domains also refuse every C0 control, '%' and DEL. The check runs after percent-decoding, so
// "%25" decoded to '%' is refused too.
bool IsForbiddenDomain(unsigned char c) {
    return IsForbiddenHost(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// An IPv4 number: decimal, octal after "0", hexadecimal after "0x". Values past 2^32 are held at
// 2^32 + 1, which every check that follows refuses alike.
std::optional<std::uint64_t> ParseIPv4Number(std::string_view in) {
    // An empty part is not a number, so "1..2" fails as an IPv4 address.
    if (in.empty())
        return std::nullopt;
    int radix = 10;
    // A bare "0x" leaves nothing to read and parses as 0.
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : in) {
        int digit;
        if (radix == 16 && IsHex(c))
            digit = HexValue(c);
        else if (IsDigit(c) && c - '0' < radix)
            digit = c - '0';
        else
            return std::nullopt;
        // The value is at most 2^32 + 1 before the multiply and the radix is at most 16. The
        // product therefore fits in 64 bits, and the clamp stops growth on long inputs.
        value = std::min<std::uint64_t>(value * radix + digit, (1ull << 32) + 1);
    }
    return value;
}

// Always returns at least one part, and a trailing dot yields an empty last part: "1.2." gives
// {"1", "2", ""}, and "" gives {""}.
std::vector<std::string_view> SplitOnDots(std::string_view in) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t dot = in.find('.');
        parts.push_back(in.substr(0, dot));
        if (dot == in.npos)
            return parts;
        in.remove_prefix(dot + 1);
    }
}

// Decides whether a special host goes to IPv4 parsing, ignoring one trailing dot. "example.com"
// gives false. "foo.09" gives true because its last label is all digits, and the IPv4 parse then
// refuses it since 9 is not octal.
bool EndsInANumber(std::string_view in) {
    std::vector<std::string_view> parts = SplitOnDots(in);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), IsDigit))
        return true;
    return ParseIPv4Number(last).has_value();
}

std::optional<std::string> ParseIPv4(std::string_view in) {
    std::vector<std::string_view> parts = SplitOnDots(in);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto n = ParseIPv4Number(part);
        if (!n)
            return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    // With k numbers, the last may use 5 - k bytes: one number must be below 2^32, four numbers
    // leave the last below 256. A clamped value of 2^32 + 1 always fails here.
    if (numbers.back() >= (1ull << (8 * (5 - numbers.size()))))
        return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string out;
    // Writes the four bytes from high to low, with dots between them.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift)
            out += '.';
    }
    return out;
}

// pieceIndex is the next 16-bit piece to fill. compress is the piece where "::" stood, or -1.
// Pieces after the "::" are first written in sequence and shifted to the end afterwards.
std::optional<std::array<std::uint16_t, 8>> ParseIPv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int pieceIndex = 0, compress = -1;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
    };
    // A leading colon must be part of "::", which starts the compression at piece 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        compress = ++pieceIndex;
    }
    while (at(p) != kEof) {
        if (pieceIndex == 8)
            return std::nullopt;
        // A colon seen here follows the one already consumed after a piece, so it completes a
        // "::". A second "::" is refused.
        if (at(p) == ':') {
            if (compress != -1)
                return std::nullopt;
            ++p;
            compress = ++pieceIndex;
            continue;
        }
        unsigned value = 0, length = 0;
        // Reads at most four hex digits. A fifth stays unread and is then neither '.', ':' nor the
        // end, so the input is refused.
        while (length < 4 && IsHex(at(p))) {
            value = value * 16 + HexValue(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0 || pieceIndex > 6)
                return std::nullopt;
            p -= length;
            int numbersSeen = 0;
            while (at(p) != kEof) {
                int piece = -1;
                if (numbersSeen > 0) {
                    if (at(p) != '.' || numbersSeen >= 4)
                        return std::nullopt;
                    ++p;
                }
                if (!IsDigit(at(p)))
                    return std::nullopt;
                while (IsDigit(at(p))) {
                    const int number = at(p) - '0';
                    // A zero followed by more digits is refused: "01" fails, while "0" alone is
                    // accepted.
                    if (piece == 0)
                        return std::nullopt;
                    piece = piece == -1 ? number : piece * 10 + number;
                    if (piece > 255)
                        return std::nullopt;
                    ++p;
                }
                // Two decimal numbers fill one piece: the first becomes the high byte, the second
                // the low byte.
                address[pieceIndex] =
                    static_cast<std::uint16_t>(address[pieceIndex] * 0x100 + piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4)
                    ++pieceIndex;
            }
            if (numbersSeen != 4)
                return std::nullopt;
            break;
        }
        // A colon after a piece must be followed by more input, so "1:" is refused.
        if (at(p) == ':') {
            ++p;
            if (at(p) == kEof)
                return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[pieceIndex++] = static_cast<std::uint16_t>(value);
    }
    // Moves the pieces written after the "::" to the end. For "1::2": address {1, 2, 0, ...},
    // compress 1, pieceIndex 2, one swap of address[7] with address[1] gives {1, 0, 0, 0, 0, 0, 0,
    // 2}.
    if (compress != -1) {
        int swaps = pieceIndex - compress;
        pieceIndex = 7;
        while (pieceIndex != 0 && swaps > 0) {
            std::swap(address[pieceIndex], address[compress + swaps - 1]);
            --pieceIndex;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        return std::nullopt;
    }
    return address;
}

std::string SerializeIPv6(const std::array<std::uint16_t, 8> &address) {
    // The first longest run of two or more zero pieces becomes "::".
    int compress = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > bestLength) {
            compress = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // At piece 0 no colon precedes, so "::" is written. Elsewhere the piece before the run
            // already wrote one ':'. For {1, 0, 0, 0, 0, 0, 0, 0} this gives "[1::]".
            out += i == 0 ? "::" : ":";
            i += bestLength - 1;
            continue;
        }
        std::string piece;
        // Builds lowercase hex from the low nibble up without leading zeros; zero gives "0".
        for (unsigned v = address[i];; v >>= 4) {
            piece.insert(piece.begin(), kDigits[v & 0xF]);
            if (v < 16)
                break;
        }
        out += piece;
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

// A host, serialised. IDNA is left out: a special URL's host must be ASCII once percent-decoded
// (which is lowercased, as IDNA would), and "xn--" labels are taken as they stand.
std::optional<std::string> ParseHost(std::string_view in, bool special) {
    // A bracketed host must be a valid IPv6 address and is returned re-serialised, brackets
    // included.
    if (!in.empty() && in.front() == '[') {
        if (in.size() < 2 || in.back() != ']')
            return std::nullopt;
        const auto address = ParseIPv6(in.substr(1, in.size() - 2));
        if (!address)
            return std::nullopt;
        return SerializeIPv6(*address);
    }
    // Opaque host of a non-special URL: forbidden bytes refuse it, and only controls and non-ASCII
    // bytes are percent-encoded. Any '%' escapes are kept as written.
    if (!special) {
        std::string out;
        for (unsigned char c : in) {
            if (IsForbiddenHost(c))
                return std::nullopt;
            AppendEncoded(out, c, Set::C0Control);
        }
        return out;
    }
    // A special host is decoded, must then be printable ASCII with no forbidden byte, and is
    // lowercased: "EXAMPLE%2Ecom" gives "example.com".
    std::string domain = PercentDecode(in);
    for (char &c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80 || IsForbiddenDomain(c))
            return std::nullopt;
        c = Lower(c);
    }
    // Refuses a host that decodes to nothing, such as "%".
    if (domain.empty())
        return std::nullopt;
    if (EndsInANumber(domain))
        return ParseIPv4(domain);
    return domain;
}

// ---- The parser

struct Record {
    // Scheme is lowercase without the colon.
    std::string scheme;
    std::string username, password;
    std::optional<std::string> host;
    int port = -1; // none
    // When set, opaquePath holds the whole path and path stays empty.
    bool opaque = false;
    std::string opaquePath;
    std::vector<std::string> path;
    // Absent and empty differ: "x?" has an empty query and serialises with its "?".
    std::optional<std::string> query, fragment;

    bool Special() const { return IsSpecial(scheme); }
};

// A letter plus ':' or '|'; "C|" counts as a drive letter, but only the ':' form is normalised.
bool IsDriveLetter(std::string_view s) {
    return s.size() == 2 && IsAlpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool IsNormalizedDriveLetter(std::string_view s) {
    return IsDriveLetter(s) && s[1] == ':';
}

// Applies to the remaining input: the letter pair must be followed by the end or one of "/\?#", so
// "C:x" does not count.
bool StartsWithDriveLetter(std::string_view s) {
    return s.size() >= 2 && IsDriveLetter(s.substr(0, 2)) &&
           (s.size() == 2 || std::string_view("/\\?#").find(s[2]) != std::string_view::npos);
}

bool IsSingleDot(std::string_view s) {
    return s == "." || EqualsIgnoringCase(s, "%2e");
}
// Percent-encoded dots count too, in either case: ".%2E" is a double dot.
bool IsDoubleDot(std::string_view s) {
    return s == ".." || EqualsIgnoringCase(s, ".%2e") || EqualsIgnoringCase(s, "%2e.") ||
           EqualsIgnoringCase(s, "%2e%2e");
}

// Drops the last segment. For a file URL whose only segment is a normalised drive letter, nothing
// is dropped, so ".." never climbs above "C:".
void ShortenPath(Record &url) {
    if (url.scheme == "file" && url.path.size() == 1 && IsNormalizedDriveLetter(url.path[0]))
        return;
    if (!url.path.empty())
        url.path.pop_back();
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Runs one state per position. A state that writes --p makes the next state read the same
// character again, because the loop then increments p. The loop stops only after a state handles
// the end of input without stepping back, so pending buffer text is always flushed.
std::optional<Record> Parse(std::string_view raw, const Record *base) {
    const std::string input = Prepare(raw);
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    const auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < n ? static_cast<unsigned char>(input[i]) : kEof;
    };
    Record url;
    State state = State::SchemeStart;
    std::string buffer;
    // atSignSeen and passwordTokenSeen track userinfo across several '@'. insideBrackets keeps
    // IPv6 colons out of the port state.
    bool atSignSeen = false, insideBrackets = false, passwordTokenSeen = false;
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = at(p);
        switch (state) {
        // Without a leading letter, the same character is re-read as a relative reference.
        case State::SchemeStart:
            if (IsAlpha(c)) {
                buffer += Lower(static_cast<char>(c));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --p;
            }
            break;
        case State::Scheme:
            if (IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.') {
                buffer += Lower(static_cast<char>(c));
            } else if (c == ':') {
                // The branches are checked in order: file, special with the base's scheme (which
                // may be relative), special, "x:/..." (path or authority), and otherwise an opaque
                // path.
                url.scheme = buffer;
                buffer.clear();
                if (url.scheme == "file") {
                    state = State::File;
                } else if (url.Special() && base && base->scheme == url.scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (url.Special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (at(p + 1) == '/') {
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    url.opaque = true;
                    state = State::OpaquePath;
                }
            } else {
                // No ':' ended the scheme, so the whole input is re-read as relative: p becomes 0
                // after the increment.
                buffer.clear();
                state = State::NoScheme;
                p = -1;
            }
            break;
        case State::NoScheme:
            // A base with an opaque path accepts only a fragment-only reference such as "#x".
            if (!base || (base->opaque && c != '#'))
                return std::nullopt;
            if (base->opaque) {
                url.scheme = base->scheme;
                url.opaque = true;
                url.opaquePath = base->opaquePath;
                url.query = base->query;
                url.fragment = "";
                state = State::Fragment;
            } else {
                state = base->scheme == "file" ? State::File : State::Relative;
                --p;
            }
            break;
        // The scheme matched the base's. "//" starts a new authority, anything else resolves
        // against the base.
        case State::SpecialRelativeOrAuthority:
            if (c == '/' && at(p + 1) == '/') {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::Relative;
                --p;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::Relative:
            url.scheme = base->scheme;
            if (c == '/' || (url.Special() && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    url.query.reset();
                    ShortenPath(url);
                    state = State::Path;
                    --p;
                }
            }
            break;
        // "//" starts a new authority. A single "/" keeps the base's authority and starts the path
        // from the root.
        case State::RelativeSlash:
            if (url.Special() && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                state = State::Path;
                --p;
            }
            break;
        // Two slashes are expected but not required, and the next state skips any number of
        // slashes and backslashes: "http:example.com" gives host "example.com".
        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && at(p + 1) == '/')
                ++p;
            else
                --p;
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --p;
            }
            break;
        case State::Authority:
            if (c == '@') {
                if (atSignSeen)
                    buffer.insert(0, "%40");
                atSignSeen = true;
                for (unsigned char b : buffer) {
                    if (b == ':' && !passwordTokenSeen) {
                        passwordTokenSeen = true;
                        continue;
                    }
                    AppendEncoded(passwordTokenSeen ? url.password : url.username, b,
                                  Set::Userinfo);
                }
                buffer.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                       (url.Special() && c == '\\')) {
                // "user@" with nothing after the '@' is refused.
                if (atSignSeen && buffer.empty())
                    return std::nullopt;
                // Rewinds to the first byte after the last '@': with the terminator at q and k
                // buffered bytes, p becomes q - k - 1, and the increment lands on q - k.
                p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::Host:
            if (c == ':' && !insideBrackets) {
                if (buffer.empty())
                    return std::nullopt;
                url.host = ParseHost(buffer, url.Special());
                if (!url.host)
                    return std::nullopt;
                buffer.clear();
                state = State::Port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                       (url.Special() && c == '\\')) {
                --p;
                if (url.Special() && buffer.empty())
                    return std::nullopt;
                url.host = ParseHost(buffer, url.Special());
                if (!url.host)
                    return std::nullopt;
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[')
                    insideBrackets = true;
                if (c == ']')
                    insideBrackets = false;
                buffer += static_cast<char>(c);
            }
            break;
        // Any byte other than a digit or a terminator refuses the URL.
        case State::Port:
            if (IsDigit(c)) {
                buffer += static_cast<char>(c);
            } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                       (url.Special() && c == '\\')) {
                if (!buffer.empty()) {
                    long port = 0;
                    for (char d : buffer) {
                        port = port * 10 + (d - '0');
                        if (port > 65535)
                            return std::nullopt;
                    }
                    url.port = port == DefaultPort(url.scheme) ? -1 : static_cast<int>(port);
                    buffer.clear();
                }
                state = State::PathStart;
                --p;
            } else {
                return std::nullopt;
            }
            break;
        // The host starts empty and is replaced only by a base's or a parsed one.
        case State::File:
            url.scheme = "file";
            url.host = "";
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base && base->scheme == "file") {
                url.host = base->host;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    url.query.reset();
                    // A new drive letter replaces the base's whole path; any other relative path
                    // drops only the base's last segment.
                    if (!StartsWithDriveLetter(std::string_view(input).substr(p)))
                        ShortenPath(url);
                    else
                        url.path.clear();
                    state = State::Path;
                    --p;
                }
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (base && base->scheme == "file") {
                    url.host = base->host;
                    if (!StartsWithDriveLetter(std::string_view(input).substr(p)) &&
                        !base->path.empty() && IsNormalizedDriveLetter(base->path[0]))
                        url.path.push_back(base->path[0]);
                }
                state = State::Path;
                --p;
            }
            break;
        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (IsDriveLetter(buffer)) {
                    // The drive letter quirk: the buffer is kept for the path state.
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.host = "";
                    state = State::PathStart;
                } else {
                    url.host = ParseHost(buffer, true);
                    if (!url.host)
                        return std::nullopt;
                    if (*url.host == "localhost")
                        url.host = "";
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        // A special URL consumes one leading slash or backslash. For a non-special one, "?" and
        // "#" may follow the host directly, and the end leaves the path empty.
        case State::PathStart:
            if (url.Special()) {
                state = State::Path;
                if (c != '/' && c != '\\')
                    --p;
            } else if (c == '?') {
                url.query = "";
                state = State::Query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (c != kEof) {
                state = State::Path;
                if (c != '/')
                    --p;
            }
            break;
        // A ".." segment pops the previous one, and a "." segment is dropped. If either ends the
        // path, an empty segment is added so the result keeps its trailing slash: "/a/b/.." gives
        // "/a/", "/a/." gives "/a/".
        case State::Path: {
            const bool slash = c == '/' || (url.Special() && c == '\\');
            if (c == kEof || slash || c == '?' || c == '#') {
                if (IsDoubleDot(buffer)) {
                    ShortenPath(url);
                    if (!slash)
                        url.path.emplace_back();
                } else if (IsSingleDot(buffer)) {
                    if (!slash)
                        url.path.emplace_back();
                } else {
                    // The first segment of a file path, "C|", is normalised to "C:".
                    if (url.scheme == "file" && url.path.empty() && IsDriveLetter(buffer))
                        buffer[1] = ':';
                    url.path.push_back(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                }
            } else {
                AppendEncoded(buffer, static_cast<unsigned char>(c), Set::Path);
            }
            break;
        }
        // Opaque paths have no segments or dot handling and encode only controls and non-ASCII
        // bytes.
        case State::OpaquePath:
            if (c == '?') {
                url.query = "";
                state = State::Query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (c == ' ') {
                // A space before the query or fragment is kept apart from them, so that the
                // result parses to itself.
                const int next = at(p + 1);
                url.opaquePath += next == '?' || next == '#' ? "%20" : " ";
            } else if (c != kEof) {
                AppendEncoded(url.opaquePath, static_cast<unsigned char>(c), Set::C0Control);
            }
            break;
        // The query is buffered and encoded when it ends. Special URLs also encode "'".
        case State::Query:
            if (c == '#' || c == kEof) {
                const Set set = url.Special() ? Set::SpecialQuery : Set::Query;
                for (unsigned char b : buffer)
                    AppendEncoded(*url.query, b, set);
                buffer.clear();
                if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        // Bytes are encoded as they arrive; a later '#' stays part of the fragment.
        case State::Fragment:
            if (c != kEof)
                AppendEncoded(*url.fragment, static_cast<unsigned char>(c), Set::Fragment);
            break;
        }
        // p reaches n only when a state has just handled the end of input without stepping back.
        if (p >= n)
            break;
    }
    return url;
}

std::string Serialize(const Record &url) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//";
        // Userinfo is written only when one part is non-empty, and ":" only with a password.
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty())
                out += ":" + url.password;
            out += "@";
        }
        out += *url.host;
        if (url.port != -1)
            out += ":" + std::to_string(url.port);
    }
    if (url.opaque) {
        out += url.opaquePath;
    } else {
        // Without a host, a path whose first segment is empty would start with "//" and re-parse
        // as an authority. "/." keeps it a path: "web+x:/.//x".
        if (!url.host && url.path.size() > 1 && url.path[0].empty())
            out += "/.";
        for (const std::string &segment : url.path)
            out += "/" + segment;
    }
    if (url.query)
        out += "?" + *url.query;
    if (url.fragment)
        out += "#" + *url.fragment;
    return out;
}

// A file's name in a URL's path. Beyond the path set: "%", which would be read as an escape;
// "\", which a file: URL takes as a separator; "|", which makes "C|" a drive letter.
void AppendName(std::string &out, std::string_view name) {
    // '%' is always encoded here, so a name such as "100%" survives decoding unchanged.
    for (unsigned char c : name) {
        if (c == '%' || c == '\\' || c == '|')
            AppendPercent(out, c);
        else
            AppendEncoded(out, c, Set::Path);
    }
}

// The URL as the parser writes it (dot segments gone, host lowercased), or "" where it does not
// parse.
std::string Canonical(const std::string &url) {
    // Parses without a base, so only absolute URLs give a non-empty result.
    const auto parsed = Parse(url, nullptr);
    return parsed ? Serialize(*parsed) : std::string();
}

std::string FromWindowsPath(std::string path) {
    // Forward slashes are taken as separators too, so only backslash prefixes need matching.
    std::replace(path.begin(), path.end(), '/', '\\');
    std::string_view rest = path;
    const auto starts = [&](std::string_view prefix) {
        return rest.substr(0, prefix.size()) == prefix;
    };
    std::string url = "file://";
    bool unc = false;
    // Prefixes are tried longest first: "\\?\UNC\srv\..." is UNC, "\\?\C:\..." is local, and
    // "\\srv\..." is UNC.
    if (starts("\\\\?\\UNC\\")) {
        rest.remove_prefix(8);
        unc = true;
    } else if (starts("\\\\?\\")) {
        rest.remove_prefix(4);
    } else if (starts("\\\\")) {
        rest.remove_prefix(2);
        unc = true;
    }
    if (unc) {
        const std::size_t end = rest.find('\\');
        const std::string_view server = rest.substr(0, end);
        // "\\.\" and "\\?\" name devices, not files on a server.
        if (server.empty() || end == rest.npos || server == "." || server == "?" ||
            std::any_of(server.begin(), server.end(),
                        [](unsigned char c) { return c >= 0x80 || IsForbiddenDomain(c); }))
            return {};
        url += server;
        rest.remove_prefix(end);
    } else {
        // Only "X:\" starts a local path; a drive-relative "C:a" or a relative path gives "".
        if (rest.size() < 3 || !IsAlpha(rest[0]) || rest[1] != ':' || rest[2] != '\\')
            return {};
        url += '/';
        url.append(rest, 0, 2);
        rest.remove_prefix(2);
    }
    for (std::size_t i = 0; i < rest.size();) {
        const std::size_t end = std::min(rest.find('\\', i + 1), rest.size());
        url += '/';
        AppendName(url, rest.substr(i + 1, end - i - 1));
        i = end;
    }
    return Canonical(url);
}

struct Folder {
    std::vector<std::string> segments; // the folders, as in the URL
    // Empty for a URL ending in "/".
    std::string name;                  // the last segment: the file's name, or "" for a folder
};

// "/a/b/c.html" gives folders {a, b} and name "c.html"; "/a/" gives {a} and "".
Folder SplitPath(const Record &url) {
    Folder folder{url.path, {}};
    if (!folder.segments.empty()) {
        folder.name = folder.segments.back();
        folder.segments.pop_back();
    }
    return folder;
}

// A first-segment drive letter compares case-insensitively. Other segments also match when they
// decode alike, so "%41" matches "A".
bool SameSegment(const std::string &a, const std::string &b, bool first) {
    if (first && IsNormalizedDriveLetter(a) && IsNormalizedDriveLetter(b))
        return Lower(a[0]) == Lower(b[0]);
    return a == b || PercentDecode(a) == PercentDecode(b);
}

} // namespace

// The base must parse on its own; the reference is then parsed against it. Failure of either gives
// nullopt.
std::optional<std::string> Resolve(std::string_view reference, const std::string &base) {
    const auto parsedBase = Parse(base, nullptr);
    if (!parsedBase)
        return std::nullopt;
    const auto url = Parse(reference, &*parsedBase);
    if (!url)
        return std::nullopt;
    return Serialize(*url);
}

bool StaysAsItIs(std::string_view reference) {
    const std::string input = Prepare(reference);
    if (input.empty() || input[0] == '#')
        return true;
    // A scheme as the parser reads one; anything else is relative.
    if (!IsAlpha(input[0]))
        return false;
    std::size_t i = 1;
    while (i < input.size() && (IsAlpha(input[i]) || IsDigit(input[i]) || input[i] == '+' ||
                                input[i] == '-' || input[i] == '.'))
        ++i;
    if (i == input.size() || input[i] != ':')
        return false;
    // Everything else, file URLs included, is treated as relative to be rewritten.
    return !EqualsIgnoringCase(std::string_view(input).substr(0, i), "file");
}

// Splits at the first '#': "a#b#c" gives "a" and "b#c". "a#" gives an empty fragment, which
// differs from none.
std::pair<std::string, std::optional<std::string>> SplitFragment(const std::string &url) {
    const std::size_t hash = url.find('#');
    if (hash == std::string::npos)
        return {url, std::nullopt};
    return {url.substr(0, hash), url.substr(hash + 1)};
}

std::string FromPath(const std::string &absolute, bool windows) {
    if (windows)
        return FromWindowsPath(absolute);
    if (absolute.empty() || absolute[0] != '/')
        return {};
    std::string url = "file://";
    for (std::size_t i = 0; i < absolute.size();) {
        const std::size_t end = std::min(absolute.find('/', i + 1), absolute.size());
        url += '/';
        AppendName(url, std::string_view(absolute).substr(i + 1, end - i - 1));
        i = end;
    }
    return Canonical(url);
}

// Reverses FromPath: a file URL becomes a native path, each segment percent-decoded. A segment
// that decodes to a separator or NUL is refused, since it cannot be a single name.
std::optional<std::string> ToPath(const std::string &url, bool windows) {
    const auto parsed = Parse(url, nullptr);
    if (!parsed || parsed->scheme != "file")
        return std::nullopt;
    const std::string &host = parsed->host.value_or("");
    const std::vector<std::string> &segments = parsed->path;
    const std::string_view separators = windows ? "/\\" : "/";
    std::string path;
    std::size_t first = 0;
    // A POSIX path has no host; "localhost" was already made empty by the parser.
    if (!windows) {
        if (!host.empty())
            return std::nullopt;
    } else if (!host.empty()) {
        // A server's share. An IPv6 address has no place in a UNC path as it stands, and
        // "\\.\" begins a device's path.
        if (host.front() == '[' || host == "." || segments.empty() || segments[0].empty())
            return std::nullopt;
        path = "\\\\" + host;
    } else {
        if (segments.empty() || !IsNormalizedDriveLetter(segments[0]))
            return std::nullopt;
        path = segments[0];
        first = 1;
        if (segments.size() == 1)
            return path + "\\";
    }
    for (std::size_t i = first; i < segments.size(); ++i) {
        const std::string name = PercentDecode(segments[i]);
        if (name.find('\0') != std::string::npos ||
            name.find_first_of(separators) != std::string::npos)
            return std::nullopt;
        path += windows ? '\\' : '/';
        path += name;
    }
    return path;
}

std::optional<std::string> Relative(const std::string &target, const std::string &from) {
    const auto to = Parse(target, nullptr);
    const auto folder = Parse(from, nullptr);
    if (!to || !folder || to->scheme != "file" || folder->scheme != "file" ||
        to->host != folder->host)
        return std::nullopt;
    const Folder there = SplitPath(*to);
    const std::vector<std::string> here = SplitPath(*folder).segments;
    const auto drive = [](const std::vector<std::string> &s) {
        return !s.empty() && IsNormalizedDriveLetter(s[0]);
    };
    // "../" climbs no higher than a drive's root, so another drive cannot be reached.
    if (drive(there.segments) != drive(here) ||
        (drive(here) && !SameSegment(here[0], there.segments[0], true)))
        return std::nullopt;
    // common counts the shared leading folders, and each remaining folder of "from" becomes one
    // "../".
    std::size_t common = 0;
    while (common < here.size() && common < there.segments.size() &&
           SameSegment(here[common], there.segments[common], common == 0))
        ++common;
    std::string out;
    for (std::size_t i = common; i < here.size(); ++i)
        out += "../";
    std::string rest;
    for (std::size_t i = common; i < there.segments.size(); ++i)
        rest += there.segments[i] + "/";
    rest += there.name;
    // What would be read as something else without a leading "./": nothing (the document
    // itself), "/" (a path from the root), a scheme, a drive letter.
    if (out.empty()) {
        // Only the text up to the first '/' can look like a scheme or drive: "a:b.png" becomes
        // "./a:b.png", and an empty rest becomes "./".
        const std::string_view first = std::string_view(rest).substr(0, rest.find('/'));
        if (rest.empty() || first.empty() || first.find(':') != first.npos || IsDriveLetter(first))
            out = "./";
    }
    out += rest;
    // Query and fragment are copied as the parser encoded them.
    if (to->query)
        out += "?" + *to->query;
    if (to->fragment)
        out += "#" + *to->fragment;
    return out;
}

// Returns the [begin, end) offsets of each candidate's URL: "a.png 1x, b.png 2x" gives (0, 5) and
// (10, 15), while descriptors and separating commas are skipped.
std::vector<std::pair<std::size_t, std::size_t>> SrcsetUrls(std::string_view srcset) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    };
    std::vector<std::pair<std::size_t, std::size_t>> urls;
    std::size_t p = 0;
    const std::size_t n = srcset.size();
    for (;;) {
        while (p < n && (space(srcset[p]) || srcset[p] == ','))
            ++p;
        if (p == n)
            return urls;
        // begin holds a byte that is neither space nor comma, so the URL token has at least one
        // byte.
        const std::size_t begin = p;
        while (p < n && !space(srcset[p]))
            ++p;
        std::size_t end = p;
        // Trailing commas end the candidate and are cut from the URL: "a.png, b.png" gives "a.png"
        // and then "b.png".
        if (srcset[end - 1] == ',') {
            // The candidate ends with its URL: "a.png,b.png 2x" is two.
            while (end > begin && srcset[end - 1] == ',')
                --end;
        } else {
            // The descriptors run to the next comma outside parentheses.
            bool inParens = false;
            for (; p < n; ++p) {
                const char c = srcset[p];
                if (inParens) {
                    inParens = c != ')';
                } else if (c == '(') {
                    inParens = true;
                } else if (c == ',') {
                    ++p;
                    break;
                }
            }
        }
        // A token that shrank to nothing is left out.
        if (end > begin)
            urls.emplace_back(begin, end);
    }
}

} // namespace weavelot::url
