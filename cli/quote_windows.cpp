/*
 * Quotes a name in double quotes for messages on Windows, reading it one UTF-8 character at a
 * time. CharacterLength decides each character's length, or that its lead byte is no character,
 * and Quote then copies the character, writes a PowerShell escape for a control, or writes a lone
 * byte as `x{..}.
 */
#include "quote.h"

#include <cstdio>
#include <cstring>
#include <windows.h>

namespace {

// How long the UTF-8 character that starts with this byte is, and whether it is one at all:
// the system rejects overlong forms, surrogates and what lies past U+10FFFF.
std::size_t CharacterLength(const std::string &name, std::size_t at, wchar_t (&wide)[2]) {
    const unsigned char lead = name[at];
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && lead < 0xC2)
        return 0;
    // A sequence cut short at the end of the name also fails: "\xE2\x82" gives `x{E2}`x{82}.
    if (length > name.size() - at ||
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data() + at,
                            static_cast<int>(length), wide, 2) == 0)
        return 0;
    return length;
}

} // namespace

std::string Quote(const std::string &name) {
    static const char kNamed[] = "\a\b\t\n\v\f\r\x1b";
    static const char kLetters[] = "abtnvfre";
    std::string quoted = "\"";
    for (std::size_t i = 0; i < name.size();) {
        wchar_t wide[2] = {};
        const std::size_t length = CharacterLength(name, i, wide);
        char escape[16];
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "`x{%02X}", static_cast<unsigned char>(name[i]));
            quoted += escape;
            ++i;
            continue;
        }
        // A four-byte character leaves a surrogate here, never a control, so it is copied whole.
        const unsigned code = wide[0];
        // C0 controls, DEL and the C1 range: 0x1B gives `e and 0x01 gives `u{1}.
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
            const char *named = code != 0 ? std::strchr(kNamed, static_cast<char>(code)) : nullptr;
            if (code == 0)
                std::snprintf(escape, sizeof escape, "`0");
            else if (named)
                std::snprintf(escape, sizeof escape, "`%c", kLetters[named - kNamed]);
            else
                std::snprintf(escape, sizeof escape, "`u{%X}", code);
            quoted += escape;
        } else {
            // Doubled, so the backtick is not read as the start of an escape.
            if (name[i] == '`')
                quoted += '`';
            quoted.append(name, i, length);
        }
        i += length;
    }
    return quoted + "\"";
}
