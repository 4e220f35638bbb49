// The window's outer size and place at the scale the program runs at (QT_SCALE_FACTOR, one
// run of this suite for each): the X server tells the frame in device pixels, the window is
// laid out in logical ones.
#include "fixture.h"

namespace {

struct ScaleCase {
    qreal scale;
    const char *name;
    std::optional<QMargins> reported; ///< device pixels
    std::optional<QMargins> measured; ///< device pixels
    QRect client;                     ///< logical pixels, on a 1024 x 768 screen
};

const ScaleCase kCases[] = {
    {1, "reported", QMargins(1, 20, 1, 5), std::nullopt, {406, 306, 212, 170}},
    {1, "measured", std::nullopt, QMargins(3, 3, 3, 3), {408, 289, 208, 189}},
    // The offscreen platform's own frame of 2 pixels, which Qt gives in logical pixels.
    {1, "none", std::nullopt, std::nullopt, {407, 288, 210, 191}},
    {1.5, "reported", QMargins(3, 30, 3, 8), std::nullopt, {407, 306, 210, 170}},
    {1.5, "measured", std::nullopt, QMargins(5, 5, 5, 5), {408, 289, 207, 188}},
    {1.5, "none", std::nullopt, std::nullopt, {406, 287, 212, 193}},
    // A desktop that scales its frame, and one that does not, whose odd sides cannot be halved.
    {2, "reported", QMargins(2, 40, 2, 10), std::nullopt, {406, 306, 212, 170}},
    {2, "reported unscaled", QMargins(1, 20, 1, 5), std::nullopt, {406, 296, 213, 182}},
    {2, "measured", std::nullopt, QMargins(6, 6, 6, 6), {408, 289, 208, 189}},
    {2, "none", std::nullopt, std::nullopt, {406, 287, 212, 193}},
};

TEST(Scale, TheOuterSizeIsKeptInLogicalPixels) {
    ASSERT_EQ(qApp->devicePixelRatio(), qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble());
    int tried = 0;
    for (const ScaleCase &c : kCases) {
        FakeSystem system;
        system.reportedFrame = c.reported;
        system.measuredFrame = c.measured;
        framework::SetSystem(&system);
        framework::Window form;
        Form1 = &form.Logic();
        if (form.devicePixelRatio() == c.scale) {
            SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", " << c.name);
            ++tried;
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            EXPECT_TRUE(QTest::qWaitFor([&] { return form.geometry() == c.client; }))
                << form.geometry().x() << ", " << form.geometry().y() << ", " << form.width()
                << " x " << form.height();
            EXPECT_EQ(form.OuterSize(), QSize(214, 195));
            EXPECT_EQ(form.Button3->geometry(), QRect(107, 0, 107, 17));
            EXPECT_EQ(form.Button5->geometry(), QRect(0, 83, 17, 68));
        }
        Form1 = nullptr;
        framework::SetSystem(nullptr);
    }
    EXPECT_GT(tried, 0) << "no case for the scale " << qApp->devicePixelRatio();
}

} // namespace
