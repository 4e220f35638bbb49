#include "framework.h"

#include <QApplication>
#include <QCompleter>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include <xcb/xcb.h>

namespace framework {

namespace {

// The X server's connection; null elsewhere than on X11. The offscreen platform answers for X11
// too, without a connection.
xcb_connection_t *X11Connection() {
    const auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// What the window manager tells of a window on X11, asked of the server each time.
class X11Window {
public:
    explicit X11Window(const QWidget &window)
        : id_(static_cast<xcb_window_t>(window.internalWinId())),
          connection_(id_ ? X11Connection() : nullptr) {}
    bool Valid() const { return connection_; }

    /// _NET_FRAME_EXTENTS, which the window manager sets when it frames the window.
    std::optional<QMargins> FrameExtents() const {
        // Asked for on every move and resize: the atom's round trip is made once.
        static const xcb_atom_t atom = [this] {
            const char name[] = "_NET_FRAME_EXTENTS";
            const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, false, sizeof name - 1, name), nullptr));
            return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }();
        if (atom == XCB_ATOM_NONE)
            return std::nullopt;
        const Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, false, id_, atom, XCB_ATOM_CARDINAL, 0, 4),
            nullptr));
        if (!property || property->format != 32 ||
            xcb_get_property_value_length(property.get()) != 4 * sizeof(std::uint32_t))
            return std::nullopt;
        const auto *sides =
            static_cast<const std::uint32_t *>(xcb_get_property_value(property.get()));
        // Left, right, top, bottom.
        return QMargins(static_cast<int>(sides[0]), static_cast<int>(sides[2]),
                        static_cast<int>(sides[1]), static_cast<int>(sides[3]));
    }

    /// The margins between the window and its outermost ancestor below the root, which the
    /// window manager made: Qt measures the same, but only again when the window is configured,
    /// which some window managers never do after framing it.
    QMargins Measured() const {
        xcb_window_t frame = id_;
        for (;;) {
            const Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, frame), nullptr));
            if (!tree)
                return {};
            if (tree->parent == tree->root)
                break;
            frame = tree->parent;
        }
        const Reply<xcb_get_geometry_reply_t> outer(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, frame), nullptr));
        const Reply<xcb_get_geometry_reply_t> inner(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id_), nullptr));
        const Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, id_, frame, 0, 0), nullptr));
        if (!outer || !inner || !at)
            return {};
        return QMargins(at->dst_x, at->dst_y, outer->width - inner->width - at->dst_x,
                        outer->height - inner->height - at->dst_y);
    }

private:
    struct Free {
        void operator()(void *reply) const { std::free(reply); }
    };
    template <class T> using Reply = std::unique_ptr<T, Free>;

    xcb_window_t id_;
    xcb_connection_t *connection_;
};

} // namespace

