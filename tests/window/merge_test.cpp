// Merging from the window, and the file dialogs' settings.
#include "fixture.h"

#include <QFile>
#include <QListView>
#include <QTemporaryDir>

namespace {

QByteArray Read(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class MergeTest : public WindowTest {
protected:
    QTemporaryDir dir;
    QString Path(const QString &name) const { return dir.filePath(name); }
};

TEST_F(MergeTest, MergesTheListInOrderThroughTheAnswersAndOpensTheDocument) {
    Write(Path("one.htm"), "<html><BODY>first\n</BODY></html>");
    Write(Path("two.html"), "<body>second</body>");
    Add({Path("two.html"), Path("one.htm")});
    system.files.push_back({Path("all.html")});
    system.buttons = {QMessageBox::Yes, QMessageBox::No};
    form->Button2->click();

    EXPECT_EQ(system.log.mid(1),
              QStringList({"save dialog", "box Confirm: Create bookmarks?",
                           "box Confirm: Set lines between files?",
                           "open " + QUrl::fromLocalFile(Path("all.htm")).toString()}));
    const QByteArray document = Read(Path("all.htm"));
    const QByteArray head = "<html><head><title>Tarnwick - Weavelot,   ";
    ASSERT_TRUE(document.startsWith(head)) << document.toStdString();
    const qsizetype body = document.indexOf("</title></head><body>\r\n");
    ASSERT_GT(body, 0);
    EXPECT_EQ(document.mid(body).toStdString(), "</title></head><body>\r\n"
                                                "  <li><a href=\"#a0\"><b>two.html</b></a></li>\r\n"
                                                "  <li><a href=\"#a1\"><b>one.htm</b></a></li>\r\n"
                                                "\r\n\r\n<a name=\"a0\"></a>\r\n\r\n second"
                                                "\r\n\r\n<a name=\"a1\"></a>\r\n\r\n first\r\n"
                                                "\r\n</body></html>");
}

TEST_F(MergeTest, CancellingTheSaveDialogAsksAndWritesNothing) {
    Add({Path("one.htm")});
    system.files.push_back({});
    form->Button2->click();
    EXPECT_EQ(system.log.mid(1), QStringList({"save dialog"}));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// What the merge run could not do reaches the user in a message box.
TEST_F(MergeTest, FaultsAreShownInMessageBoxes) {
    Write(Path("page.htm"), "<body>page</body>");
    Write(Path("all.htm"), "old");
    const QString unopened = "open " + QUrl::fromLocalFile(Path("all.htm")).toString();
    struct Case {
        const char *name;
        QStringList pages;
        QString output;
        QList<QMessageBox::StandardButton> buttons;
        QMessageBox::Icon icon;
        QString mentions;
        bool opened;
    };
    const Case cases[] = {
        {"output is an input",
         {Path("page.htm"), Path("all.htm")},
         Path("all.html"),
         {QMessageBox::Ok},
         QMessageBox::Critical,
         Path("all.htm"),
         false},
        {"output not creatable",
         {Path("page.htm")},
         Path("no/such/folder/x.htm"),
         {QMessageBox::Ok},
         QMessageBox::Critical,
         Path("no/such/folder") + ":",
         false},
        {"page not readable",
         {Path("missing.htm"), Path("page.htm")},
         Path("all.htm"),
         {QMessageBox::No, QMessageBox::No, QMessageBox::Ok},
         QMessageBox::Warning,
         Path("missing.htm"),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form->ListBox1->clear();
        Add(c.pages);
        system.log.clear();
        system.icons.clear();
        system.files.push_back({c.output});
        system.buttons.assign(c.buttons.begin(), c.buttons.end());
        form->Button2->click();
        ASSERT_EQ(system.log.size(), c.buttons.size() + 1 + (c.opened ? 1 : 0))
            << system.log.join("\n").toStdString();
        const QString &box = system.log[c.buttons.size()];
        EXPECT_TRUE(box.startsWith("box " + QApplication::applicationName() + ": "));
        EXPECT_TRUE(box.contains(c.mentions)) << box.toStdString();
        EXPECT_EQ(system.icons.back(), c.icon);
        EXPECT_EQ(system.log.last() == unopened, c.opened);
    }
    // The last run wrote its document, without the page it could not read.
    const QByteArray document = Read(Path("all.htm"));
    EXPECT_EQ(document.mid(document.indexOf("<body>")).toStdString(),
              "<body>\r\n\r\n\r\n<p align=center></p>\r\n\r\n"
              "\r\n\r\n<p align=center></p>\r\n\r\n page\r\n</body></html>");
}

TEST_F(WindowTest, FileDialogsAsSet) {
    QFileDialog *open = form->OpenDialog1;
    EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(open->nameFilters(),
              QStringList({"HTM, HTML, ASP, SHTM, SHTML (*.HTM *.HTML *.ASP *.SHTM *.SHTML)"}));
    EXPECT_TRUE(open->testOption(QFileDialog::HideNameFilterDetails));

    QFileDialog *save = form->SaveDialog1;
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save->nameFilters(), QStringList({"HTML (*.HTM *.HTML)"}));
    EXPECT_TRUE(save->testOption(QFileDialog::HideNameFilterDetails));
    EXPECT_TRUE(save->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_TRUE(save->defaultSuffix().isEmpty());
}

// The files a dialog lists in its folder, once it has read the folder.
QStringList Listed(QFileDialog &dialog) {
    QStringList names;
    const bool read = QTest::qWaitFor(
        [&] {
            names.clear();
            for (QListView *view : dialog.findChildren<QListView *>("listView")) {
                const QModelIndex root = view->rootIndex();
                for (int i = 0; i < view->model()->rowCount(root); ++i)
                    names << view->model()->index(i, 0, root).data().toString();
            }
            return !names.isEmpty();
        },
        5000);
    EXPECT_TRUE(read) << "the dialog lists nothing";
    names.sort();
    return names;
}

TEST_F(MergeTest, FileDialogsFilterWithoutRegardToCase) {
    for (const char *name : {"page.htm", "INDEX.HTML", "Old.Asp", "a.shtm", "b.SHTML", "c.txt"})
        Write(Path(name), "");
    QFileDialog *open = form->OpenDialog1;
    open->setDirectory(dir.path());
    open->show();
    EXPECT_EQ(Listed(*open),
              QStringList({"INDEX.HTML", "Old.Asp", "a.shtm", "b.SHTML", "page.htm"}));
    open->hide();

    QFileDialog *save = form->SaveDialog1;
    save->setDirectory(dir.path());
    save->show();
    EXPECT_EQ(Listed(*save), QStringList({"INDEX.HTML", "page.htm"}));
    save->hide();
}

} // namespace
