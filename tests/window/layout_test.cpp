// The window's controls, its look, the layout rule, the anchors and the fit to the frame.
#include "fixture.h"

#include <QImage>
#include <QSet>

namespace {

struct Control {
    const char *caption;
    QRect place;
};

// The form as created, before the window is shown and anything is laid out again.
TEST(Form, ControlsAsCreated) {
    FakeSystem system;
    framework::SetSystem(&system);
    framework::Window form;
    const std::pair<QWidget *, Control> controls[] = {
        {form.ListBox1, {nullptr, {16, 16, 189, 135}}},
        {form.Button1, {">>  Add", {0, 0, 110, 17}}},
        {form.Button2, {">> Merge <<", {96, 150, 109, 20}}},
        {form.Button3, {"Rem >>", {109, 0, 96, 17}}},
        {form.Button4, {"^", {0, 17, 17, 65}}},
        {form.Button5, {"v", {0, 82, 17, 68}}},
        {form.Button6, {"Sort", {48, 150, 49, 20}}},
        {form.Button7, {"Clear", {0, 150, 49, 20}}},
    };
    for (const auto &[widget, control] : controls) {
        EXPECT_EQ(widget->geometry(), control.place) << widget->objectName().toStdString();
        EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
        if (control.caption) {
            EXPECT_EQ(static_cast<QPushButton *>(widget)->text(), control.caption);
        }
    }
    EXPECT_EQ(form.windowTitle(), "Weavelot");
    EXPECT_EQ(form.windowType(), Qt::Window) << "not a plain top-level window";
    EXPECT_EQ(form.font().family(), "MS Sans Serif");
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(form.ListBox1->count(), 0);
    EXPECT_FALSE(form.Logic().Sorted());
    EXPECT_EQ(form.ListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(form.ListBox1->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(form.ListBox1->palette().color(QPalette::Text), QColor(Qt::yellow));
    EXPECT_EQ(form.ListBox1->palette().color(QPalette::Base), QColor(0x20, 0x40, 0x80));
    framework::SetSystem(nullptr);
}

TEST(Form, IconIs32By32In16Colours) {
    framework::Window form;
    const QImage icon = form.windowIcon().pixmap(32, 32).toImage();
    ASSERT_EQ(icon.size(), QSize(32, 32));
    QSet<QRgb> colours;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x)
            colours.insert(icon.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 2);
    EXPECT_LE(colours.size(), 16);
}

// Where the controls are at the first layout (214 x 195 outside) and at 254 x 225 outside: the
// list and the bottom row follow the outer size, ^ and v share the height by the layout rule.
struct Place {
    const char *control;
    QRect first, resized;
};
const Place kPlaces[] = {
    {"ListBox1", {16, 16, 193, 155}, {16, 16, 233, 185}},
    {"Button1", {0, 0, 107, 17}, {0, 0, 127, 17}},
    {"Button2", {96, 170, 113, 20}, {96, 200, 153, 20}},
    {"Button3", {107, 0, 107, 17}, {127, 0, 127, 17}},
    {"Button4", {0, 17, 17, 66}, {0, 17, 17, 81}},
    {"Button5", {0, 83, 17, 68}, {0, 98, 17, 83}},
    {"Button6", {48, 170, 49, 20}, {48, 200, 49, 20}},
    {"Button7", {0, 170, 49, 20}, {0, 200, 49, 20}},
};

void ExpectPlaces(const framework::Window &form, QRect Place::*layout) {
    for (const Place &place : kPlaces) {
        const QWidget *control = form.findChild<QWidget *>(place.control);
        ASSERT_NE(control, nullptr) << place.control;
        const QRect got = control->geometry();
        EXPECT_EQ(got, place.*layout) << place.control << " at " << got.x() << ", " << got.y()
                                      << ", " << got.width() << " x " << got.height();
    }
}

// The offscreen platform frames windows with 2 pixels on every side.
TEST_F(WindowTest, FirstLayoutFollowsTheOuterSizeCentredOnTheScreen) {
    ASSERT_EQ(form->geometry().size(), QSize(210, 191)) << "the frame is not 2 pixels wide";
    EXPECT_EQ(form->frameGeometry(), QRect(405, 286, 214, 195));
    // The client area is 4 wider and 20 higher than the form was designed with.
    ExpectPlaces(*form, &Place::first);
    EXPECT_EQ(form->ListBox1->visualItemRect(new QListWidgetItem("x", form->ListBox1)).height(),
              13);
}

TEST_F(WindowTest, ResizingMovesTheAnchoredControlsAndRunsTheRule) {
    form->resize(250, 221);
    ExpectPlaces(*form, &Place::resized);

    form->resize(210, 191);
    EXPECT_EQ(form->ListBox1->geometry(), QRect(16, 16, 193, 155));
    EXPECT_EQ(form->Button3->geometry(), QRect(107, 0, 107, 17));
}

TEST(FitFrame, NarrowsAFrameThatLeavesLessThanTheLeastClientArea) {
    struct Case {
        QSize outer;
        QMargins frame, fitted;
    };
    const Case cases[] = {
        {{214, 195}, {2, 2, 2, 2}, {2, 2, 2, 2}},
        {{214, 195}, {4, 20, 4, 4}, {4, 20, 4, 4}},
        // A compositor's shadow: the caption side is kept, the far side gives way first.
        {{214, 195}, {38, 59, 38, 38}, {8, 24, 0, 0}},
        {{214, 195}, {0, 20, 30, 0}, {0, 20, 8, 0}},
        {{214, 195}, {5, 10, 5, 16}, {5, 10, 3, 14}},
        // The user asked for less than the least client area: no frame at all is left.
        {{200, 160}, {2, 2, 2, 2}, {0, 0, 0, 0}},
        {{300, 300}, {38, 59, 38, 38}, {38, 59, 38, 38}},
    };
    const auto sides = [](const QMargins &m) {
        return std::vector<int>{m.left(), m.top(), m.right(), m.bottom()};
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sides(framework::FitFrame(c.outer, {206, 171}, c.frame)), sides(c.fitted))
            << c.outer.width() << " x " << c.outer.height() << ", frame "
            << testing::PrintToString(sides(c.frame));
    }
}

// Where each button's caption is drawn, centred in it, must lie in the client area.
void ExpectEveryControlShows(const framework::Window &form) {
    const QRect client = form.rect();
    EXPECT_TRUE(client.contains(form.ListBox1->geometry())) << "the list is cut off";
    for (const QPushButton *button : {form.Button1, form.Button2, form.Button3, form.Button4,
                                      form.Button5, form.Button6, form.Button7}) {
        const QRect place = button->geometry();
        const int width = button->fontMetrics().horizontalAdvance(button->text());
        const QRect caption(place.center().x() - width / 2, place.top(), width, place.height());
        EXPECT_TRUE(client.contains(caption))
            << "\"" << button->text().toStdString() << "\" at " << place.x() << ", " << place.y()
            << ", " << place.width() << " x " << place.height() << " in " << client.width() << " x "
            << client.height();
    }
}

// A window manager that reports its frame is believed, over the frame measured out to its
// outermost window, which can take in a shadow; a measured frame that would leave less than the
// designed client area (206 x 171) is narrowed.
TEST(Frame, TheClientAreaIsTheOuterSizeLessTheRealFrame) {
    const QMargins shadow(38, 59, 38, 38);
    struct Case {
        const char *name;
        std::optional<QMargins> reported;
        QMargins measured;
        QRect client;
    };
    const Case cases[] = {
        {"reported, shadow measured", QMargins(4, 20, 4, 4), shadow, {409, 306, 206, 171}},
        {"thin frame reported", QMargins(1, 18, 1, 1), shadow, {406, 304, 212, 176}},
        // Openbox's, a row higher than designed for.
        {"thick frame reported", QMargins(1, 20, 1, 5), shadow, {406, 306, 212, 170}},
        {"shadow, nothing reported", std::nullopt, shadow, {413, 310, 206, 171}},
        {"thin frame measured", std::nullopt, {3, 3, 3, 3}, {408, 289, 208, 189}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        system.reportedFrame = c.reported;
        system.measuredFrame = c.measured;
        framework::SetSystem(&system);
        framework::Window form;
        Form1 = &form.Logic();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.geometry() == c.client; }))
            << form.geometry().x() << ", " << form.geometry().y() << ", " << form.width() << " x "
            << form.height();
        // The layout rule sees the outer size without the shadow.
        EXPECT_EQ(form.OuterSize(), QSize(214, 195));
        EXPECT_EQ(form.Button3->geometry(), QRect(107, 0, 107, 17));
        EXPECT_EQ(form.Button5->geometry(), QRect(0, 83, 17, 68));
        ExpectEveryControlShows(form);
        Form1 = nullptr;
        framework::SetSystem(nullptr);
    }
}

