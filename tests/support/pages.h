// Pages worked by hand and the body each gives: both the engine's fast copy and the
// byte-at-a-time model must copy them so.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace weavelot::test {

struct PageCase {
    const char *name;
    std::string page;
    std::string body; ///< what the copy writes, before the next piece of the document
};

std::vector<PageCase> HandWorkedPages();

void PrintTo(const PageCase &c, std::ostream *os);

/// Whether a copy wrote the expected bytes; else where they part, without the whole of a long
/// body in the log.
testing::AssertionResult SameBytes(const std::string &got, const std::string &expected);

} // namespace weavelot::test
