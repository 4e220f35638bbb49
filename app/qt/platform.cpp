#include "platform.h"

#include "x11.h"

#include <QCompleter>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QTreeView>
#include <QUrl>
#include <QWindow>

#include <algorithm>

namespace framework {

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

form::Size Platform::ScreenSize() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? form::Size{screen->size().width(), screen->size().height()} : form::Size{};
}

QString Platform::PlatformName() {
    return QGuiApplication::platformName();
}

std::optional<QMargins> Platform::ReportedFrame(const QWidget &window) {
    return x11::FrameExtents(window);
}

std::optional<QMargins> Platform::MeasuredFrame(const QWidget &window) {
    return x11::MeasuredFrame(window);
}

QMargins Platform::QtFrame(const QWidget &window) {
    return window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
}

namespace {

Platform *&Installed() {
    static Platform real;
    static Platform *current = &real;
    return current;
}

} // namespace

Platform &System() {
    return *Installed();
}

void SetSystem(Platform *platform) {
    static Platform *const real = Installed();
    Installed() = platform ? platform : real;
}

bool CanPlaceWindows() {
    return !System().PlatformName().startsWith("wayland");
}

const char *PlatformOrder(const std::function<int()> &outputScale) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    return outputScale() > 1 ? "wayland;xcb" : "xcb;wayland";
}

void OpenInShell(const QString &path) {
    System().OpenUrl(QUrl::fromLocalFile(path));
}

void FlushWindowSystem() {
    x11::Flush();
}

void KeepNoSettings() {
    // A file cannot be made under /dev/null, so nothing is written there and nothing read back.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, "/dev/null");
}

} // namespace framework
