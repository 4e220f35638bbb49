// What a screen reader and a keyboard user get from the window.
#include "fixture.h"

#include <QAccessible>
#include <QToolTip>

namespace {

QString Spoken(QWidget *control, QAccessible::Text part) {
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
    return accessible ? accessible->text(part) : "(no interface)";
}

TEST_F(WindowTest, EveryControlHasASpokenNameAndDescription) {
    const std::pair<QWidget *, const char *> controls[] = {
        {form->ListBox1, "Pages to merge"}, {form->Button1, "Add pages"},
        {form->Button2, "Merge the pages"}, {form->Button3, "Remove selected pages"},
        {form->Button4, "Move up"},         {form->Button5, "Move down"},
        {form->Button6, "Sort the list"},   {form->Button7, "Clear the list"},
    };
    for (const auto &[control, name] : controls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Spoken(control, QAccessible::Name), name);
        EXPECT_FALSE(Spoken(control, QAccessible::Description).isEmpty());
    }
}

TEST_F(WindowTest, TheListTellsItsCountToScreenReaders) {
    EXPECT_EQ(Spoken(form->ListBox1, QAccessible::Description), "0 files");
    Add({"/a", "/b", "/c"});
    EXPECT_EQ(Spoken(form->ListBox1, QAccessible::Description), "3 files");
    form->ListBox1->item(0)->setSelected(true);
    form->Button3->click();
    EXPECT_EQ(Spoken(form->ListBox1, QAccessible::Description), "2 files");
    system.buttons = {QMessageBox::Yes};
    form->Button7->click();
    EXPECT_EQ(Spoken(form->ListBox1, QAccessible::Description), "0 files");
}

// The count that hovering tells pops up too when the list is reached with Tab.
TEST_F(WindowTest, TabbingToTheListShowsTheCount) {
    Add({"/a", "/b"});
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Button7->setFocus();
    QTest::keyPress(form->Button7, Qt::Key_Tab);
    ASSERT_TRUE(form->ListBox1->hasFocus());
    QTest::keyRelease(form->ListBox1, Qt::Key_Tab);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "2 files");
    QToolTip::hideText();

    // Tabbing on leaves the hint to the mouse.
    QTest::keyPress(form->ListBox1, Qt::Key_Tab);
    ASSERT_TRUE(form->Button1->hasFocus());
    QTest::keyRelease(form->Button1, Qt::Key_Tab);
    EXPECT_FALSE(QToolTip::isVisible());
}

// Two pages in the same long folder must not look the same.
TEST_F(WindowTest, LongPathsKeepTheirFileNameInSight) {
    const QString folder = "/home/someone/documents/projects/a-folder-with-a-long-name/pages/";
    Add({folder + "alpha.htm", folder + "omega.htm", "/x.htm"});
    QListWidget *list = form->ListBox1;
    list->setCurrentRow(2);
    ASSERT_GT(list->fontMetrics().horizontalAdvance(folder), list->viewport()->width());
    QCoreApplication::processEvents(); // lays the entries out
    const QImage shot = list->viewport()->grab().toImage();
    EXPECT_NE(shot.copy(list->visualItemRect(list->item(0))),
              shot.copy(list->visualItemRect(list->item(1))));
}

} // namespace
