// Merging from the window, and the file dialogs' settings.
#include "fixture.h"

#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace {

using weavelot::test::kHeader;
using weavelot::test::kTrailer;
using weavelot::test::TakeStamp;
using MergeTest = FolderTest;

// Pages are added in the order two.html, one.htm, which is not name order, so the document's order
// can only come from the list.
TEST_F(MergeTest, MergesTheListInOrderThroughTheAnswersAndOpensTheDocument) {
    Write(Path("one.htm"), "<html><BODY>first\n</BODY></html>");
    Write(Path("two.html"), "<body>second</body>");
    Add({Path("two.html"), Path("one.htm")});
    // The save dialog answers all.html, yet the open request and the file read below both use
    // all.htm.
    system.files.push_back({Path("all.html")});
    // The answers are taken in the order the boxes come: Yes to bookmarks, then No to lines
    // between files.
    system.buttons = {QMessageBox::Yes, QMessageBox::No};
    form->Button2->click();

    // mid(1) drops the log's first entry, so the comparison starts at the save dialog.
    EXPECT_EQ(system.log.mid(1),
              QStringList({"save dialog", "box Confirm: Create bookmarks?",
                           "box Confirm: Set lines between files?",
                           "open " + QUrl::fromLocalFile(Path("all.htm")).toString()}));
    // Bookmarks and anchors are numbered by list position, so two.html gets a0. Upper-case BODY is
    // found as well. Each page's text starts with a space, and the LF after "first" comes out as
    // CR LF.
    EXPECT_EQ(TakeStamp(Read(Path("all.htm")).toStdString()).doc,
              kHeader +
                  "  <li><a href=\"#a0\"><b>two.html</b></a></li>\r\n"
                  "  <li><a href=\"#a1\"><b>one.htm</b></a></li>\r\n"
                  "\r\n\r\n<a name=\"a0\"></a>\r\n\r\n second"
                  "\r\n\r\n<a name=\"a1\"></a>\r\n\r\n first\r\n" +
                  kTrailer);
}

TEST_F(MergeTest, CancellingTheSaveDialogAsksAndWritesNothing) {
    Add({Path("one.htm")});
    // An empty entry from the save dialog ends the run there: no question is asked, and the
    // folder, which holds no page either, stays empty.
    system.files.push_back({});
    form->Button2->click();
    EXPECT_EQ(system.log.mid(1), QStringList({"save dialog"}));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// What the merge run could not do reaches the user in a message box.
TEST_F(MergeTest, FaultsAreShownInMessageBoxes) {
    Write(Path("page.htm"), "<body>page</body>");
    // all.htm exists before any case runs, so the first case's output names a real input. The last
    // case overwrites it.
    Write(Path("all.htm"), "old");
    // This is the log entry a run that opens its document would leave.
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
    // Only Ok is queued for the first two cases: they fail before either question. The third
    // answers No twice, then Ok on the warning.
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
        // The list is emptied so that each case merges its own pages only.
        form->ListBox1->clear();
        Add(c.pages);
        // Clearing the log and icons lets the size check count just this run: its boxes, the save
        // dialog and, when written, the open request (3 + 1 + 1 = 5 for the unreadable page).
        system.log.clear();
        system.icons.clear();
        system.files.push_back({c.output});
        system.buttons.assign(c.buttons.begin(), c.buttons.end());
        form->Button2->click();
        // The document, when written, is opened before the box tells what it lacks.
        ASSERT_EQ(system.log.size(), c.buttons.size() + 1 + (c.opened ? 1 : 0))
            << system.log.join("\n").toStdString();
        const QString &box = system.log.last();
        // Fault boxes carry the application's name as title, unlike the questions' "Confirm".
        EXPECT_TRUE(box.startsWith("box " + QApplication::applicationName() + ": "));
        EXPECT_TRUE(box.contains(c.mentions)) << box.toStdString();
        EXPECT_EQ(system.icons.back(), c.icon);
        EXPECT_EQ(system.log.contains(unopened), c.opened);
    }
    // The last run wrote its document, without the page it could not read.
    const QByteArray document = Read(Path("all.htm"));
    // Both questions answered No, so each page gets only the centred empty paragraph. The
    // unreadable page keeps its separator but adds no text.
    EXPECT_EQ(document.mid(document.indexOf("<body>")).toStdString(),
              "<body>\r\n\r\n\r\n<p align=center></p>\r\n\r\n"
              "\r\n\r\n<p align=center></p>\r\n\r\n page\r\n</body></html>");
}

// Counts a widget's paint events.
class PaintCounter : public QObject {
public:
    // Parented to the widget, the counter is deleted with it.
    explicit PaintCounter(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        // Returning false lets every event through, paints included.
        return false;
    }
};

