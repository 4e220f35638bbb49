// UTF-8 and UTF-16, as Windows' calls take names and texts. Apart from the rest of the support,
// so that a program without GoogleTest can have it too.
#pragma once

#include <string>

namespace weavelot::test {

std::wstring Wide(const std::string &utf8);
std::string Utf8(const std::wstring &utf16);

} // namespace weavelot::test
