#include "quote.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

std::string Quote(const std::string &name) {
    // Bytes that mean the same in double quotes as in single ones.
    const auto plainInDouble = [](unsigned char c) {
        return std::isalnum(c) || std::strchr(" %'+,-./:@]_", c) || c >= 0x80;
    };
    // Marks the bytes to escape: controls, and whatever the locale's character set cannot print.
    std::vector<bool> escape(name.size());
    bool quote = false;
    bool doubleQuotes = true;
    std::mbstate_t state{};
    for (std::size_t i = 0; i < name.size();) {
        wchar_t wide;
        std::size_t n = std::mbrtowc(&wide, name.data() + i, name.size() - i, &state);
        const bool valid = n != static_cast<std::size_t>(-1) && n != static_cast<std::size_t>(-2);
        if (!valid) {
            state = {};
            n = 1;
        } else if (n == 0) { // a NUL byte: a name has none, but do not loop on one
            n = 1;
        }
        const bool printable = valid && std::iswprint(static_cast<wint_t>(wide));
        for (std::size_t j = i; j < i + n; ++j) {
            escape[j] = !printable;
            quote |= name[j] == '\'';
            doubleQuotes &= printable && plainInDouble(static_cast<unsigned char>(name[j]));
        }
        i += n;
    }
    if (quote && doubleQuotes)
        return '"' + name + '"';

    // Single quotes are left for $'...' around escaped bytes and for \' around a quote.
    static const char kNamed[] = "\a\b\t\n\v\f\r";
    static const char kLetters[] = "abtnvfr";
    enum { Quoted, Escaped, Bare } at = Quoted;
    std::string quoted = "'";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (escape[i]) {
            if (at != Escaped)
                quoted += at == Quoted ? "'$'" : "''$'";
            at = Escaped;
            if (const char *named = c != 0 ? std::strchr(kNamed, c) : nullptr) {
                quoted += '\\';
                quoted += kLetters[named - kNamed];
            } else {
                char octal[5];
                std::snprintf(octal, sizeof octal, "\\%03o", c);
                quoted += octal;
            }
            continue;
        }
        if (c == '\'') {
            quoted += at == Bare ? "''\\'" : "'\\'";
            at = Bare;
            continue;
        }
        quoted += at == Escaped ? "''" : at == Bare ? "'" : "";
        quoted += static_cast<char>(c);
        at = Quoted;
    }
    quoted += at == Bare ? "''" : "'";
    // The GNU tools lead with an empty pair of quotes here; still the same word to a shell.
    return quote && at == Escaped ? "''" + quoted : quoted;
}