QStringList Platform::Execute(QFileDialog &dialog) {
    auto *files = dialog.findChild<QTreeView *>("treeView");
    if (files && !dialog.windowHandle()) {
        // Size, type and date as wide as they need, the name taking the rest.
        QHeaderView *header = files->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int i = 1; i < header->count(); ++i)
            header->setSectionResizeMode(i, QHeaderView::ResizeToContents);
    }
    if (const QWidget *parent = dialog.parentWidget()) {
        // Before its first showing the dialog's frame is not known; the parent's is like it.
        const QWindow *framed =
            dialog.windowHandle() ? dialog.windowHandle() : parent->windowHandle();
        const QMargins frame = framed ? framed->frameMargins() : QMargins();
        const QRect free = parent->screen()->availableGeometry();
        const QSize wanted = dialog.windowHandle() ? dialog.size() : QSize(840, 520);
        QRect outer(QPoint(), wanted.boundedTo(free.size().shrunkBy(frame)).grownBy(frame));
        outer.moveCenter(parent->frameGeometry().center());
        outer.moveLeft(std::clamp(outer.left(), free.left(), free.right() + 1 - outer.width()));
        outer.moveTop(std::clamp(outer.top(), free.top(), free.bottom() + 1 - outer.height()));
        dialog.setGeometry(outer.marginsRemoved(frame));
    }
    // Else the last choice stands in the name box, and Enter would add the same pages again.
    auto *name = dialog.findChild<QLineEdit *>("fileNameEdit");
    if (name && dialog.acceptMode() == QFileDialog::AcceptOpen)
        name->clear();
    const int result = dialog.exec();
    // Accepted with Enter while it shows, the completion list stays on the screen and takes the
    // next click.
    for (const QCompleter *completer : dialog.findChildren<QCompleter *>()) {
        if (completer->popup())
            completer->popup()->hide();
    }
    if (result != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QMessageBox::StandardButton Platform::Execute(QMessageBox &box) {
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void Platform::OpenUrl(const QUrl &url) {
    QDesktopServices::openUrl(url);
}

QSize Platform::ScreenSize() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize();
}

void Platform::Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

QString Platform::PlatformName() {
    return QGuiApplication::platformName();
}

std::optional<QMargins> Platform::ReportedFrame(const QWidget &window) {
    const X11Window x11(window);
    return x11.Valid() ? x11.FrameExtents() : std::nullopt;
}

QMargins Platform::MeasuredFrame(const QWidget &window) {
    const X11Window x11(window);
    if (x11.Valid())
        return x11.Measured();
    return window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
}

std::time_t Platform::Time() {
    return std::time(nullptr);
}

qint64 Platform::Milliseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

void Platform::Randomize(unsigned seed) {
    generator_.seed(seed);
}

int Platform::Random() {
    return static_cast<int>(generator_() >> 1);
}

namespace {

Platform *&Installed() {
    static Platform real;
    static Platform *current = &real;
    return current;
}

QPointer<QWidget> &MainForm() {
    static QPointer<QWidget> form;
    return form;
}

// Hands one kind of event of a control to a handler, inside the exception boundary; the control
// still gets the event.
class EventHook : public QObject {
public:
    using Handler = std::function<void(QEvent *)>;
    EventHook(QObject *watched, QEvent::Type type, Handler handler)
        : QObject(watched), type_(type), handler_(std::move(handler)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == type_)
            Guard([&] { handler_(event); });
        return false;
    }

private:
    QEvent::Type type_;
    Handler handler_;
};

// Entries of a fixed height, with a solid focus mark on the current entry in the colour of its
// text: the style's dotted one is faint, and shows only while the list has the focus.
class EntryDelegate : public QStyledItemDelegate {
public:
    EntryDelegate(int height, QObject *parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        QStyleOptionViewItem plain = option;
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        if (!view || view->currentIndex() != index)
            return;
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        painter->setPen(
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }

private:
    int height_;
};

// The local files, not folders, that a drag carries.
QStringList DroppedFiles(const QMimeData *data) {
    QStringList paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isDir())
            paths << url.toLocalFile();
    }
    return paths;
}

// Takes a drag of files as a copy, so that its source keeps them; true when it was taken.
bool TakeFiles(QDropEvent *event) {
    const Qt::DropActions offered = event->possibleActions();
    if (DroppedFiles(event->mimeData()).isEmpty() ||
        !(offered & (Qt::CopyAction | Qt::LinkAction))) {
        event->ignore();
        return false;
    }
    event->setDropAction(offered & Qt::CopyAction ? Qt::CopyAction : Qt::LinkAction);
    event->accept();
    return true;
}

// Where an edge-anchored span goes when its parent grew by `grown`.
void Follow(int &start, int &length, int placeStart, int placeLength, int grown, bool nearEdge,
            bool farEdge) {
    if (nearEdge && farEdge) {
        start = placeStart;
        length = placeLength + grown;
    } else if (farEdge) {
        start = placeStart + grown;
        length = placeLength;
    } else if (nearEdge) {
        start = placeStart;
        length = placeLength;
    }
}

} // namespace

Platform &System() {
    return *Installed();
}

void SetSystem(Platform *platform) {
    static Platform *const real = Installed();
    Installed() = platform ? platform : real;
}

QWidget *MainWindow() {
    return MainForm();
}

bool CanPlaceWindows() {
    return !System().PlatformName().startsWith("wayland");
}

bool PreferX11() {
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
           !qEnvironmentVariableIsEmpty("DISPLAY");
}

QMargins FitFrame(QSize outer, QSize leastClient, QMargins frame) {
    // The caption is on top, so each axis keeps its near side and gives up the far side first.
    auto narrow = [](int nearSide, int farSide, int room) {
        room = std::max(room, 0);
        nearSide = std::min(nearSide, room);
        return std::pair(nearSide, std::min(farSide, room - nearSide));
    };
    const auto [left, right] =
        narrow(frame.left(), frame.right(), outer.width() - leastClient.width());
    const auto [top, bottom] =
        narrow(frame.top(), frame.bottom(), outer.height() - leastClient.height());
    return {left, top, right, bottom};
}

// Boxes belong to the main window, so they open above it, whichever window is active.
bool ConfirmBox(const QString &text) {
    QMessageBox box(QMessageBox::Question, "Confirm", text, QMessageBox::Yes | QMessageBox::No,
                    MainWindow());
    box.button(QMessageBox::Yes)->setText("&Yes");
    box.button(QMessageBox::No)->setText("&No");
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return System().Execute(box) == QMessageBox::Yes;
}

