// The program's entry.
#include "Unit1.h"
#include "messages.h"
#include "platform.h"
#include "wayland.h"
#include "window.h"

#include <QApplication>
#include <QIcon>

#include <weavelot/merge.h>

int WinMain(int, char **);

int WinMain(int, char **) {
    // Started with a closed standard stream, Qt's and the desktop's warnings would land in
    // whatever file came to hold its number.
    weavelot::ReserveStandardStreams();
    // The program takes no arguments; Qt is given only the platforms to try. Wayland lets no
    // program place its window, so where XWayland is there the window goes through X11, to be
    // centred and to leave the screen as it should, unless X11 would be drawn blurred.
    static char name[] = "weavelot", option[] = "-platform";
    static QByteArray platforms;
    static char *argv[] = {name, nullptr, nullptr, nullptr};
    static int argc = 1;
    if (const char *order = framework::PlatformOrder(framework::wayland::LargestOutputScale)) {
        platforms = order;
        argv[argc++] = option;
        argv[argc++] = platforms.data();
    }
    QApplication application(argc, argv);
    // Nothing is kept between runs.
    framework::KeepNoSettings();
    try {
        // Shown as the caption of the program's own message boxes.
        QApplication::setApplicationName("Tarnwick 2002");
        QApplication::setWindowIcon(QIcon(":/weavelot.xpm"));
        // Lets desktops match the window to its menu entry.
        QGuiApplication::setDesktopFileName("com.tarnwick.Weavelot");
        framework::Window window;
        Form1 = &window.Logic();
        window.show();
        QApplication::exec();
        Form1 = nullptr;
    } catch (...) {
        framework::ShowException(std::current_exception());
    }
    return 0;
}

int main(int argc, char **argv) {
    return WinMain(argc, argv);
}
