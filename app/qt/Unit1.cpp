#include "Unit1.h"

#include "busy.h"
#include "events.h"
#include "focusstyle.h"
#include "listbox.h"
#include "messages.h"
#include "platform.h"
#include "standin.h"
#include "ui_Unit1.h"
#include <weavelot/merge.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

TForm1 *Form1 = nullptr;

namespace {

// The list's colour pulse lives as long as the program, outside the window, and is never reset.
int PulseLevel = 32;
bool PulseUp = true;

// The list's hint: the word stays plural for one entry.
QString FileCount(const QListWidget *list) {
    return QString::number(list->count()) + " files";
}

// What a command changed, for screen readers: Qt 6.4 has no announcements, but they read a
// description again when it changes, so the list's tells the last change and the count. It
// changes once the events of the command are handled, so that it is heard after the focus that
// the command moved.
void Announce(QListWidget *list, const QString &change) {
    QTimer::singleShot(0, list, [list, change] { list->setAccessibleDescription(change); });
}

QString Pages(int count) {
    return count == 1 ? "1 page" : QString::number(count) + " pages";
}

QString InTheList(const QListWidget *list) {
    return QString::number(list->count()) + " in the list";
}

// "3 pages added, 5 in the list": nothing is told when nothing was added.
void AnnounceAdded(QListWidget *list, int count) {
    if (count > 0)
        Announce(list, Pages(count) + " added, " + InTheList(list));
}

std::string LocalPath(const QString &path) {
    return QFile::encodeName(path).toStdString();
}

// How long a copy runs before it shows its progress, and how often it handles events meanwhile
// (in milliseconds). While the dialog shows, a screen reader asks it one question after another
// over the bus, each waiting for its answer, so events are handled more often then.
constexpr qint64 kProgressDelay = 500;
constexpr qint64 kEventInterval = 50;
constexpr qint64 kDialogEventInterval = 10;

// The window's side of a copy under way: a busy cursor, no input to the window, events handled
// now and then, and once the copy has taken a while, a dialog that tells how far it has come and
// can cancel it.
class Copying {
public:
    Copying(QWidget &window, qint64 now) : window_(window), start_(now), handled_(now) {
        // The answered question goes from the screen before the copy keeps the program busy.
        framework::RepaintNow(&window);
    }
    ~Copying() {
        dialog_.reset();
        // Input that came while the document was put in place is dropped too.
        QCoreApplication::processEvents();
    }
    Copying(const Copying &) = delete;
    Copying &operator=(const Copying &) = delete;

    // Shows how far the copy has come; false once the user cancelled it.
    bool Tell(std::size_t done, std::size_t total, const std::string &page, qint64 now) {
        if (done == total) {
            dialog_.reset(); // nothing is left to cancel
        } else {
            if (!dialog_ && now - start_ >= kProgressDelay)
                OpenDialog(total);
            if (dialog_) {
                dialog_->setLabelText(
                    "Reading " + QFile::decodeName(weavelot::DisplayName(page).c_str()) +
                    "\nPages done: " + QString::number(done) + " of " + QString::number(total));
                dialog_->setValue(static_cast<int>(done));
            }
        }
        if (now - handled_ >= (dialog_ ? kDialogEventInterval : kEventInterval)) {
            handled_ = now;
            QCoreApplication::processEvents();
            framework::FlushWindowSystem();
        }
        return !cancelled_;
    }

private:
    void OpenDialog(std::size_t total) {
        dialog_ = std::make_unique<QProgressDialog>(QString(), "Cancel", 0, static_cast<int>(total),
                                                    &window_);
        dialog_->setWindowTitle("Merging");
        QObject::connect(dialog_.get(), &QProgressDialog::canceled, dialog_.get(),
                         [this] { cancelled_ = true; });
        dialog_->show();
        // The dialog still takes clicks.
        QGuiApplication::changeOverrideCursor(Qt::BusyCursor);
    }

    QWidget &window_;
    framework::WaitCursor cursor_;
    framework::InputBlock input_{&window_};
    qint64 start_;
    qint64 handled_;
    bool cancelled_ = false;
    std::unique_ptr<QProgressDialog> dialog_;
};

// The window's side of a merge run.
class WindowMergeUi : public weavelot::MergeUi {
public:
    WindowMergeUi(QWidget &window, QFileDialog &saveDialog)
        : window_(window), saveDialog_(saveDialog) {}