// Merges with the millisecond clock moved at every reading, and looks at the window there.
class ProgressTest : public MergeTest {
protected:
    // One snapshot of the window, taken at each reading of the clock.
    struct Look {
        qint64 at;
        int cursor;       ///< the override cursor's shape, -1 without one
        QString progress; ///< the progress dialog's caption, text and bar, while it shows
        int paints;       ///< of the main window, so far
    };
    std::vector<Look> looks;
    qint64 step = 100; ///< how far the clock moves at each reading
    // Owned by the form, so it is not deleted here.
    PaintCounter *paints = nullptr;

    void SetUp() override {
        MergeTest::SetUp();
        paints = new PaintCounter(form.get());
        // The clock moves first, so each snapshot's time already includes this reading's step.
        system.onClock = [this] {
            system.milliseconds += step;
            looks.push_back(LookNow());
        };
    }

    // A hidden dialog counts as none; the first visible one is returned.
    QProgressDialog *Dialog() const {
        for (QProgressDialog *dialog : form->findChildren<QProgressDialog *>()) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
    Look LookNow() const {
        const QCursor *cursor = QGuiApplication::overrideCursor();
        QString progress;
        if (const QProgressDialog *dialog = Dialog()) {
            progress = dialog->windowTitle() + ": " + dialog->labelText() + " [" +
                       QString::number(dialog->value()) + "/" + QString::number(dialog->maximum()) +
                       "]";
            // The progress dialog must be a separate window owned by the main window.
            EXPECT_EQ(dialog->parentWidget(), form.get());
            EXPECT_TRUE(dialog->isWindow());
        }
        return {system.milliseconds, cursor ? cursor->shape() : -1, progress, paints->count};
    }
    // Pages of a little more than a mebibyte, each read in five pieces.
    QStringList BigPages(const QStringList &names) {
        QStringList paths;
        for (const QString &name : names) {
            paths << Path(name);
            Write(paths.last(), "<body>" + QByteArray(1 << 20, 'x') + "</body>");
        }
        return paths;
    }
    // Merges the pages into all.htm, with no to both questions, then the answers given.
    void Merge(const QStringList &pages, QList<QMessageBox::StandardButton> answers = {}) {
        form->ListBox1->clear();
        Add(pages);
        system.log.clear();
        looks.clear();
        system.files.push_back({Path("all.htm")});
        system.buttons = {QMessageBox::No, QMessageBox::No};
        system.buttons.insert(system.buttons.end(), answers.begin(), answers.end());
        form->Button2->click();
    }
    // Posts a left click, to be handled whenever events are.
    static void PostClick(QWidget *widget, QPoint at) {
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held =
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QCoreApplication::postEvent(widget,
                                        new QMouseEvent(type, at, widget->mapToGlobal(at),
                                                        Qt::LeftButton, held, Qt::NoModifier));
        }
    }
};

TEST_F(ProgressTest, AQuickMergeShowsABusyCursorOnceTheQuestionIsGoneAndNoDialog) {
    step = 10;
    Write(Path("one.htm"), "<body>one</body>");
    Write(Path("two.htm"), "<body>two</body>");
    int paintsAtLastBox = -1;
    // Paints counted at the last box show whether the window is redrawn after the box closes.
    system.onBox = [&] { paintsAtLastBox = paints->count; };

    Merge({Path("one.htm"), Path("two.htm")});

    // The first reading comes before the copy begins.
    ASSERT_GE(looks.size(), 2u);
    // The second reading, during the copy, must already see a repaint where the question box was.
    EXPECT_GT(looks[1].paints, paintsAtLastBox) << "not repainted where the question was";
    for (std::size_t i = 1; i < looks.size(); ++i) {
        EXPECT_EQ(looks[i].cursor, Qt::WaitCursor) << "reading " << i;
        EXPECT_EQ(looks[i].progress, "") << "reading " << i;
    }
    // The override cursor is gone once the merge ends.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(system.log.last(), "open " + QUrl::fromLocalFile(Path("all.htm")).toString());
}

