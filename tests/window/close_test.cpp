// The close confirmation and the exit animations, with the clock, the generator, the pauses and
// the screen (1024 x 768) replaced, and the window the boxes belong to.
#include "fixture.h"

#include <cmath>
#include <stdexcept>

namespace {

// The places the window's picture showed at, from the events of the program.
class PictureWatch : public QObject {
public:
    PictureWatch() { qApp->installEventFilter(this); }
    std::vector<QRect> places;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::Move) &&
            qobject_cast<framework::StandIn *>(watched)) {
            // Only StandIn widgets are recorded, and a place equal to the last one is skipped, so
            // a show followed by a move to the same spot counts once.
            const QRect place = static_cast<QWidget *>(watched)->frameGeometry();
            if (places.empty() || places.back() != place)
                places.push_back(place);
        }
        // Returning false lets every event go on to its target unchanged.
        return false;
    }
};

class CloseTest : public WindowTest {
protected:
    PictureWatch picture;

    // Puts the window's outer top-left corner there; the window is 214 x 195 outside.
    void Place(int left, int top) {
        form->move(left, top);
        // The 214 x 195 frame is what every expected end point and step count below is computed
        // from.
        ASSERT_EQ(form->frameGeometry(), QRect(left, top, 214, 195));
    }
    // Answers "Quit?" with Yes and runs the animation the number picks.
    void Quit(int number) {
        system.buttons = {QMessageBox::Yes};
        // The number is queued as the generator's next value, which picks the animation.
        system.draws.push_back(number);
        form->close();
        EXPECT_FALSE(form->isVisible());
    }
    // Where the window's picture ended, or the window, where none stood in for it.
    QPoint End() const {
        // With no picture recorded, the window's own frame corner is used instead.
        return picture.places.empty() ? form->frameGeometry().topLeft()
                                      : picture.places.back().topLeft();
    }
    std::vector<int> PauseLengths() const {
        std::vector<int> lengths;
        for (const FakeSystem::Pause &pause : system.pauses)
            lengths.push_back(pause.milliseconds);
        return lengths;
    }
};

TEST_F(CloseTest, AnythingButYesKeepsTheWindowAndEveryRequestSeeds) {
    Place(100, 50);
    // No and NoButton, a box closed without a choice, must both keep the window.
    system.buttons = {QMessageBox::No, QMessageBox::NoButton};
    form->close();
    // Moving the clock 7 seconds makes the second seed 1000000007, showing that each close seeds
    // from the current second.
    system.now += 7;
    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(End(), QPoint(100, 50));
    EXPECT_EQ(system.log, QStringList({"box Confirm: Quit?", "box Confirm: Quit?"}));
    EXPECT_EQ(system.icons[0], QMessageBox::Question);
    EXPECT_EQ(system.seeds, std::vector<unsigned>({1000000000, 1000000007}));
    EXPECT_TRUE(system.pauses.empty());
}

TEST_F(CloseTest, ACloseQueryThatThrowsIsShownAndKeepsTheWindow) {
    system.onBox = [this] {
        // The handler clears itself before throwing, so the error box that follows is answered
        // normally with Ok.
        system.onBox = nullptr;
        throw std::runtime_error("no answer");
    };
    system.buttons = {QMessageBox::Ok};
    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(system.log,
              QStringList({"box Confirm: Quit?",
                           "box " + QCoreApplication::applicationName() + ": no answer"}));
    EXPECT_EQ(system.icons.back(), QMessageBox::Critical);
    EXPECT_TRUE(system.pauses.empty());
}

// Which animation a pause record shows: the shake pauses 30 ms, a slide 10 ms in one direction.
int AnimationOf(const std::vector<FakeSystem::Pause> &pauses, QPoint start) {
    // -1 means no pause was recorded, so no animation ran.
    if (pauses.empty())
        return -1;
    // A first pause of 30 ms marks the shake, animation 2.
    if (pauses[0].milliseconds == 30)
        return 2;
    const QPoint step = pauses[0].at - start;
    // Otherwise the first step's direction picks the slide; a first pause at (95, 50) from (100,
    // 50) is (-5, 0), animation 0.
    return step == QPoint(-5, 0) ? 0 : step == QPoint(5, 0) ? 1 : step == QPoint(0, -5) ? 3 : 4;
}

// The generator is seeded with the second of the request and the choice is its first number.
class SecondTest : public CloseTest, public testing::WithParamInterface<std::time_t> {};

TEST_P(SecondTest, TheAnimationDependsOnlyOnTheSecond) {
    const std::time_t second = GetParam();
    framework::Platform reference;
    // A separate Platform seeded with the same second gives the expected choice as its first
    // number modulo 5.
    reference.Randomize(static_cast<unsigned>(second));
    const int expected = reference.Random() % 5;

    system.now = second;
    const QPoint start = form->frameGeometry().topLeft();
    // The first close is refused and the second accepted, so the generator is seeded twice.
    system.buttons = {QMessageBox::No, QMessageBox::Yes};
    form->close();
    // Numbers drawn in between change nothing: the next request seeds again.
    system.Random();
    system.Random();
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(AnimationOf(system.pauses, start), expected);
    // The clock never moved, so both requests seed with the same second.
    EXPECT_EQ(system.seeds, std::vector<unsigned>(2, static_cast<unsigned>(second)));
}

