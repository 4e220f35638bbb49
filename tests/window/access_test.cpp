// What a screen reader and a keyboard user get from the window.
#include "fixture.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QToolTip>

#include <cmath>

namespace {

// Returns a marker text instead of dereferencing null when Qt gives the control no accessibility
// interface, so a failing expectation shows the cause rather than crashing.
QString Spoken(QWidget *control, QAccessible::Text part) {
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
    return accessible ? accessible->text(part) : "(no interface)";
}

TEST_F(WindowTest, EveryControlHasASpokenNameAndDescription) {
    // Names must match exactly what a screen reader speaks; descriptions are only required to be
    // non-empty.
    const std::pair<QWidget *, const char *> controls[] = {
        {form->ListBox1, "Pages to merge"}, {form->Button1, "Add pages"},
        {form->Button2, "Merge the pages"}, {form->Button3, "Remove selected pages"},
        {form->Button4, "Move up"},         {form->Button5, "Move down"},
        {form->Button6, "Sort the list"},   {form->Button7, "Clear the list"},
    };
    for (const auto &[control, name] : controls) {
        // All eight controls share one loop, so the trace names the control in any failure.
        SCOPED_TRACE(name);
        EXPECT_EQ(Spoken(control, QAccessible::Name), name);
        EXPECT_FALSE(Spoken(control, QAccessible::Description).isEmpty());
    }
}

// The list says that several entries can be selected, and gives the selection as its selected
// rows and each entry's state; a row that goes away takes its entry with it.
TEST_F(WindowTest, TheListTellsItsSelectionToScreenReaders) {
    Add({"/p/a.htm", "/p/b.htm", "/p/c.htm"});
    QListWidget *list = form->ListBox1;
    // NoUpdate moves the current row, the one with focus, to row 2 without touching the selection,
    // so focus and selection can be checked apart.
    list->setCurrentRow(2, QItemSelectionModel::NoUpdate);
    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(accessible);
    EXPECT_TRUE(accessible->state().multiSelectable);
    EXPECT_EQ(accessible->role(), QAccessible::List);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Pages to merge");
    ASSERT_TRUE(accessible->tableInterface());
    // Rows 0 and 2 were selected above, and the table interface reports them in order.
    EXPECT_EQ(accessible->tableInterface()->selectedRows(), QList<int>({0, 2}));
    ASSERT_EQ(accessible->childCount(), 3);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        QAccessibleInterface *entry = accessible->child(row);
        ASSERT_TRUE(entry);
        EXPECT_EQ(accessible->indexOfChild(entry), row);
        EXPECT_EQ(entry->text(QAccessible::Name), list->item(row)->text());
        const QAccessible::State state = entry->state();
        EXPECT_TRUE(state.selectable);
        // Row 1 is the only unselected row, and only row 2, made current above, has focus.
        EXPECT_EQ(bool(state.selected), row != 1);
        EXPECT_EQ(bool(state.focused), row == 2);
    }
    // A screen reader can change the selection too.
    ASSERT_TRUE(accessible->tableInterface()->selectRow(1));
    // After selecting row 1 and unselecting row 0, the selection is rows 1 and 2.
    ASSERT_TRUE(accessible->tableInterface()->unselectRow(0));
    EXPECT_EQ(Selected(), QList<int>({1, 2}));

    // Button3 removes the selected rows 1 and 2, leaving only a.htm; asking for a child past the
    // end then yields null.
    form->Button3->click();
    EXPECT_EQ(accessible->childCount(), 1);
    EXPECT_EQ(accessible->child(0)->text(QAccessible::Name), "/p/a.htm");
    EXPECT_EQ(accessible->child(1), nullptr);
}

// What the list's description says once the command's events are handled.
QString Told(QWidget *list) {
    // Pending events are handled first, because the description is expected to change only once
    // the command's events have run.
    QCoreApplication::processEvents();
    return Spoken(list, QAccessible::Description);
}

TEST_F(WindowTest, TheListTellsItsCountToScreenReaders) {
    // Before anything is added the description reads "0 files".
    EXPECT_EQ(Spoken(form->ListBox1, QAccessible::Description), "0 files");
    Add({"/a", "/b", "/c"});
    EXPECT_EQ(Told(form->ListBox1), "3 pages added, 3 in the list");
    form->ListBox1->item(0)->setSelected(true);
    form->Button3->click();
    EXPECT_EQ(Told(form->ListBox1), "1 page removed, 2 in the list");
    // Clear asks for confirmation first; this Yes is the answer the fake system gives the box.
    system.buttons = {QMessageBox::Yes};
    form->Button7->click();
    EXPECT_EQ(Told(form->ListBox1), "2 pages removed, 0 in the list");
}

// One case of ChangeTest: a name for the generated test, the command run against the window and
// fake system, and the description expected afterwards.
struct Change {
    const char *name;
    std::function<void(framework::Window &, FakeSystem &)> command;
    const char *told; ///< nullptr: nothing new is told
};

// Lets GoogleTest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const Change &c, std::ostream *out) {
    *out << c.name;
}

