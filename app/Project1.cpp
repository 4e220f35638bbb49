// The program's entry.
#include "Unit1.h"

#include <QApplication>

int WinMain(int, char **);

int WinMain(int, char **) {
    // The program takes no arguments, so Qt is given none either.
    static int argc = 1;
    static char name[] = "weavelot";
    static char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    // Nothing is kept between runs.
    framework::KeepNoSettings();
    framework::Guard([] {
        // Shown as the caption of the program's own message boxes.
        QApplication::setApplicationName("Tarnwick 2002");
        QApplication::setWindowIcon(QIcon(":/weavelot.xpm"));
        // Lets desktops match the window to its menu entry.
        QGuiApplication::setDesktopFileName("com.tarnwick.Weavelot");
        TForm1 form;
        Form1 = &form;
        form.show();
        QApplication::exec();
    });
    return 0;
}

int main(int argc, char **argv) {
    return WinMain(argc, argv);
}
