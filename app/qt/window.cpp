#include "window.h"

#include "Unit1.h"
#include "busy.h"
#include "focusstyle.h"
#include "listbox.h"
#include "messages.h"
#include "platform.h"
#include "standin.h"
#include "text.h"
#include "toolkit.h"
#include "ui_window.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

namespace framework {

namespace {

// The window while a merge copies: a busy cursor, no input to the window, and once asked for, a
// dialog that tells how far the copy has come and can cancel it.
class Busy : public form::Busy {
public:
    explicit Busy(QWidget &window) : window_(window) {
        // The answered question goes from the screen before the copy keeps the program busy.
        RepaintNow(&window);
    }
    ~Busy() override {
        dialog_.reset();
        // Input that came while the document was put in place is dropped too.
        QCoreApplication::processEvents();
    }

    void ShowProgress(const std::string &text, std::size_t done, std::size_t total) override {
        if (!dialog_) {
            dialog_ = std::make_unique<QProgressDialog>(QString(), "Cancel", 0,
                                                        static_cast<int>(total), &window_);
            dialog_->setWindowTitle("Merging");
            QObject::connect(dialog_.get(), &QProgressDialog::canceled, dialog_.get(),
                             [this] { cancelled_ = true; });
            dialog_->show();
            // The dialog still takes clicks.
            QGuiApplication::changeOverrideCursor(Qt::BusyCursor);
        }
        dialog_->setLabelText(Decode(text));
        dialog_->setValue(static_cast<int>(done));
    }
    void HideProgress() override { dialog_.reset(); }
    void HandleEvents() override {
        QCoreApplication::processEvents();
        FlushWindowSystem();
    }
    bool Cancelled() const override { return cancelled_; }

private:
    QWidget &window_;
    WaitCursor cursor_;
    InputBlock input_{&window_};
    bool cancelled_ = false;
    std::unique_ptr<QProgressDialog> dialog_;
};

// Window managers that keep their windows inside the work area would stop a slide at the edge;
// the window's picture, which none of them handles, goes all the way.
class PictureMover : public form::Mover {
public:
    explicit PictureMover(QWidget &window) : picture_(window) {}
    form::Rect Outer() const override {
        const QRect outer = picture_.frameGeometry();
        return {outer.left(), outer.top(), outer.width(), outer.height()};
    }
    void MoveTo(int left, int top) override {
        picture_.move(left, top);
        FlushWindowSystem();
    }

private:
    StandIn picture_;
};

} // namespace

// What the form asks of Qt, through the platform that tests replace.
class Window::Toolkit : public form::Window, public form::System {
public:
    explicit Toolkit(framework::Window &window) : window_(window) {}

    form::List &ListBox1() override { return *window_.ListBox1; }
    form::Rect OuterRect() const override {
        const QPoint corner = window_.frameGeometry().topLeft();
        const QSize outer = window_.OuterSize();
        return {corner.x(), corner.y(), outer.width(), outer.height()};
    }
    void Place(form::Control control, form::Rect bounds) override {
        QWidget *const controls[] = {window_.ListBox1, window_.Button1, window_.Button2,
                                     window_.Button3,  window_.Button4, window_.Button5,
                                     window_.Button6,  window_.Button7};
        controls[static_cast<int>(control)]->setGeometry(bounds.left, bounds.top, bounds.width,
                                                         bounds.height);
    }
    void Close() override { window_.close(); }
    std::vector<std::string> OpenDialog1() override {
        std::vector<std::string> paths;
        for (const QString &path : framework::System().Execute(*window_.OpenDialog1))
            paths.push_back(Encode(path));
        return paths;
    }
    std::optional<std::string> SaveDialog1() override {
        const QStringList chosen = framework::System().Execute(*window_.SaveDialog1);
        if (chosen.isEmpty())
            return std::nullopt;
        return Encode(chosen.first());
    }
    bool ConfirmBox(const std::string &text) override {
        return framework::ConfirmBox(Decode(text));
    }
    void ShowMessage(form::MessageKind kind, const std::string &text) override {
        framework::ShowMessage(kind == form::MessageKind::Error ? QMessageBox::Critical
                                                                : QMessageBox::Warning,
                               Decode(text));
    }
    void OpenInShell(const std::string &path) override { framework::OpenInShell(Decode(path)); }
    std::unique_ptr<form::Busy> BeginBusy() override {
        return std::make_unique<framework::Busy>(window_);
    }
    std::unique_ptr<form::Mover> LeaveScreen() override {
        // Where the compositor alone places windows, the moves would show nothing.
        if (!CanPlaceWindows())
            return nullptr;
        return std::make_unique<PictureMover>(window_);
    }

