// The list's colour pulse, whose state lives as long as the program: a program of its own.
#include "fake.h"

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
