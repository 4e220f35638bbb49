// The file dialogs as the real platform runs them.
#include "fixture.h"

#include <QCompleter>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>

namespace {

class DialogTest : public FolderTest {
protected:
    framework::Platform real;

    void SetUp() override {
        FolderTest::SetUp();
        for (const char *name : {"alpha.htm", "beta.htm"})
            Write(Path(name), "");
        form->OpenDialog1->setDirectory(dir.path());
    }
    // Runs the open dialog and does this in it once it shows.
    QStringList Open(std::function<void(QFileDialog &, QLineEdit &)> act) {
        QFileDialog &dialog = *form->OpenDialog1;
        QTimer::singleShot(0, [&] {
            auto *name = dialog.findChild<QLineEdit *>("fileNameEdit");
            if (!QTest::qWaitForWindowExposed(&dialog) || !name) {
                ADD_FAILURE() << "the dialog did not show";
                dialog.reject();
                return;
            }
            act(dialog, *name);
        });
        return real.Execute(dialog);
    }
};

TEST_F(DialogTest, OpensEmptyInTheLastFolderAndShowsItsColumnsOnTheScreen) {
    const QStringList chosen = Open([](QFileDialog &, QLineEdit &name) {
        QTest::keyClicks(&name, "\"alpha.htm\" \"beta.htm\"");
        QTest::keyClick(&name, Qt::Key_Return);
    });
    EXPECT_EQ(chosen, QStringList({Path("alpha.htm"), Path("beta.htm")}));

    QString name;
    QString folder;
    Open([&](QFileDialog &dialog, QLineEdit &edit) {
        name = edit.text();
        folder = dialog.directory().path();
        // Its buttons at least; the frame is the window manager's.
        EXPECT_TRUE(dialog.screen()->availableGeometry().contains(dialog.geometry()))
            << "the dialog leaves the screen's free area";
        auto *view = dialog.findChild<QTreeView *>("treeView");
        ASSERT_NE(view, nullptr);
        QCoreApplication::processEvents(); // lays the columns out
        const QHeaderView *header = view->header();
        for (int i = 0; i < header->count(); ++i)
            EXPECT_GE(header->sectionSize(i), header->sectionSizeHint(i)) << "column " << i;
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0) << "a column is cut off";
        dialog.reject();
    });
    EXPECT_EQ(name, "");
    EXPECT_EQ(folder, dir.path());
}

// Enter while the completion list shows accepts the dialog; the list must not stay behind and
// take the next click.
TEST_F(DialogTest, AcceptingClosesTheCompletionList) {
    QWidget *popup = nullptr;
    const QStringList chosen = Open([&](QFileDialog &dialog, QLineEdit &name) {
        // Completion needs the folder read.
        auto *view = dialog.findChild<QTreeView *>("treeView");
        if (!view || !QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()); })) {
            ADD_FAILURE() << "the dialog lists nothing";
            return;
        }
        QTest::keyClicks(&name, "alp");
        popup = name.completer() ? name.completer()->popup() : nullptr;
        if (!popup || !QTest::qWaitFor([&] { return popup->isVisible(); })) {
            ADD_FAILURE() << "no completion list";
            return;
        }
        QTest::keyClicks(&name, "ha.htm");
        QTest::keyClick(popup, Qt::Key_Return);
    });
    EXPECT_EQ(chosen, QStringList({Path("alpha.htm")}));
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->isVisible());
}

} // namespace