TEST_F(ProgressTest, AMergeShowsHowFarItHasComeAfterHalfASecond) {
    // Each page is told five times, before it and after each of its reads but the last: the
    // first page's fifth time comes at half a second.
    step = 125;
    Merge(BigPages({"one.htm", "two.htm", "three.htm"}));

    ASSERT_FALSE(looks.empty());
    const qint64 start = looks.front().at;
    QStringList shown;
    for (std::size_t i = 1; i < looks.size(); ++i) {
        const Look &look = looks[i];
        SCOPED_TRACE(look.at - start);
        // With steps of 125 ms, readings at 125, 250, 375 and 500 ms after the first count as
        // early. From 625 ms the dialog must show.
        const bool early = look.at - start <= 500;
        EXPECT_EQ(look.progress.isEmpty(), early);
        // Once the dialog shows, its Cancel button takes clicks.
        EXPECT_EQ(look.cursor, early ? Qt::WaitCursor : Qt::BusyCursor);
        // Only changes are kept, so each page's caption appears once in the list.
        if (!early && (shown.isEmpty() || shown.last() != look.progress))
            shown << look.progress;
    }
    EXPECT_EQ(shown, QStringList({"Merging: Reading one.htm\nPages done: 0 of 3 [0/3]",
                                  "Merging: Reading two.htm\nPages done: 1 of 3 [1/3]",
                                  "Merging: Reading three.htm\nPages done: 2 of 3 [2/3]"}));
    // After the run the dialog is gone from the form's children, not merely hidden.
    EXPECT_TRUE(form->findChildren<QProgressDialog *>().isEmpty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(system.log.last(), "open " + QUrl::fromLocalFile(Path("all.htm")).toString());
    // 3 << 20 is 3145728: every x of the three pages is copied.
    EXPECT_EQ(Read(Path("all.htm")).count('x'), 3 << 20);
}

TEST_F(ProgressTest, CancelOnTheDialogKeepsTheOutputAndOpensNothing) {
    const QStringList pages = BigPages({"one.htm", "two.htm", "three.htm"});
    Write(Path("all.htm"), "an older document");
    std::size_t clickedAt = 0;
    // The SetUp callback is captured by value and called first, so snapshots go on. Cancel is
    // clicked once, at the first reading that finds the dialog.
    system.onClock = [this, &clickedAt, look = system.onClock] {
        look();
        if (QProgressDialog *dialog = Dialog(); dialog && !clickedAt) {
            QPushButton *cancel = dialog->findChild<QPushButton *>();
            ASSERT_NE(cancel, nullptr);
            PostClick(cancel, cancel->rect().center());
            // The count of snapshots at the click lets the next check bound how far the copy ran
            // on.
            clickedAt = looks.size();
        }
    };

    Merge(pages);

    ASSERT_GT(clickedAt, 0u) << "no dialog to cancel";
    // At most one reading may follow the click.
    EXPECT_LE(looks.size(), clickedAt + 1) << "the copy went on after Cancel";
    EXPECT_EQ(system.log, QStringList({"save dialog", "box Confirm: Create bookmarks?",
                                       "box Confirm: Set lines between files?"}));
    // The older document is left as it was.
    EXPECT_EQ(Read(Path("all.htm")), "an older document");
    // Hidden entries are listed too, so no file of any kind may be left beside the pages and the
    // older document.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"all.htm", "one.htm", "three.htm", "two.htm"}));
    EXPECT_TRUE(form->findChildren<QProgressDialog *>().isEmpty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ProgressTest, EveryBoxAfterTheCopyHasTheCursorBackAndNoDialog) {
    struct Case {
        const char *name;
        bool unreadable; // a page that cannot be read
        bool throws;     // an exception ends the copy
    };
    const Case cases[] = {{"a page that cannot be read", true, false},
                          {"an exception during the copy", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList pages = BigPages({"one.htm", "two.htm"});
        if (c.unreadable)
            pages << Path("missing.htm");
        // The wrapped callback throws at the eighth reading, during the first big page.
        system.onClock = [this, throws = c.throws, look = system.onClock] {
            look();
            if (throws && looks.size() == 8)
                throw std::runtime_error("out of luck");
        };
        QStringList atBox;
        // Each box records the cursor shape and any visible dialog's caption as it opens.
        system.onBox = [&] {
            const Look look = LookNow();
            atBox << QString::number(look.cursor) + " " + look.progress;
        };

        Merge(pages, {QMessageBox::Ok});

        // Two questions, then one box telling of the unreadable page or the exception.
        ASSERT_EQ(atBox.size(), 3);
        // "-1 " means no override cursor and no visible progress dialog.
        EXPECT_EQ(atBox[2], "-1 ") << "busy or still showing the progress at the box";
        ASSERT_GE(system.log.size(), 4);
        EXPECT_TRUE(system.log.last().contains(c.throws ? "out of luck" : "missing.htm"))
            << system.log.last().toStdString();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        // all.htm is written only when the copy was not ended by an exception. It is removed so
        // that the next case starts without it.
        EXPECT_EQ(QFile::exists(Path("all.htm")), !c.throws);
        QFile::remove(Path("all.htm"));
    }
}

// A screen reader asks the progress dialog one question after another, each waiting for the
// answer before the next: while the dialog shows, what comes in is handled within a few
// milliseconds of copying.
TEST_F(ProgressTest, TheDialogAnswersQuestionsPromptlyDuringTheCopy) {
    QStringList names;
    for (int i = 0; i < 10; ++i)
        names << QString::number(i) + ".htm";
    const QStringList pages = BigPages(names);
    qint64 askedAt = -1, longest = 0;
    int answered = 0;
    QObject asker;
    // Until the dialog shows, the clock moves 100 ms per reading. After that it moves 2 ms, so the
    // wait for an answer is measured finely.
    system.onClock = [&, look = system.onClock] {
        look();
        if (!Dialog())
            return;
        step = 2;
        // Only one question is out at a time. The next is asked at the first reading after the
        // answer.
        if (askedAt >= 0)
            return;
        askedAt = system.milliseconds;
        // A zero timer runs only when events are handled. With asker as its context, it is dropped
        // if asker is destroyed before it fires.
        QTimer::singleShot(0, &asker, [&] {
            longest = std::max(longest, system.milliseconds - askedAt);
            askedAt = -1;
            ++answered;
        });
    };

    Merge(pages);

    ASSERT_GT(answered, 0) << "no dialog";
    // 12 ms is six readings of 2 ms between a question and its answer.
    EXPECT_LE(longest, 12);
}

TEST_F(ProgressTest, ClicksAndKeysToTheWindowDuringTheMergeAreDropped) {
    const QStringList pages = BigPages({"one.htm", "two.htm", "three.htm"});
    // With events handled during the copy, and with a clock that stands still, at its end only.
    for (qint64 each : {100, 0}) {
        SCOPED_TRACE(each);
        // With a step of 0 the clock never passes half a second, so no dialog shows and queued
        // events wait until the merge returns.
        step = each;
        system.onClock = [this, look = system.onClock] {
            look();
            // The click and Escape are posted at the third reading, while the copy runs.
            if (looks.size() != 3)
                return;
            QListWidget *list = form->ListBox1;
            PostClick(list->viewport(), list->visualItemRect(list->item(1)).center());
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QCoreApplication::postEvent(list, new QKeyEvent(type, Qt::Key_Escape, {}));
        };
        Merge(pages);
        // The current row is taken before the queue is emptied, so a click still queued at the
        // merge's end would show as a change.
        const int current = form->ListBox1->currentRow();

        // Delivers anything still queued, so dropped events cannot be mistaken for late ones.
        QCoreApplication::processEvents();

        EXPECT_EQ(system.log.last(), "open " + QUrl::fromLocalFile(Path("all.htm")).toString());
        EXPECT_EQ(Selected(), QList<int>());
        EXPECT_EQ(form->ListBox1->currentRow(), current);
    }
    // The list takes clicks again.
    QListWidget *list = form->ListBox1;
    // With no merge running, the same click selects row 1.
    PostClick(list->viewport(), list->visualItemRect(list->item(1)).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(Selected(), QList<int>({1}));
}

TEST_F(WindowTest, FileDialogsAsSet) {
    QFileDialog *open = form->OpenDialog1;
    EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
    // ExistingFiles lets the user pick several existing pages at once.
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(open->nameFilters(),
              QStringList({"HTM, HTML, ASP, SHTM, SHTML (*.HTM *.HTML *.ASP *.SHTM *.SHTML)"}));
    EXPECT_TRUE(open->testOption(QFileDialog::HideNameFilterDetails));

    QFileDialog *save = form->SaveDialog1;
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save->nameFilters(), QStringList({"HTML (*.HTM *.HTML)"}));
    EXPECT_TRUE(save->testOption(QFileDialog::HideNameFilterDetails));
    // The dialog itself never asks about overwriting, and with no default suffix it adds no
    // extension to the typed name.
    EXPECT_TRUE(save->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_TRUE(save->defaultSuffix().isEmpty());
}

// The files a dialog lists in its folder, once it has read the folder.
QStringList Listed(QFileDialog &dialog) {
    QStringList names;
    // Polls for up to 5000 ms until a view named listView shows rows, because the dialog fills its
    // model after it is shown.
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
    // After a timeout the list is empty and the test fails here instead of comparing nothing.
    EXPECT_TRUE(read) << "the dialog lists nothing";
    names.sort();
    return names;
}

TEST_F(MergeTest, FileDialogsFilterWithoutRegardToCase) {
    // c.txt is the only name outside the filters. The others mix cases to test case-blind
    // matching.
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
    // The save dialog's filter keeps only the HTM and HTML names, whatever their case.
    EXPECT_EQ(Listed(*save), QStringList({"INDEX.HTML", "page.htm"}));
    save->hide();
}

} // namespace