    std::time_t Time() override { return framework::System().Time(); }
    std::int64_t Milliseconds() override { return framework::System().Milliseconds(); }
    void Sleep(int milliseconds) override { framework::System().Sleep(milliseconds); }
    void Randomize(unsigned seed) override { framework::System().Randomize(seed); }
    int Random() override { return framework::System().Random(); }
    form::Size ScreenSize() override { return framework::System().ScreenSize(); }

private:
    framework::Window &window_;
};

Window::Window(QWidget *parent) : Form(parent), toolkit_(std::make_unique<Toolkit>(*this)) {
    Ui::Window form;
    form.setupUi(this);
    ListBox1 = form.ListBox1;
    Button1 = form.Button1;
    Button2 = form.Button2;
    Button3 = form.Button3;
    Button4 = form.Button4;
    Button5 = form.Button5;
    Button6 = form.Button6;
    Button7 = form.Button7;
    form_ = std::make_unique<TForm1>(*toolkit_, *toolkit_);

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
    Timer1->setInterval(kTimer1Interval);

    connect(Timer1, &QTimer::timeout, this, [this] { Run(&TForm1::Timer1Timer); });
    OnClick(Button1, &TForm1::Button1Click);
    OnClick(Button2, &TForm1::Button2Click);
    OnClick(Button3, &TForm1::Button3Click);
    OnClick(Button4, &TForm1::Button4Click);
    OnClick(Button5, &TForm1::Button5Click);
    OnClick(Button6, &TForm1::Button6Click);
    OnClick(Button7, &TForm1::Button7Click);
    // Esc asks to close from the list and from every button alike.
    auto *escape = new QShortcut(Qt::Key_Escape, this);
    connect(escape, &QShortcut::activated, this, [this] {
        Run([](TForm1 &f) { f.ListBox1KeyDown(form::Control::ListBox1, form::kKeyEscape); });
    });
    auto *remove = new QShortcut(Qt::Key_Delete, ListBox1, nullptr, nullptr, Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, [this] {
        Run([](TForm1 &f) { f.ListBox1KeyDown(form::Control::ListBox1, form::kKeyDelete); });
    });
    connect(ListBox1, &ListBox::MouseMoved, this, [this] { Run(&TForm1::ListBox1MouseMove); });
    connect(ListBox1, &ListBox::TabReleased, this, [this] {
        Run([](TForm1 &f) { f.ListBox1KeyUp(form::Control::ListBox1, form::kKeyTab); });
    });
    connect(ListBox1, &ListBox::FilesDropped, this, [this](const QStringList &paths) {
        std::vector<std::string> dropped;
        for (const QString &path : paths)
            dropped.push_back(Encode(path));
        Run([&dropped](TForm1 &f) { f.ListBox1DragDrop(dropped); });
    });

    // A screen reader tells the count with the list's name, and later each change.
    ListBox1->setAccessibleDescription("0 files");
    // Alt and a letter of the caption press a button, without the underline an ampersand would
    // add to the caption. "^" and "v" are arrows, not words, and so take no letter.
    Button1->setShortcut(Qt::ALT | Qt::Key_A);
    Button2->setShortcut(Qt::ALT | Qt::Key_M);
    Button3->setShortcut(Qt::ALT | Qt::Key_R);
    Button6->setShortcut(Qt::ALT | Qt::Key_S);
    Button7->setShortcut(Qt::ALT | Qt::Key_C);
    auto *focusStyle = new FocusStyle;
    focusStyle->setParent(this);
    for (QPushButton *button : {Button1, Button2, Button3, Button4, Button5, Button6, Button7})
        button->setStyle(focusStyle);

    SetOuterSize({kCreationSize.width, kCreationSize.height});
    Timer1->start();
}

Window::~Window() = default;

bool Window::Run(const std::function<void(TForm1 &)> &handler) {
    // Qt can send an event while the controls are being made, before there is a form.
    if (!form_)
        return true;
    return Guard(*toolkit_, [&] { handler(*form_); });
}

void Window::OnClick(QPushButton *button, void (TForm1::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] { Run(handler); });
}

void Window::resizeEvent(QResizeEvent *event) {
    Form::resizeEvent(event);
    Run([this](TForm1 &f) { f.ClientResized({width(), height()}); });
}

void Window::FrameChanged() {
    Run(&TForm1::FormResize);
}

void Window::closeEvent(QCloseEvent *event) {
    bool canClose = true;
    // A handler that throws keeps the window.
    if (!Run([&canClose](TForm1 &f) { f.FormCloseQuery(canClose); }))
        canClose = false;
    event->setAccepted(canClose);
}

} // namespace framework
