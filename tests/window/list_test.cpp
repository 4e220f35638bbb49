// The file list commands.
#include "fixture.h"

#include <QToolTip>

namespace {

TEST_F(WindowTest, AddAppendsInDialogOrderKeepingDuplicatesAndCancelAddsNothing) {
    Add({"/p/b.htm", "/p/a.htm"});
    Add({"/p/b.htm"});
    Add({});
    EXPECT_EQ(Entries(), QStringList({"/p/b.htm", "/p/a.htm", "/p/b.htm"}));
    EXPECT_EQ(system.log, QStringList({"open dialog", "open dialog", "open dialog"}));
}

// Rows 0, 2 and 4 of /0 to /4 are selected, so /1 and /3 remain. Focus is put on Button3 first, so
// the check at 617 shows that the command itself moves the focus to the list.
TEST_F(WindowTest, RemoveDeletesEverySelectedEntryAndFocusesTheList) {
    Add({"/0", "/1", "/2", "/3", "/4"});
    for (int row : {0, 2, 4})
        form->ListBox1->item(row)->setSelected(true);
    form->Button3->setFocus();
    form->Button3->click();
    EXPECT_EQ(Entries(), QStringList({"/1", "/3"}));
    EXPECT_TRUE(form->ListBox1->hasFocus());

    // With nothing selected, only the focus moves.
    form->Button3->setFocus();
    form->Button3->click();
    EXPECT_EQ(Entries(), QStringList({"/1", "/3"}));
    EXPECT_TRUE(form->ListBox1->hasFocus());

    // Delete on the list does the same; on a button it does not.
    form->ListBox1->item(1)->setSelected(true);
    // Delete pressed while Button6 has the focus must leave the entries alone. The list gets the
    // focus only afterwards, so the check at 630 still sees both entries. Delete on the list at
    // 631 then removes the selected /3.
    form->Button6->setFocus();
    QTest::keyClick(form->Button6, Qt::Key_Delete);
    form->ListBox1->setFocus();
    EXPECT_EQ(Entries(), QStringList({"/1", "/3"}));
    QTest::keyClick(form->ListBox1, Qt::Key_Delete);
    EXPECT_EQ(Entries(), QStringList({"/1"}));
}

// current and selected give the focus mark and the selected rows before the click. entries,
// current2 and selected2 are what must hold after it.
struct MoveCase {
    const char *name;
    bool up;
    int current;
    QList<int> selected;
    QStringList entries;
    int current2;
    QList<int> selected2;
};

// Lets gtest name each instantiated case by its name in failure output.
void PrintTo(const MoveCase &c, std::ostream *out) {
    *out << c.name;
}

class MoveTest : public WindowTest, public testing::WithParamInterface<MoveCase> {};

// The moved entry comes back unselected with the focus mark; the others keep their marks.
TEST_P(MoveTest, MovesTheCurrentEntryOnly) {
    const MoveCase &c = GetParam();
    Add({"a", "b", "c", "d"});
    QListWidget *list = form->ListBox1;
    // NoUpdate moves the focus mark without touching the selection. The selection is then cleared
    // and rebuilt, so the mark and the selection are set independently.
    list->setCurrentRow(c.current, QItemSelectionModel::NoUpdate);
    list->clearSelection();
    for (int row : c.selected)
        list->item(row)->setSelected(true);
    QPushButton *button = c.up ? form->Button4 : form->Button5;
    button->setFocus();
    button->click();
    EXPECT_EQ(Entries(), c.entries);
    EXPECT_EQ(list->currentRow(), c.current2);
    EXPECT_EQ(Selected(), c.selected2);
    EXPECT_TRUE(list->hasFocus());
}

// In UpPastSelected, c on row 2 (with 1, 2 and 3 selected) swaps with b. The mark follows c to row
// 1 and c comes back unselected. b, now on row 2, and d keep their selection, which gives {2, 3}.
INSTANTIATE_TEST_SUITE_P(
    UpAndDown, MoveTest,
    testing::Values(MoveCase{"UpFromThird", true, 2, {0, 2}, {"a", "c", "b", "d"}, 1, {0}},
                    MoveCase{"UpPastSelected", true, 2, {1, 2, 3}, {"a", "c", "b", "d"}, 1, {2, 3}},
                    MoveCase{"UpOnFirst", true, 0, {0}, {"a", "b", "c", "d"}, 0, {0}},
                    MoveCase{"DownFromFirst", false, 0, {0, 1, 3}, {"b", "a", "c", "d"}, 1, {0, 3}},
                    MoveCase{"DownOnLast", false, 3, {}, {"a", "b", "c", "d"}, 3, {}}),
    [](const testing::TestParamInfo<MoveCase> &info) { return info.param.name; });

// A list that is not empty always has an entry with the focus mark, the first until it is moved,
// even before the list ever had the focus.
TEST_F(WindowTest, TheFirstEntryCarriesTheFocusMarkAsSoonAsThereIsOne) {
    QListWidget *list = form->ListBox1;
    EXPECT_EQ(list->currentRow(), -1);
    Add({"a", "b", "c"});
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(Selected().isEmpty());
    // Down moves a from row 0 although the list never had the focus. This shows that Add alone put
    // the mark on the first entry.
    form->Button5->click();
    EXPECT_EQ(Entries(), QStringList({"b", "a", "c"}));

    // Removing the entry with the mark hands it on.
    list->clearSelection();
    list->item(1)->setSelected(true);
    form->Button3->click();
    EXPECT_EQ(Entries(), QStringList({"b", "c"}));
    EXPECT_GE(list->currentRow(), 0);

    // Answers Clear's confirmation. TearDown fails if any answer is left unused.
    system.buttons = {QMessageBox::Yes};
    form->Button7->click();
    EXPECT_EQ(list->currentRow(), -1);
    Add({"d", "e"});
    EXPECT_EQ(list->currentRow(), 0);
    form->Button5->click();
    EXPECT_EQ(Entries(), QStringList({"e", "d"}));
}

TEST_F(WindowTest, ClearAsksAndEmptiesTheListOnlyOnYes) {
    Add({"/a", "/b"});
    // The first click gets No and the second gets Yes. At 712, mid(1) skips the open dialog logged
    // by Add.
    system.buttons = {QMessageBox::No, QMessageBox::Yes};
    form->Button7->click();
    EXPECT_EQ(Entries(), QStringList({"/a", "/b"}));
    form->Button7->click();
    EXPECT_TRUE(Entries().isEmpty());
    EXPECT_EQ(system.log.mid(1),
              QStringList({"box Confirm: Remove all files?", "box Confirm: Remove all files?"}));
    EXPECT_EQ(system.icons[0], QMessageBox::Question);
}

TEST_F(WindowTest, SortOnceOnStaysOnAndLaterAddsGoToTheirSortedPlace) {
    Add({"b.htm", "C.htm", "a.htm", "B.htm"});
    QListWidget *list = form->ListBox1;
    // The mark is on row 2, a.htm. After sorting, the mark is still on row 2, which is now B.htm,
    // so it stays with the row number and not with the entry. The selection is cleared.
    list->setCurrentRow(2, QItemSelectionModel::NoUpdate);
    list->item(0)->setSelected(true);
    form->Button6->click();
    // Case-insensitive; equal names keep their order.
    EXPECT_EQ(Entries(), QStringList({"a.htm", "b.htm", "B.htm", "C.htm"}));
    EXPECT_TRUE(Selected().isEmpty());
    EXPECT_EQ(list->currentRow(), 2);

    // A move is not undone, by the move itself or by pressing Sort again.
    form->Button4->click();
    form->Button6->click();
    EXPECT_EQ(Entries(), QStringList({"a.htm", "B.htm", "b.htm", "C.htm"}));
    EXPECT_EQ(list->currentRow(), 1);

    // In sorted mode, A.htm lands after the equal a.htm, c.htm after C.htm, and 0.htm first.
    Add({"A.htm", "c.htm", "0.htm"});
    EXPECT_EQ(Entries(),
              QStringList({"0.htm", "a.htm", "A.htm", "B.htm", "b.htm", "C.htm", "c.htm"}));
}

struct CollationCase {
    const char *locale;
    QStringList pages;
    QStringList sorted;
};

// Same as the fixture's Entries, but usable on windows made outside a WindowTest.
QStringList EntriesOf(const QListWidget &list) {
    QStringList entries;
    for (int i = 0; i < list.count(); ++i)
        entries << list.item(i)->text();
    return entries;
}

// Sorting, and adding in sorted mode, follow the user's language without regard to case.
TEST(ListBox, SortsInTheOrderOfTheUsersLanguage) {
    const CollationCase cases[] = {
        {"en_US",
         {"Zoo.htm", "Été.htm", "apple.htm", "Eagle.htm", "ETE.htm"},
         {"apple.htm", "Eagle.htm", "ETE.htm", "Été.htm", "Zoo.htm"}},
        {"de_DE", {"Zebra.htm", "Öl.htm", "ost.htm"}, {"Öl.htm", "ost.htm", "Zebra.htm"}},
        {"sv_SE", {"Zebra.htm", "Öl.htm", "ost.htm"}, {"ost.htm", "Zebra.htm", "Öl.htm"}},
    };
    // QLocale::setDefault is process-wide, so the default is saved here and restored at 777 to
    // keep later tests unaffected.
    const QLocale before;
    for (const CollationCase &c : cases) {
        SCOPED_TRACE(c.locale);
        QLocale::setDefault(QLocale(c.locale));
        FakeSystem system;
        // Each window's Button1 click consumes one dialog answer, so the pages are queued twice.
        system.files = {c.pages, c.pages};
        framework::SetSystem(&system);
        // switched adds and then sorts, while added turns sorting on and then adds. Both routes
        // must give the same collated order, such as Ö after Z in sv_SE.
        framework::Window switched, added;
        switched.Button1->click();
        switched.Button6->click();
        added.Button6->click();
        added.Button1->click();
        framework::SetSystem(nullptr);
        EXPECT_EQ(EntriesOf(*switched.ListBox1), c.sorted);
        EXPECT_EQ(EntriesOf(*added.ListBox1), c.sorted);
    }
    QLocale::setDefault(before);
}

TEST_F(WindowTest, MouseMovesOverTheListSetTheFileCountHint) {
    QWidget *surface = form->ListBox1->viewport();
    QTest::mouseMove(surface, {20, 20});
    EXPECT_EQ(form->ListBox1->toolTip(), "0 files");
    Add({"/a"});
    QTest::mouseMove(surface, {30, 30});
    EXPECT_EQ(form->ListBox1->toolTip(), "1 files");
    Add({"/b", "/c"});
    QTest::mouseMove(surface, {20, 40});
    EXPECT_EQ(form->ListBox1->toolTip(), "3 files");

    // The hint pops up over the entries too, not only over the empty part of the list.
    QHelpEvent help(QEvent::ToolTip, {5, 5}, surface->mapToGlobal(QPoint(5, 5)));
    // Point (5, 5) lies over the first entry, so this checks the hint there and not only over the
    // empty area.
    QCoreApplication::sendEvent(surface, &help);
    EXPECT_EQ(QToolTip::text(), "3 files");
}

// The parameter indexes the eight controls. Range(0, 8) yields 0 through 7.
class EscapeTest : public WindowTest, public testing::WithParamInterface<int> {};

// The list and the seven buttons, by their tab order.
TEST_P(EscapeTest, EscapeFromAnyControlAsksToClose) {
    QWidget *controls[] = {form->ListBox1, form->Button1, form->Button2, form->Button3,
                           form->Button4,  form->Button5, form->Button6, form->Button7};
    QWidget *control = controls[GetParam()];
    // Ordinary keys must not raise any box, so the log stays empty until Escape.
    QTest::keyClick(control, Qt::Key_A);
    QTest::keyClick(control, Qt::Key_Down);
    EXPECT_TRUE(system.log.isEmpty());
    // Answering No to the quit question keeps the window open, which 810 checks.
    system.buttons = {QMessageBox::No};
    QTest::keyClick(control, Qt::Key_Escape);
    EXPECT_EQ(system.log, QStringList({"box Confirm: Quit?"}));
    EXPECT_TRUE(form->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Controls, EscapeTest, testing::Range(0, 8));

TEST_F(WindowTest, AnExceptionInAHandlerIsShownAndTheProgramGoesOn) {
    // Only the file dialog fails. The using declaration keeps the inherited message-box Execute
    // visible, because the override would otherwise hide it by name.
    struct Failing : FakeSystem {
        QStringList Execute(QFileDialog &) override { throw std::runtime_error("no disk"); }
        using FakeSystem::Execute;
    } failing;
    failing.buttons = {QMessageBox::Ok};
    framework::SetSystem(&failing);
    form->Button1->click();
    // The error box takes the application name as its caption and the exception's text as its
    // message, and it consumes the queued Ok.
    EXPECT_EQ(failing.log, QStringList({"box " + QApplication::applicationName() + ": no disk"}));
    EXPECT_EQ(failing.icons, std::vector<QMessageBox::Icon>({QMessageBox::Critical}));

    // Restores the fixture's system so that Add works again and TearDown checks the fixture's
    // queues.
    framework::SetSystem(&system);
    Add({"/a"});
    EXPECT_EQ(Entries(), QStringList({"/a"}));
}

} // namespace
