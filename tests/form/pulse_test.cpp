// The list's colour pulse, whose state lives as long as the program: a program of its own.
#include "fake.h"

#include "support.h"

namespace {

form::Color Level(int level) {
    return {level, 2 * level, 4 * level - 1};
}

} // namespace

TEST_F(FormTest, ThePulseRunsBetweenTwoBluesAndIsKeptAcrossForms) {
    form.Timer1Timer();
    EXPECT_EQ(toolkit.list.color, Level(34)) << "the first tick";
    for (int tick = 2; tick <= 16; ++tick)
        form.Timer1Timer();
    EXPECT_EQ(toolkit.list.color, (form::Color{64, 128, 255})) << "after 16 ticks";
    form.Timer1Timer();
    EXPECT_EQ(toolkit.list.color, Level(62)) << "falling after the top";

    // Another form goes on from where the pulse is.
    FakeToolkit other;
    TForm1 second(other, other);
    for (int tick = 18; tick <= 32; ++tick)
        second.Timer1Timer();
    EXPECT_EQ(other.list.color, (form::Color{32, 64, 127})) << "after 32 ticks";
    second.Timer1Timer();
    EXPECT_EQ(other.list.color, Level(34)) << "rising after the bottom";
}

// Ticks that come while a merge copies change nothing; those while its questions are open do.
TEST_F(FormTest, ThePulseWaitsWhileAMergeCopies) {
    weavelot::test::TempDir dir;
    std::vector<std::string> pages;
    for (const char *name : {"a.htm", "b.htm", "c.htm"}) {
        weavelot::test::WriteFile(dir / name, "<body>x</body>");
        pages.push_back(dir / name);
    }
    Add(pages);
    form.Timer1Timer();
    const form::Color before = toolkit.list.color;
    toolkit.tick = 100; // every page handles events
    toolkit.saved = {dir / "out.htm"};
    toolkit.answers = {false, false};
    int ticks = 0;
    toolkit.onEvents = [&] {
        ++ticks;
        form.Timer1Timer();
    };
    form.Button2Click();
    ASSERT_GT(ticks, 0);
    EXPECT_EQ(toolkit.list.color, before);
    form.Timer1Timer();
    EXPECT_FALSE(toolkit.list.color == before) << "the pulse goes on after the merge";
}
