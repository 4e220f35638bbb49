// The list's colour pulse. Its state lives as long as the program, so these tests have a program
// of their own, and the first of them sees the pulse from its start.
#include "fixture.h"

#include <QSignalSpy>
#include <QTimer>

#include <cmath>

namespace {

QColor Background(const framework::Window &form) {
    return form.ListBox1->palette().color(QPalette::Base);
}

TEST(Pulse, StepsBetweenDarkAndLightBlueAndKeepsGoingInANewWindow) {
    auto form = std::make_unique<framework::Window>();
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 100);
    EXPECT_EQ(Background(*form), QColor(0x20, 0x40, 0x80));

    const std::map<int, QColor> expected = {
        {1, {34, 68, 135}},   {2, {36, 72, 143}},  {15, {62, 124, 247}}, {16, {64, 128, 255}},
        {17, {62, 124, 247}}, {31, {34, 68, 135}}, {32, {32, 64, 127}},  {33, {34, 68, 135}},
        {48, {64, 128, 255}}, {64, {32, 64, 127}}, {65, {34, 68, 135}},
    };
    int tick = 0;
    for (const auto &[at, colour] : expected) {
        while (tick < at) {
            form->Logic().Timer1Timer();
            ++tick;
        }
        EXPECT_EQ(Background(*form), colour) << "tick " << tick;
    }

    // The pulse belongs to the program, not to the window.
    form = std::make_unique<framework::Window>();
    form->Logic().Timer1Timer();
    EXPECT_EQ(Background(*form), QColor(36, 72, 143));
}

// Presses a key in the modal box once it is open.
void Answer(Qt::Key key, int afterMilliseconds) {
    QTimer::singleShot(afterMilliseconds, [key] {
        QWidget *box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        QTest::keyClick(box, key);
    });
}

// The real box, answered from the keyboard: Enter is Yes, Esc and the close box are No. The
// list goes on pulsing while it is open.
TEST(Pulse, GoesOnWhileAConfirmBoxIsOpen) {
    framework::Window form;
    Form1 = &form.Logic();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QSignalSpy ticks(form.Timer1, &QTimer::timeout);

    Answer(Qt::Key_Return, 350);
    EXPECT_TRUE(framework::ConfirmBox("Create bookmarks?"));
    EXPECT_GE(ticks.count(), 3);
    Answer(Qt::Key_Escape, 50);
    EXPECT_FALSE(framework::ConfirmBox("Set lines between files?"));
    QTimer::singleShot(50, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_FALSE(framework::ConfirmBox("Remove all files?"));

    QTimer::singleShot(50, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Confirm");
        EXPECT_EQ(box->text(), "Quit?");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->button(QMessageBox::Yes)->text(), "&Yes");
        EXPECT_EQ(box->button(QMessageBox::No)->text(), "&No");
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
        box->close();
    });
    framework::ConfirmBox("Quit?");
    Form1 = nullptr;
}

// The exit animation's pauses block the program: no tick is handled until the window closes.
TEST(Pulse, PausesDuringAnExitAnimation) {
    struct RealPauses : FakeSystem {
        void Sleep(int milliseconds) override { Platform::Sleep(milliseconds); }
    } system;
    framework::SetSystem(&system);
    framework::Window form;
    Form1 = &form.Logic();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QSignalSpy ticks(form.Timer1, &QTimer::timeout);
    // 40 steps of 10 ms to the left.
    form.move(-14, 100);
    system.buttons = {QMessageBox::Yes};
    system.draws = {0};
    QElapsedTimer clock;
    clock.start();
    form.close();
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_EQ(ticks.count(), 0);
    EXPECT_FALSE(form.isVisible());
    Form1 = nullptr;
    framework::SetSystem(nullptr);
}

// The contrast ratio of two colours as the Web Content Accessibility Guidelines define it.
double Contrast(QColor a, QColor b) {
    auto luminance = [](QColor c) {
        auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The selection and the focus mark stand out against the list at every colour of the pulse, so
// that one can see what "Rem >>" removes and what "^" moves.
TEST(Pulse, SelectionAndFocusMarkStandOutAtEveryColour) {
    framework::Window form;
    Form1 = &form.Logic();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QListWidget *list = form.ListBox1;
    for (const char *page : {"a", "b", "c"})
        list->addItem(page);
    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    QCoreApplication::processEvents(); // lays the entries out
    auto marks = [&] {
        const QImage shot = list->viewport()->grab().toImage();
        const QRect selected = list->visualItemRect(list->item(0));
        struct {
            QColor base, selection, mark, markOnSelection;
        } colours;
        colours.base = shot.pixelColor(list->viewport()->width() / 2, 3 * selected.height() + 5);
        colours.selection = shot.pixelColor(selected.right() - 3, selected.center().y());
        list->setCurrentRow(1, QItemSelectionModel::NoUpdate);
        const QImage unselected = list->viewport()->grab().toImage();
        colours.mark = unselected.pixelColor(selected.center().x(), selected.height());
        list->setCurrentRow(2, QItemSelectionModel::NoUpdate);
        const QImage both = list->viewport()->grab().toImage();
        colours.markOnSelection = both.pixelColor(selected.center().x(), 2 * selected.height());
        return colours;
    };
    for (int tick = 0; tick < 32; ++tick) {
        SCOPED_TRACE(tick);
        form.Logic().Timer1Timer();
        const auto c = marks();
        EXPECT_EQ(c.base, Background(form));
        EXPECT_GE(Contrast(c.selection, c.base), 3.0);
        EXPECT_GE(Contrast(c.mark, c.base), 3.0);
        EXPECT_GE(Contrast(c.markOnSelection, c.selection), 3.0);
    }
    Form1 = nullptr;
}

} // namespace