class ChangeTest : public WindowTest, public testing::WithParamInterface<Change> {};

// Each command that edits the list tells a screen reader what changed and how many are left, in
// the list's description, which it reads again when it changes.
TEST_P(ChangeTest, CommandsTellWhatChanged) {
    const Change &c = GetParam();
    // Four entries make every command's count checkable: two removed leaves 2, one added makes 5.
    Add({"/p/one.htm", "/p/two.html", "/p/three.htm", "/p/four.htm"});
    // Row 1, two.html, becomes current so that Up moves it to place 1 and Down to place 3.
    form->ListBox1->setCurrentRow(1, QItemSelectionModel::NoUpdate);
    // The description is read after the Add, so a command that tells nothing is checked by this
    // text staying the same.
    const QString before = Told(form->ListBox1);
    ASSERT_EQ(before, "4 pages added, 4 in the list");
    c.command(*form, system);
    // A null told means the description must still equal the text from before the command.
    EXPECT_EQ(Told(form->ListBox1), c.told ? QString(c.told) : before);
}

// Adds each given row to the selection and leaves rows already selected as they are.
void Select(framework::Window &form, QList<int> rows) {
    for (int row : rows)
        form.ListBox1->item(row)->setSelected(true);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, ChangeTest,
    testing::Values(
        Change{"AddOne",
               [](framework::Window &form, FakeSystem &system) {
                   // Queues the file the open dialog will answer with; Button1 then adds it as the
                   // fifth page.
                   system.files.push_back({"/p/five.htm"});
                   form.Button1->click();
               },
               "1 page added, 5 in the list"},
        Change{"AddCancelled",
               [](framework::Window &form, FakeSystem &system) {
                   // An empty answer from the open dialog adds nothing, so the description must
                   // stay as it was.
                   system.files.push_back({});
                   form.Button1->click();
               },
               nullptr},
        Change{"Drop",
               [](framework::Window &form, FakeSystem &) {
                   // Emits the list's FilesDropped signal directly, as a drop of two files would.
                   emit form.ListBox1->FilesDropped({"/p/five.htm", "/p/six.htm"});
               },
               "2 pages added, 6 in the list"},
        Change{"RemoveTwo",
               [](framework::Window &form, FakeSystem &) {
                   // Rows 0 and 3 are removed, leaving 2 of the 4.
                   Select(form, {0, 3});
                   form.Button3->click();
               },
               "2 pages removed, 2 in the list"},
        Change{"DeleteKey",
               [](framework::Window &form, FakeSystem &) {
                   Select(form, {2});
                   // The Delete key on the list removes the selected row 2 as the remove button
                   // does, leaving 3.
                   QTest::keyClick(form.ListBox1, Qt::Key_Delete);
               },
               "1 page removed, 3 in the list"},
        Change{"RemoveNothingSelected",
               [](framework::Window &form, FakeSystem &) { form.Button3->click(); },
               "No page selected, 4 in the list"},
        Change{"Up", [](framework::Window &form, FakeSystem &) { form.Button4->click(); },
               "two.html moved to place 1 of 4"},
        Change{"UpOnFirst",
               [](framework::Window &form, FakeSystem &) {
                   // Row 0 is already first, so Up keeps one.htm at place 1 and says so.
                   form.ListBox1->setCurrentRow(0, QItemSelectionModel::NoUpdate);
                   form.Button4->click();
               },
               "one.htm stays at place 1 of 4"},
        Change{"Down", [](framework::Window &form, FakeSystem &) { form.Button5->click(); },
               "two.html moved to place 3 of 4"},
        Change{"DownOnLast",
               [](framework::Window &form, FakeSystem &) {
                   // Row 3 is the last of four, so Down keeps four.htm at place 4.
                   form.ListBox1->setCurrentRow(3, QItemSelectionModel::NoUpdate);
                   form.Button5->click();
               },
               "four.htm stays at place 4 of 4"},
        Change{"Sort", [](framework::Window &form, FakeSystem &) { form.Button6->click(); },
               "List sorted, 4 in the list"},
        Change{"Clear",
               [](framework::Window &form, FakeSystem &system) {
                   // Yes confirms the clear, so all 4 pages are removed.
                   system.buttons.push_back(QMessageBox::Yes);
                   form.Button7->click();
               },
               "4 pages removed, 0 in the list"},
        Change{"ClearAnsweredNo",
               [](framework::Window &form, FakeSystem &system) {
                   // No leaves the list untouched, so nothing new is told.
                   system.buttons.push_back(QMessageBox::No);
                   form.Button7->click();
               },
               nullptr}),
    [](const testing::TestParamInfo<Change> &info) { return info.param.name; });