void OpenInShell(const QString &path) {
    System().OpenUrl(QUrl::fromLocalFile(path));
}

void ShowMessage(QMessageBox::Icon icon, const QString &text) {
    QMessageBox box(icon, QApplication::applicationName(), text, QMessageBox::Ok, MainWindow());
    System().Execute(box);
}

void FlushWindowSystem() {
    // Elsewhere than on X11 a window change takes effect at once.
    if (xcb_connection_t *connection = X11Connection())
        xcb_flush(connection);
}

void RepaintNow(QWidget *window) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Painted whole, since the window system may not yet have told what a closed box uncovered.
    window->repaint();
    FlushWindowSystem();
}

WaitCursor::WaitCursor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor() {
    QGuiApplication::restoreOverrideCursor();
}

InputBlock::InputBlock(QWidget *window) : window_(window) {
    qApp->installEventFilter(this);
}

bool InputBlock::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
        return false; // hovering only highlights
    case QEvent::Shortcut:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        break;
    default:
        if (!event->isInputEvent())
            return false;
    }
    // Events reach the window system's window before its widgets.
    const auto *widget = qobject_cast<QWidget *>(watched);
    if (widget ? widget->window() != window_ : watched != window_->windowHandle())
        return false;
    event->ignore();
    return true;
}

void KeepNoSettings() {
    // A file cannot be made under /dev/null, so nothing is written there and nothing read back.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, "/dev/null");
}

void ShowException(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        ShowMessage(QMessageBox::Critical, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowMessage(QMessageBox::Critical, "Unknown exception.");
    }
}

void OnClick(QAbstractButton *button, ClickHandler handler) {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [button, handler] { Guard([&] { handler(button); }); });
}

namespace {

void OnKey(QWidget *control, QEvent::Type type, KeyHandler handler) {
    new EventHook(control, type, [control, handler](QEvent *event) {
        const auto *key = static_cast<QKeyEvent *>(event);
        handler(control, key->key(), key->modifiers());
    });
}

} // namespace

void OnKeyDown(QWidget *control, KeyHandler handler) {
    OnKey(control, QEvent::KeyPress, std::move(handler));
}

void OnKeyUp(QWidget *control, KeyHandler handler) {
    OnKey(control, QEvent::KeyRelease, std::move(handler));
}

void OnMouseMove(QWidget *control, MouseMoveHandler handler) {
    // A scroll area's mouse moves reach its viewport.
    auto *area = qobject_cast<QAbstractScrollArea *>(control);
    QWidget *surface = area ? area->viewport() : control;
    surface->setMouseTracking(true);
    new EventHook(surface, QEvent::MouseMove, [control, handler](QEvent *event) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint at = mouse->position().toPoint();
        handler(control, mouse->modifiers(), at.x(), at.y());
    });
}

Form::Form(QWidget *parent) : QWidget(parent) {
    if (!MainForm())
        MainForm() = this;
    refit_.setSingleShot(true);
    refit_.setInterval(50);
    connect(&refit_, &QTimer::timeout, this, [this] {
        if (size() == fitted_)
            Fit();
    });
}

void Form::Anchor(QWidget *control, Qt::Edges edges) {
    anchored_.push_back({control, edges, control->geometry(), size()});
}

void Form::SetOuterSize(QSize size) {
    outer_ = size;
    leastClient_ = this->size();
    Fit();
}

QSize Form::OuterSize() const {
    return size().grownBy(frame_);
}

QMargins Form::Frame() const {
    // The window manager's word is taken as it is. A frame measured from its windows can take in
    // a shadow, so it may not leave less than the designed client area.
    Platform &system = System();
    if (const std::optional<QMargins> reported = system.ReportedFrame(*this))
        return *reported;
    const QMargins measured = system.MeasuredFrame(*this);
    return outer_.isEmpty() ? measured : FitFrame(outer_, leastClient_, measured);
}

void Form::Fit() {
    const QMargins frame = Frame();
    const QSize screen = System().ScreenSize();
    const QPoint corner((screen.width() - outer_.width()) / 2,
                        (screen.height() - outer_.height()) / 2);
    fitted_ = outer_.shrunkBy(frame);
    if (!isVisible()) {
        // Placed by its frame's corner, the window moves when the window manager frames it, and
        // the move tells the frame.
        resize(fitted_);
        move(corner);
    } else {
        // The whole client rectangle: a resize alone would send along Qt's idea of the
        // position, which is stale while the window manager is framing the window.
        setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), fitted_));
    }
}

