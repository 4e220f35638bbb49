// The seam behind encoding::Decoder::For: each system's converter (linux/decoder.cpp: iconv,
// windows/decoder.cpp: MultiByteToWideChar), and what the WHATWG decoders do that the converters
// leave to their caller.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "encoding.h"

namespace weavelot::encoding {

/// U+FFFD in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// A decoder through the system's converter for the WHATWG encoding `name` (not "utf-8" or
/// "replacement", which the engine decodes itself); null where the system has none.
std::unique_ptr<Decoder> SystemDecoder(const std::string &name);

/// How many bytes at the start of `bytes`, which the converter found not to decode, the WHATWG
/// decoder of `name` takes into one U+FFFD: a lead byte takes the rest of its sequence, up to the
/// first ASCII byte, which is read again; any other byte is one U+FFFD alone. At least 1, at most
/// bytes.size(); `bytes` is not empty.
std::size_t UndecodedLength(const std::string &name, std::string_view bytes);

} // namespace weavelot::encoding