// WCAG's relative luminance and contrast ratio.
double Luminance(QColor colour) {
    // Linearises an sRGB channel in 0..1: small values scale straight down, the rest follow the
    // 2.4 power curve; the weighted sum gives 0 for black and 1 for white.
    auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double Contrast(QColor a, QColor b) {
    const double la = Luminance(a), lb = Luminance(b);
    // Lighter over darker luminance, each plus 0.05: 1 for equal colours, 21 for black against
    // white; the tests demand at least 3.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The edges of the list, where a frame shows, at the middle of each side.
std::vector<QPoint> Edges(QSize size) {
    // The second pixel in from each side, at that side's middle, where a frame along the
    // viewport's border shows.
    return {{1, size.height() / 2},
            {size.width() - 2, size.height() / 2},
            {size.width() / 2, 1},
            {size.width() / 2, size.height() - 2}};
}

// A frame tells that the keys go to the list, whatever blue the pulse has reached: the darkest,
// one between and the lightest.
TEST_F(WindowTest, TheListShowsItHasTheKeyboardFocusAtEveryColourOfThePulse) {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QListWidget *list = form->ListBox1;
    for (int level : {32, 48, 64}) {
        SCOPED_TRACE(level);
        // Level 32 gives (32, 64, 127) and level 64 gives (64, 128, 255), so the blue channel
        // stays in range at the lightest.
        const QColor blue(level, 2 * level, 4 * level - 1);
        QPalette palette = list->palette();
        palette.setColor(QPalette::Base, blue);
        list->setPalette(palette);

        // Focus goes to Button1 first so the unfocused picture shows no frame, then to the list
        // for the focused one.
        form->Button1->setFocus();
        const QImage unfocused = list->viewport()->grab().toImage();
        list->setFocus();
        const QImage focused = list->viewport()->grab().toImage();
        for (const QPoint &at : Edges(focused.size())) {
            SCOPED_TRACE(testing::Message() << at.x() << "," << at.y());
            // Without focus the edges must be the plain background; with focus they must contrast
            // with it by at least 3.
            EXPECT_EQ(unfocused.pixelColor(at), blue);
            EXPECT_GE(Contrast(focused.pixelColor(at), blue), 3.0);
        }
    }
}

// A focused button stands out from its face all round, also when Tab brought the focus.
TEST_F(WindowTest, AFocusedButtonShowsItClearly) {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QPushButton *const buttons[] = {form->Button1, form->Button2, form->Button3, form->Button4,
                                    form->Button5, form->Button6, form->Button7};
    for (QPushButton *button : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        form->ListBox1->setFocus();
        const QImage unfocused = button->grab().toImage();
        // Tab is pressed from whichever widget has focus until the button gets it, so the focus
        // arrives by keyboard.
        while (!button->hasFocus())
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QImage focused = button->grab().toImage();
        QStyleOptionButton option;
        option.initFrom(button);
        // The style's own focus rectangle for a button, whose four side midpoints are sampled
        // below.
        const QRect ring =
            button->style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, button);
        const QPoint middle = ring.center();
        for (const QPoint &at :
             {QPoint(ring.left(), middle.y()), QPoint(ring.right(), middle.y()),
              QPoint(middle.x(), ring.top()), QPoint(middle.x(), ring.bottom())}) {
            SCOPED_TRACE(testing::Message() << at.x() << "," << at.y());
            // The same pixel is compared with and without focus, so a ratio of 3 means the ring
            // stands out from the button's face.
            EXPECT_GE(Contrast(focused.pixelColor(at), unfocused.pixelColor(at)), 3.0);
        }
    }
}

// One button's object name, the letter that presses it with Alt, and its exact caption.
struct Mnemonic {
    const char *button;
    Qt::Key key;
    const char *caption;
};

// Alt and a letter of the caption press the button; the caption stays as it is, with nothing
// underlined. The arrows take none.
TEST_F(WindowTest, ButtonsWithALetterHaveMnemonicsAndKeepTheirCaptions) {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The captions carry no mnemonic marker, yet Alt with the listed letter must still click each
    // button.
    const Mnemonic mnemonics[] = {{"Button1", Qt::Key_A, ">>  Add"},
                                  {"Button2", Qt::Key_M, ">> Merge <<"},
                                  {"Button3", Qt::Key_R, "Rem >>"},
                                  {"Button6", Qt::Key_S, "Sort"},
                                  {"Button7", Qt::Key_C, "Clear"}};
    Add({"/a"});
    // Two empty dialog answers and a No for the box answer the dialogs and the confirmation the
    // keys open.
    system.files = {{}, {}};
    system.buttons = {QMessageBox::No};
    for (const Mnemonic &m : mnemonics) {
        SCOPED_TRACE(m.button);
        auto *button = form->findChild<QPushButton *>(m.button);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), m.caption);
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        // Keys go to the list, not the button, so each shortcut must work from elsewhere in the
        // window; qWaitFor allows a click delivered later.
        QTest::keyClick(form->ListBox1, m.key, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return clicks.count() == 1; }));
    }
    EXPECT_EQ(system.log, QStringList({"open dialog", "open dialog", "save dialog",
                                       "box Confirm: Remove all files?"}));
    for (QPushButton *arrow : {form->Button4, form->Button5}) {
        EXPECT_TRUE(arrow->shortcut().isEmpty());
        // Neither arrow button has a shortcut or a mnemonic letter in its caption.
        EXPECT_EQ(QKeySequence::mnemonic(arrow->text()), QKeySequence());
    }
}

} // namespace
