// The list's colour pulse. Its state lives as long as the program, so these tests have a program
// of their own, and the first of them sees the pulse from its start.
#include "fixture.h"

#include <QSignalSpy>
#include <QTimer>

namespace {

QColor Background(const TForm1 &form) {
    return form.ListBox1->palette().color(QPalette::Base);
}

TEST(Pulse, StepsBetweenDarkAndLightBlueAndKeepsGoingInANewWindow) {
    auto form = std::make_unique<TForm1>();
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
            form->Timer1Timer(form->Timer1);
            ++tick;
        }
        EXPECT_EQ(Background(*form), colour) << "tick " << tick;
    }

    // The pulse belongs to the program, not to the window.
    form = std::make_unique<TForm1>();
    form->Timer1Timer(form->Timer1);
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
    TForm1 form;
    Form1 = &form;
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
    TForm1 form;
    Form1 = &form;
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

} // namespace