// On Wayland alone Qt's own decoration is the frame, exactly; a frame the compositor draws is
// not told, and the client area keeps its designed size. Either way the layout rule sees the
// outer size, so "v" reaches down to the bottom row.
TEST(Frame, OnWaylandTheClientAreaIsTheOuterSizeLessTheDecoration) {
    struct Case {
        const char *name;
        QMargins own;
        QSize client;
    };
    const Case cases[] = {
        {"Qt's decoration", {3, 30, 3, 3}, {208, 162}},
        {"the compositor's frame", {}, {206, 171}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        system.platformName = "wayland";
        system.qtFrame = c.own;
        framework::SetSystem(&system);
        framework::Window form;
        Form1 = &form.Logic();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.size() == c.client; }))
            << form.width() << " x " << form.height();
        EXPECT_EQ(form.OuterSize(), QSize(214, 195));
        EXPECT_EQ(form.Button3->geometry(), QRect(107, 0, 107, 17));
        EXPECT_EQ(form.Button5->geometry(), QRect(0, 83, 17, 68));
        EXPECT_GE(form.Button5->geometry().bottom() + 1, form.Button7->y()) << "a gap under v";
        ExpectEveryControlShows(form);
        Form1 = nullptr;
        framework::SetSystem(nullptr);
    }
}