    std::optional<std::string> SaveDialog() override {
        const QStringList chosen = framework::System().Execute(saveDialog_);
        if (chosen.isEmpty())
            return std::nullopt;
        return LocalPath(chosen.first());
    }
    bool ConfirmBox(weavelot::Question question) override {
        return framework::ConfirmBox(weavelot::QuestionText(question));
    }
    void OpenInShell(const std::string &path) override {
        copying_.reset();
        framework::OpenInShell(QFile::decodeName(path.c_str()));
    }
    bool Progress(std::size_t done, std::size_t total, const std::string &page) override {
        const qint64 now = framework::System().Milliseconds();
        if (!copying_)
            copying_ = std::make_unique<Copying>(window_, now);
        return copying_->Tell(done, total, page, now);
    }

private:
    QWidget &window_;
    QFileDialog &saveDialog_;
    std::unique_ptr<Copying> copying_; // from the first progress to the end of the run
};

QString Reason(const weavelot::Problem &problem) {
    return QString::fromLocal8Bit(problem.reason.message().c_str());
}

// The message for a document that could not be written: "Cannot write file X:\nreason." and
// the like.
QString ProblemText(const weavelot::Problem &problem) {
    using Kind = weavelot::Problem::Kind;
    const QString path = QFile::decodeName(problem.path.c_str());
    QString text;
    switch (problem.kind) {
    case Kind::File:
    case Kind::Page:
        text = "Cannot write file " + path;
        break;
    case Kind::Folder:
        text = "Cannot write to folder " + path;
        break;
    case Kind::Stream:
        text = "Cannot write the document";
        break;
    }
    text += ":\n" + Reason(problem) + ".";
    if (problem.partial)
        text += "\nThe file now holds only part of the new document.";
    return text;
}

QString UnreadText(const std::vector<weavelot::Problem> &pages) {
    QString text = "The document lacks these pages, which could not be read:\n";
    for (const weavelot::Problem &page : pages)
        text += "\n" + QFile::decodeName(page.path.c_str()) + ": " + Reason(page);
    return text;
}

// Takes the entry out and puts it in again at `to`, unselected, with the focus mark.
void MoveEntry(QListWidget *list, int from, int to) {
    QListWidgetItem *entry = list->takeItem(from);
    list->insertItem(to, entry);
    list->setCurrentRow(to, QItemSelectionModel::NoUpdate);
}

// "two.html moved to place 2 of 5", or "stays at" where it could not move.
void AnnounceMove(QListWidget *list, int from) {
    const int at = list->currentRow();
    if (at < 0)
        return;
    Announce(list, QFileInfo(list->item(at)->text()).fileName() +
                       (at == from ? " stays at place " : " moved to place ") +
                       QString::number(at + 1) + " of " + QString::number(list->count()));
}

// Moves a window's outer top-left corner there and shows it at once.
void MoveTo(QWidget *form, int left, int top) {
    form->move(left, top);
    framework::FlushWindowSystem();
}

// Slides the window off the screen or shakes it, blocking the program until it is done. Where
// the compositor alone places windows, the moves would show nothing, so it ends at once.
void ExitAnimation(QWidget *window, int number) {
    if (!framework::CanPlaceWindows())
        return;
    // Window managers that keep their windows inside the work area would stop a slide at the
    // edge; the window's picture, which none of them handles, goes all the way.
    framework::StandIn picture(*window);
    framework::Platform &system = framework::System();
    const QSize screen = system.ScreenSize();
    auto outer = [&picture] { return picture.frameGeometry(); };
    switch (number) {
    case 0:
        while (outer().left() + outer().width() > 0) {
            MoveTo(&picture, outer().left() - 5, outer().top());
            system.Sleep(10);
        }
        break;
    case 1:
        while (screen.width() > outer().left()) {
            MoveTo(&picture, outer().left() + 5, outer().top());
            system.Sleep(10);
        }
        break;
    case 2:
        for (int i = 0; i < 50; ++i) {
            const double sine = std::sin(i);
            const int dx = system.Random() % 80 - 80;
            MoveTo(&picture, static_cast<int>(dx * sine + outer().left() + i), outer().top());
            const double cosine = std::cos(i);
            const int dy = system.Random() % 80 - 80;
            MoveTo(&picture, outer().left(), static_cast<int>(dy * cosine + outer().top() + i));
            system.Sleep(30);
        }
        break;
    case 3:
        while (outer().top() + outer().height() > 0) {
            MoveTo(&picture, outer().left(), outer().top() - 5);
            system.Sleep(10);
        }
        break;
    case 4:
        while (screen.height() > outer().top()) {
            MoveTo(&picture, outer().left(), outer().top() + 5);
            system.Sleep(10);
        }
        break;
    }
}

} // namespace