INSTANTIATE_TEST_SUITE_P(Seconds, SecondTest,
                         testing::Values(1000000000, 1000000001, 1000000002, 1000000003),
                         [](const auto &info) { return "At" + std::to_string(info.param); });

// One slide: the test name, the drawn number, how many 10 ms pauses it takes, and where the
// picture ends.
struct Slide {
    const char *name;
    int number;
    int steps;
    QPoint end;
};

class SlideTest : public CloseTest, public testing::WithParamInterface<Slide> {};

TEST_P(SlideTest, StepsFivePixelsUntilTheWindowIsOffTheScreen) {
    const Slide &slide = GetParam();
    Place(100, 50);
    Quit(slide.number);
    EXPECT_EQ(PauseLengths(), std::vector<int>(slide.steps, 10));
    // Left covers 314 pixels in 63 steps, ending at 100 - 315 = -215; Up's 245 pixels take exactly
    // 49 steps, ending at -195; numbers 5 and 9 slide like 0 and 4.
    EXPECT_EQ(End(), slide.end);
    QPoint at(100, 50);
    for (const FakeSystem::Pause &pause : system.pauses) {
        const QPoint step = pause.at - at;
        // Every step moves five pixels in total, counting both axes.
        EXPECT_EQ(std::abs(step.x()) + std::abs(step.y()), 5);
        at = pause.at;
    }
}

// From (100, 50): left needs 314 pixels, right 924, up 245, down 718.
INSTANTIATE_TEST_SUITE_P(Numbers, SlideTest,
                         testing::Values(Slide{"Left", 0, 63, {-215, 50}},
                                         Slide{"Right", 1, 185, {1025, 50}},
                                         Slide{"Up", 3, 49, {100, -195}},
                                         Slide{"Down", 4, 144, {100, 770}},
                                         Slide{"FiveLikeZero", 5, 63, {-215, 50}},
                                         Slide{"NineLikeFour", 9, 144, {100, 770}}),
                         [](const auto &info) { return std::string(info.param.name); });

// A start already beyond the screen's edge in the direction the drawn number slides.
struct PastTheEdge {
    const char *name;
    QPoint start;
    int number;
};

class PastTheEdgeTest : public CloseTest, public testing::WithParamInterface<PastTheEdge> {};

TEST_P(PastTheEdgeTest, AWindowAlreadyPastTheEdgeDoesNotMove) {
    const QPoint start = GetParam().start;
    Place(start.x(), start.y());
    Quit(GetParam().number);
    EXPECT_TRUE(system.pauses.empty());
    // With no move to make, the picture shows once, at the start, and nothing pauses.
    EXPECT_EQ(picture.places, std::vector<QRect>({{start, QSize(214, 195)}}));
}