bool Form::event(QEvent *event) {
    const bool handled = QWidget::event(event);
    const QEvent::Type type = event->type();
    if (type == QEvent::Show) {
        // Some window managers frame the window without moving it in a way Qt sees; the first
        // exposure comes after the frame in every case.
        windowHandle()->installEventFilter(this);
    }
    if (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize)
        TrackFrame();
    return handled;
}

bool Form::eventFilter(QObject *watched, QEvent *event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose)
        TrackFrame();
    return QWidget::eventFilter(watched, event);
}

void Form::TrackFrame() {
    // The window manager frames the window only after it is shown, and while it builds the
    // frame Qt can report sides of negative width.
    const QMargins frame = Frame();
    const bool built =
        frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 && frame.bottom() >= 0;
    if (built && frame != frame_) {
        frame_ = frame;
        // Until the user resizes it, the window keeps its outer size in any frame. A frame
        // comes in a few steps, so the fit waits for the last of them: fitting to an early
        // one could reach the window manager after the final placement and undo it.
        if (!outer_.isEmpty())
            refit_.start();
        if (OnResize)
            Guard([this] { OnResize(this); });
    }
}

void Form::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    for (const Anchored &a : anchored_) {
        const QSize grown = size() - a.client;
        QRect now = a.control->geometry();
        int x = now.x(), y = now.y(), width = now.width(), height = now.height();
        Follow(x, width, a.place.x(), a.place.width(), grown.width(), a.edges & Qt::LeftEdge,
               a.edges & Qt::RightEdge);
        Follow(y, height, a.place.y(), a.place.height(), grown.height(), a.edges & Qt::TopEdge,
               a.edges & Qt::BottomEdge);
        a.control->setGeometry(x, y, width, height);
    }
    if (OnResize)
        Guard([this] { OnResize(this); });
}

void Form::closeEvent(QCloseEvent *event) {
    bool canClose = true;
    if (OnCloseQuery) {
        try {
            OnCloseQuery(this, canClose);
        } catch (...) {
            canClose = false;
            ShowException(std::current_exception());
        }
    }
    event->setAccepted(canClose);
}

ListBox::ListBox(QWidget *parent) : QListWidget(parent) {
    // Long paths lose their middle, so that the file name stays in sight, without a scroll bar
    // across.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideMiddle);
    // Drags reach a scroll area through its viewport.
    viewport()->setAcceptDrops(true);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    connect(model(), &QAbstractItemModel::rowsInserted, this, &ListBox::KeepCurrentEntry);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, &ListBox::KeepCurrentEntry);
}

ListBox::~ListBox() {
    // The model goes after the list and tells of its emptying as it goes: none of the list's
    // own, nor any handler the list is the context of, may hear it then.
    model()->disconnect(this);
}

void ListBox::KeepCurrentEntry() {
    if (count() > 0 && currentRow() < 0)
        setCurrentRow(0, QItemSelectionModel::NoUpdate);
}

void ListBox::Add(const QString &text) {
    int row = count();
    if (sorted_) {
        // The sorted place after equal entries, found by halves: lists run to thousands.
        int low = 0;
        while (low < row) {
            const int middle = low + (row - low) / 2;
            if (collator_.compare(item(middle)->text(), text) > 0)
                row = middle;
            else
                low = middle + 1;
        }
    }
    insertItem(row, text);
}

void ListBox::SwitchSortedOn() {
    if (sorted_)
        return;
    sorted_ = true;
    QStringList texts;
    for (int i = 0; i < count(); ++i)
        texts << item(i)->text();
    std::stable_sort(texts.begin(), texts.end(), [this](const QString &a, const QString &b) {
        return collator_.compare(a, b) < 0;
    });
    const int current = currentRow();
    for (int i = 0; i < count(); ++i)
        item(i)->setText(texts[i]);
    clearSelection();
    setCurrentRow(current, QItemSelectionModel::NoUpdate);
}

void ListBox::SetItemHeight(int height) {
    setUniformItemSizes(true);
    setItemDelegate(new EntryDelegate(height, this));
}

bool ListBox::viewportEvent(QEvent *event) {
    // Item views show only their items' tips; the hint here belongs to the whole list.
    if (event->type() == QEvent::ToolTip) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), toolTip(), viewport());
        return true;
    }
    return QListWidget::viewportEvent(event);
}

void ListBox::dragEnterEvent(QDragEnterEvent *event) {
    TakeFiles(event);
}

void ListBox::dragMoveEvent(QDragMoveEvent *event) {
    TakeFiles(event);
}

void ListBox::dropEvent(QDropEvent *event) {
    if (TakeFiles(event) && OnDragDrop)
        Guard([&] { OnDragDrop(this, DroppedFiles(event->mimeData())); });
}

} // namespace framework