ButtonPlaces LayoutRule(QSize outer, int button1Height) {
    const int H = outer.height(), W = outer.width();
    ButtonPlaces p{};
    p.button4Top = button1Height;
    p.button4Height = H / 2 - 2 * button1Height + 3;
    p.button5Top = p.button4Height + button1Height;
    p.button5Height = p.button4Height + 2;
    p.button1Width = W / 2;
    p.button3Left = W / 2;
    p.button3Width = p.button1Width;
    return p;
}

TForm1::TForm1(QWidget *parent) : framework::Form(parent) {
    Ui::TForm1 form;
    form.setupUi(this);
    ListBox1 = form.ListBox1;
    Button1 = form.Button1;
    Button2 = form.Button2;
    Button3 = form.Button3;
    Button4 = form.Button4;
    Button5 = form.Button5;
    Button6 = form.Button6;
    Button7 = form.Button7;

    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    // The form description holds point sizes only; this font is 11 pixels high.
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    setFont(font);
    ListBox1->SetItemHeight(13);

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
    OpenDialog1->setNameFilter("HTM, HTML, ASP, SHTM, SHTML (*.HTM *.HTML *.ASP *.SHTM *.SHTML)");
    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails |
                            QFileDialog::DontConfirmOverwrite);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setNameFilter("HTML (*.HTM *.HTML)");
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);

    Anchor(ListBox1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    Anchor(Button1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    Anchor(Button2, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
    Anchor(Button3, Qt::TopEdge | Qt::RightEdge);
    Anchor(Button4, Qt::LeftEdge);
    Anchor(Button5, Qt::LeftEdge);
    Anchor(Button6, Qt::LeftEdge | Qt::BottomEdge);
    Anchor(Button7, Qt::LeftEdge | Qt::BottomEdge);

    OnResize = [this](QObject *sender) { FormResize(sender); };
    OnCloseQuery = [this](QObject *sender, bool &canClose) { FormCloseQuery(sender, canClose); };
    framework::OnTimer(Timer1, [this](QObject *sender) { Timer1Timer(sender); });
    framework::OnClick(Button1, [this](QObject *sender) { Button1Click(sender); });
    framework::OnClick(Button2, [this](QObject *sender) { Button2Click(sender); });
    framework::OnClick(Button3, [this](QObject *sender) { Button3Click(sender); });
    framework::OnClick(Button4, [this](QObject *sender) { Button4Click(sender); });
    framework::OnClick(Button5, [this](QObject *sender) { Button5Click(sender); });
    framework::OnClick(Button6, [this](QObject *sender) { Button6Click(sender); });
    framework::OnClick(Button7, [this](QObject *sender) { Button7Click(sender); });
    QWidget *const controls[] = {ListBox1, Button1, Button2, Button3,
                                 Button4,  Button5, Button6, Button7};
    for (QWidget *control : controls) {
        framework::OnKeyDown(control,
                             [this](QObject *sender, int key, Qt::KeyboardModifiers shift) {
                                 ListBox1KeyDown(sender, key, shift);
                             });
    }
    ListBox1->OnDragDrop = [this](QObject *sender, const QStringList &paths) {
        ListBox1DragDrop(sender, paths);
    };
    framework::OnMouseMove(ListBox1, [this](QObject *sender, Qt::KeyboardModifiers shift, int x,
                                            int y) { ListBox1MouseMove(sender, shift, x, y); });
    framework::OnKeyUp(ListBox1, [this](QObject *sender, int key, Qt::KeyboardModifiers shift) {
        ListBox1KeyUp(sender, key, shift);
    });
    // A screen reader tells the count with the list's name, and later each change.
    ListBox1->setAccessibleDescription(FileCount(ListBox1));
    // Alt and a letter of the caption press a button, without the underline an ampersand would
    // add to the caption. "^" and "v" are arrows, not words, and so take no letter.
    Button1->setShortcut(Qt::ALT | Qt::Key_A);
    Button2->setShortcut(Qt::ALT | Qt::Key_M);
    Button3->setShortcut(Qt::ALT | Qt::Key_R);
    Button6->setShortcut(Qt::ALT | Qt::Key_S);
    Button7->setShortcut(Qt::ALT | Qt::Key_C);
    auto *focusStyle = new framework::FocusStyle;
    focusStyle->setParent(this);
    for (QPushButton *button : {Button1, Button2, Button3, Button4, Button5, Button6, Button7})
        button->setStyle(focusStyle);

    SetOuterSize({214, 195});
    Timer1->start();
}

void TForm1::Button1Click(QObject *) {
    const QStringList paths = framework::System().Execute(*OpenDialog1);
    for (const QString &path : paths)
        ListBox1->Add(path);
    AnnounceAdded(ListBox1, paths.size());
}

void TForm1::Button3Click(QObject *) {
    int removed = 0;
    for (int i = ListBox1->count() - 1; i >= 0; --i) {
        if (ListBox1->item(i)->isSelected()) {
            delete ListBox1->takeItem(i);
            ++removed;
        }
    }
    ListBox1->setFocus();
    Announce(ListBox1, (removed ? Pages(removed) + " removed, " : QString("No page selected, ")) +
                           InTheList(ListBox1));
}

void TForm1::Button4Click(QObject *) {
    const int i = ListBox1->currentRow();
    if (i - 1 >= 0)
        MoveEntry(ListBox1, i, i - 1);
    ListBox1->setFocus();
    AnnounceMove(ListBox1, i);
}

void TForm1::Button5Click(QObject *) {
    const int i = ListBox1->currentRow();
    if (i >= 0 && i + 1 < ListBox1->count())
        MoveEntry(ListBox1, i, i + 1);
    ListBox1->setFocus();
    AnnounceMove(ListBox1, i);
}

void TForm1::Button2Click(QObject *) {
    std::vector<std::string> pages;
    for (int i = 0; i < ListBox1->count(); ++i)
        pages.push_back(LocalPath(ListBox1->item(i)->text()));
    weavelot::MergeResult result;
    {
        // The busy window and the progress go before anything is told.
        WindowMergeUi ui(*this, *SaveDialog1);
        result = weavelot::MergeFiles(ui, pages);
    }
    if (result.status == weavelot::MergeStatus::Failed)
        framework::ShowMessage(QMessageBox::Critical, ProblemText(result.problem));
    else if (!result.unread.empty())
        framework::ShowMessage(QMessageBox::Warning, UnreadText(result.unread));
}

void TForm1::ListBox1MouseMove(QObject *, Qt::KeyboardModifiers, int, int) {
    ListBox1->setToolTip(FileCount(ListBox1));
}

void TForm1::ListBox1KeyUp(QObject *, int Key, Qt::KeyboardModifiers) {
    // The end of the Tab that brought the focus here: whoever reaches the list from the keyboard
    // cannot hover over it for the count. Any key hides a tip, this one's release included.
    if (Key != Qt::Key_Tab && Key != Qt::Key_Backtab)
        return;
    ListBox1->setToolTip(FileCount(ListBox1));
    QToolTip::showText(ListBox1->mapToGlobal(QPoint(0, 0)), ListBox1->toolTip(), ListBox1);
}

void TForm1::ListBox1KeyDown(QObject *Sender, int Key, Qt::KeyboardModifiers) {
    if (Key == Qt::Key_Escape)
        close();
    else if (Key == Qt::Key_Delete && Sender == ListBox1)
        Button3Click(Sender);
}

void TForm1::Timer1Timer(QObject *) {
    PulseLevel += PulseUp ? 2 : -2;
    if (PulseLevel == 64 || PulseLevel == 32)
        PulseUp = !PulseUp;
    QPalette palette = ListBox1->palette();
    palette.setColor(QPalette::Base,
                     QColor(PulseLevel % 256, 2 * PulseLevel % 256, (4 * PulseLevel - 1) % 256));
    ListBox1->setPalette(palette);
}

void TForm1::FormCloseQuery(QObject *, bool &CanClose) {
    framework::Platform &system = framework::System();
    system.Randomize(static_cast<unsigned>(system.Time()));
    CanClose = framework::ConfirmBox("Quit?");
    if (CanClose)
        ExitAnimation(this, system.Random() % 5);
}

void TForm1::Button6Click(QObject *) {
    ListBox1->SwitchSortedOn();
    Announce(ListBox1, "List sorted, " + InTheList(ListBox1));
}

void TForm1::Button7Click(QObject *) {
    if (!framework::ConfirmBox("Remove all files?"))
        return;
    const int removed = ListBox1->count();
    ListBox1->clear();
    Announce(ListBox1, Pages(removed) + " removed, " + InTheList(ListBox1));
}

void TForm1::FormResize(QObject *) {
    const ButtonPlaces p = LayoutRule(Form1->OuterSize(), Button1->height());
    Button4->setGeometry(Button4->x(), p.button4Top, Button4->width(), p.button4Height);
    Button5->setGeometry(Button5->x(), p.button5Top, Button5->width(), p.button5Height);
    Button1->resize(p.button1Width, Button1->height());
    Button3->setGeometry(p.button3Left, Button3->y(), p.button3Width, Button3->height());
}

void TForm1::ListBox1DragDrop(QObject *, const QStringList &Paths) {
    for (const QString &path : Paths)
        ListBox1->Add(path);
    AnnounceAdded(ListBox1, Paths.size());
}