// A left of -214 or a top of -195 puts the frame's far edge at 0; 1024 and 768 are the screen's
// width and height.
INSTANTIATE_TEST_SUITE_P(Edges, PastTheEdgeTest,
                         testing::Values(PastTheEdge{"JustPastTheLeft", {-214, 50}, 0},
                                         PastTheEdge{"FarPastTheLeft", {-500, 50}, 0},
                                         PastTheEdge{"Right", {1024, 50}, 1},
                                         PastTheEdge{"Top", {100, -195}, 3},
                                         PastTheEdge{"Bottom", {100, 768}, 4}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CloseTest, TheShakeFollowsTheFormula) {
    Place(300, 200);
    system.buttons = {QMessageBox::Yes};
    // The first draw picks the shake; the next 100 give an x and a y offset for each of its 50
    // steps.
    system.draws.push_back(2);
    for (int k = 0; k < 100; ++k)
        system.draws.push_back(k * 7919 + 13);
    form->close();
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(PauseLengths(), std::vector<int>(50, 30));
    int left = 300, top = 200;
    for (int i = 0; i < 50; ++i) {
        // Step 0: dx = 13 % 80 - 80 = -67 times sin 0, so left stays 300; dy = 7932 % 80 - 80 =
        // -68 times cos 0, so top becomes 132.
        const int dx = ((2 * i) * 7919 + 13) % 80 - 80;
        left = static_cast<int>(dx * std::sin(i) + left + i);
        const int dy = ((2 * i + 1) * 7919 + 13) % 80 - 80;
        top = static_cast<int>(dy * std::cos(i) + top + i);
        EXPECT_EQ(system.pauses[i].at, QPoint(left, top)) << "step " << i;
    }
}

// The moves are a picture's, in a window that no window manager handles, so that none keeps it
// inside the work area: it shows where the window was, with the window's client area, while the
// window itself is hidden.
TEST_F(CloseTest, APictureOfTheWindowLeavesTheScreenInItsPlace) {
    Add({"/pages/one.htm", "/pages/two.htm"});
    Place(100, 50);
    const QImage client = form->grab().toImage();
    // The client area's offset inside the frame, used to find it in the picture's grab.
    const QPoint inFrame = form->geometry().topLeft() - form->frameGeometry().topLeft();
    int looked = 0;
    system.onPause = [&](QWidget *shown) {
        ASSERT_NE(shown, nullptr) << "no picture stands in for the window";
        // Only the first pause's picture is checked in detail; later pauses are only counted.
        if (looked++)
            return;
        const Qt::WindowFlags unmanaged =
            Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint;
        EXPECT_EQ(shown->windowFlags() & unmanaged, unmanaged);
        // At the first pause the picture has already taken one 5-pixel step left from 100.
        EXPECT_EQ(shown->frameGeometry(), QRect(95, 50, 214, 195));
        const QImage seen = shown->grab().toImage().convertToFormat(client.format());
        EXPECT_EQ(seen.copy(QRect(inFrame, client.size())), client)
            << "the picture does not show the client area";
    };
    Quit(0);
    // Animation 0 from (100, 50) pauses 63 times, once per step.
    EXPECT_EQ(looked, 63);
    ASSERT_FALSE(picture.places.empty()) << "no picture showed";
    EXPECT_EQ(picture.places.front(), QRect(100, 50, 214, 195));
    EXPECT_EQ(End(), QPoint(-215, 50));
    for (const FakeSystem::Pause &pause : system.pauses)
        EXPECT_FALSE(pause.windowShown) << "the window shows beside its picture";
    EXPECT_EQ(QApplication::topLevelWidgets().count(form.get()), 1)
        << "the picture outlives the animation";
}

// Wayland lets no program place its window, so every animation ends at once; the question is
// asked all the same.
class UnplacedTest : public CloseTest,
                     public testing::WithParamInterface<std::tuple<const char *, int>> {};

TEST_P(UnplacedTest, YesClosesWithoutAnimation) {
    const auto [platform, number] = GetParam();
    system.platformName = platform;
    // The log is cleared so only this close's question is compared.
    system.log.clear();
    Place(100, 50);
    Quit(number);
    EXPECT_EQ(system.log, QStringList({"box Confirm: Quit?"}));
    EXPECT_TRUE(system.pauses.empty());
    EXPECT_EQ(End(), QPoint(100, 50));
}

INSTANTIATE_TEST_SUITE_P(Wayland, UnplacedTest,
                         testing::Combine(testing::Values("wayland", "wayland-egl"),
                                          testing::Range(0, 5)),
                         [](const auto &info) {
                             // Names the ten cases, two platform names times numbers 0 to 4, such
                             // as WaylandEglAnimation3.
                             const bool egl = std::get<0>(info.param) != std::string("wayland");
                             return std::string(egl ? "WaylandEgl" : "Wayland") + "Animation" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Every box opens above the main window, also while another window is active.
TEST_F(WindowTest, EveryBoxBelongsToTheMainWindow) {
    ASSERT_EQ(framework::MainWindow(), form.get());
    framework::Window second;
    // Creating a second Window must not replace the first as the main window.
    EXPECT_EQ(framework::MainWindow(), form.get()) << "a later form took the main window's place";
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    // No answers the Quit question; the two Oks close the warning and the error box.
    system.buttons = {QMessageBox::No, QMessageBox::Ok, QMessageBox::Ok};
    form->close();
    framework::ShowMessage(QMessageBox::Warning, "Some pages could not be read.");
    framework::ShowException(std::make_exception_ptr(std::runtime_error("No room on the disk.")));
    EXPECT_EQ(
        system.log,
        QStringList({"box Confirm: Quit?",
                     "box " + QApplication::applicationName() + ": Some pages could not be read.",
                     "box " + QApplication::applicationName() + ": No room on the disk."}));
    // All three boxes had the main form as owner, though another window was active.
    EXPECT_EQ(system.owners, std::vector<QWidget *>(3, form.get()));
}

TEST(Generator, ThirtyOneBitsRepeatedBySeed) {
    framework::Platform first, second;
    first.Randomize(42);
    second.Randomize(42);
    // Set once any of the 1000 numbers reaches 2^30, the top of 31 bits.
    bool high = false;
    for (int i = 0; i < 1000; ++i) {
        const int number = first.Random();
        // Two generators seeded alike must give the same sequence, each number non-negative.
        EXPECT_EQ(number, second.Random());
        EXPECT_GE(number, 0);
        high = high || number >= (1 << 30);
    }
    EXPECT_TRUE(high) << "the top bit of 31 is never set";
}

} // namespace