// Qt's decoration can come after the window was fitted to the compositor's frame, drawn inside
// the window as it stands; and the compositor can then answer with the size of the first fit.
TEST(Frame, OnWaylandADecorationThatComesLateIsFittedToo) {
    FakeSystem system;
    system.platformName = "wayland";
    system.qtFrame = QMargins();
    framework::SetSystem(&system);
    framework::Window form;
    Form1 = &form.Logic();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.size() == QSize(206, 171); }));
    system.qtFrame = QMargins(3, 30, 3, 3);
    form.resize(200, 138);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.size() == QSize(208, 162); }))
        << form.width() << " x " << form.height();
    EXPECT_EQ(form.OuterSize(), QSize(214, 195));
    form.resize(200, 138); // the first fit's 206 x 171, decoration included
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.size() == QSize(208, 162); }))
        << "after an earlier fit's size came back: " << form.width() << " x " << form.height();
    Form1 = nullptr;
    framework::SetSystem(nullptr);
}

TEST_F(WindowTest, TabGoesThroughTheControlsInOrder) {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QWidget *const order[] = {form->ListBox1, form->Button1, form->Button2,
                              form->Button3,  form->Button4, form->Button5,
                              form->Button6,  form->Button7, form->ListBox1};
    EXPECT_EQ(QApplication::focusWidget(), order[0]);
    for (size_t i = 1; i < std::size(order); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "after tab " << i;
    }
}

} // namespace
