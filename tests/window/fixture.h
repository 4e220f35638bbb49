// A stand-in platform that answers the dialogs from a script and records what the window asked,
// and a fixture that shows the window on it.
#pragma once

#include "Unit1.h"
#include "listbox.h"
#include "messages.h"
#include "platform.h"
#include "standin.h"
#include "window.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "support.h"

class FakeSystem : public framework::Platform {
public:
    /// One list of paths per file dialog to come; an empty list cancels it.
    std::deque<QStringList> files;
    /// One button per message box to come.
    std::deque<QMessageBox::StandardButton> buttons;
    /// Everything shown or asked, in order: "open dialog", "save dialog", "box CAPTION: TEXT",
    /// "open URL".
    QStringList log;
    std::vector<QMessageBox::Icon> icons;
    /// The window each box belonged to.
    std::vector<QWidget *> owners;
    QString platformName = QGuiApplication::platformName();
    /// What the window manager reports and what is measured of its windows, in device pixels;
    /// the real platform's when unset.
    std::optional<QMargins> reportedFrame;
    std::optional<QMargins> measuredFrame;
    /// The frame Qt knows of, in logical pixels; the real platform's when unset.
    std::optional<QMargins> qtFrame;
    /// The clock's reading, in seconds.
    std::time_t now = 1000000000;
    /// The monotonic clock's reading, in milliseconds, and what runs at every reading of it,
    /// before it is read: a test moves the clock there and looks at the window.
    std::int64_t milliseconds = 0;
    std::function<void()> onClock;
    /// Runs as each box shows, before it is answered.
    std::function<void()> onBox;
    std::vector<unsigned> seeds;
    /// Numbers to draw before the generator's own.
    std::deque<int> draws;
    struct Pause {
        int milliseconds;
        QPoint at;        ///< the window's outer position during the pause, or its picture's
        bool windowShown; ///< whether the window itself was on the screen
    };
    /// Runs at every pause, with the picture that stands in for the window, if one does.
    std::function<void(QWidget *picture)> onPause;
    std::vector<Pause> pauses;

    QStringList Execute(QFileDialog &dialog) override {
        log << (dialog.acceptMode() == QFileDialog::AcceptOpen ? "open dialog" : "save dialog");
        if (files.empty()) {
            ADD_FAILURE() << "unexpected file dialog";
            return {};
        }
        const QStringList answer = files.front();
        files.pop_front();
        return answer;
    }
    QMessageBox::StandardButton Execute(QMessageBox &box) override {
        log << "box " + box.windowTitle() + ": " + box.text();
        icons.push_back(box.icon());
        owners.push_back(box.parentWidget());
        if (onBox)
            onBox();
        if (buttons.empty()) {
            ADD_FAILURE() << "unexpected box: " << box.text().toStdString();
            return QMessageBox::NoButton;
        }
        const QMessageBox::StandardButton answer = buttons.front();
        buttons.pop_front();
        return answer;
    }
    void OpenUrl(const QUrl &url) override { log << "open " + url.toString(); }
    form::Size ScreenSize() override { return {1024, 768}; }
    QString PlatformName() override { return platformName; }
    std::optional<QMargins> ReportedFrame(const QWidget &window) override {
        return reportedFrame ? reportedFrame : Platform::ReportedFrame(window);
    }
    std::optional<QMargins> MeasuredFrame(const QWidget &window) override {
        return measuredFrame ? measuredFrame : Platform::MeasuredFrame(window);
    }
    QMargins QtFrame(const QWidget &window) override {
        return qtFrame.value_or(Platform::QtFrame(window));
    }
    void Sleep(int milliseconds) override {
        QWidget *picture = nullptr;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (qobject_cast<framework::StandIn *>(window) && window->isVisible())
                picture = window;
        }
        const QWidget *shown = picture ? picture : framework::MainWindow();
        pauses.push_back(
            {milliseconds, shown->frameGeometry().topLeft(), framework::MainWindow()->isVisible()});
        if (onPause)
            onPause(picture);
    }
    std::time_t Time() override { return now; }
    std::int64_t Milliseconds() override {
        if (onClock)
            onClock();
        return milliseconds;
    }
    void Randomize(unsigned seed) override {
        seeds.push_back(seed);
        Platform::Randomize(seed);
    }
    int Random() override {
        if (draws.empty())
            return Platform::Random();
        const int number = draws.front();
        draws.pop_front();
        return number;
    }
};

class WindowTest : public testing::Test {
protected:
    FakeSystem system;
    std::unique_ptr<framework::Window> form;

    void SetUp() override {
        framework::SetSystem(&system);
        form = std::make_unique<framework::Window>();
        Form1 = &form->Logic();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The window gets its outer size once its frame is known.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return form->frameGeometry().size() == QSize(214, 195); }));
    }
    void TearDown() override {
        form.reset();
        Form1 = nullptr;
        framework::SetSystem(nullptr);
        EXPECT_TRUE(system.files.empty()) << "file dialog answers left over";
        EXPECT_TRUE(system.buttons.empty()) << "box answers left over";
    }

    QStringList Entries() const {
        QStringList entries;
        for (int i = 0; i < form->ListBox1->count(); ++i)
            entries << form->ListBox1->item(i)->text();
        return entries;
    }
    QList<int> Selected() const {
        QList<int> rows;
        for (int i = 0; i < form->ListBox1->count(); ++i) {
            if (form->ListBox1->item(i)->isSelected())
                rows << i;
        }
        return rows;
    }
    void Add(const QStringList &paths) {
        system.files.push_back(paths);
        form->Button1->click();
    }
};

/// A window test with a folder of its own for pages and documents.
class FolderTest : public WindowTest {
protected:
    QTemporaryDir dir;
    QString Path(const QString &name) const { return dir.filePath(name); }
};

// The shared file helpers, for Qt's paths and bytes.
inline QByteArray Read(const QString &path) {
    return QByteArray::fromStdString(weavelot::test::ReadFile(path.toStdString()));
}
inline void Write(const QString &path, const QByteArray &bytes) {
    weavelot::test::WriteFile(path.toStdString(), bytes.toStdString());
}

// Lets gtest print Qt's strings and lists in failure messages.
inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *out) {
    *out << '{' << list.join(", ").toStdString() << '}';
}
