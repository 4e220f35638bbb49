// The main window.
#pragma once

#include "form.h"

class QFileDialog;
class QPushButton;
class QTimer;

namespace framework {
class ListBox;
}

/// Where the layout rule puts the top buttons and the button column.
struct ButtonPlaces {
    int button4Top;
    int button4Height;
    int button5Top;
    int button5Height;
    int button1Width;
    int button3Left;
    int button3Width;
};

/// The layout rule for a window of this outer size (frame included), with integer halves.
ButtonPlaces LayoutRule(QSize outer, int button1Height);

class TForm1 : public framework::Form {
public:
    explicit TForm1(QWidget *parent = nullptr);

    framework::ListBox *ListBox1;
    QPushButton *Button1;
    QPushButton *Button2;
    QPushButton *Button3;
    QPushButton *Button4;
    QPushButton *Button5;
    QFileDialog *OpenDialog1;
    QFileDialog *SaveDialog1;
    QTimer *Timer1;
    QPushButton *Button6;
    QPushButton *Button7;

    void Button1Click(QObject *Sender);
    void Button3Click(QObject *Sender);
    void Button4Click(QObject *Sender);
    void Button5Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void ListBox1MouseMove(QObject *Sender, Qt::KeyboardModifiers Shift, int X, int Y);
    void ListBox1KeyDown(QObject *Sender, int Key, Qt::KeyboardModifiers Shift);
    void Timer1Timer(QObject *Sender);
    void FormCloseQuery(QObject *Sender, bool &CanClose);
    void Button6Click(QObject *Sender);
    void Button7Click(QObject *Sender);
    void FormResize(QObject *Sender);
    void ListBox1DragDrop(QObject *Sender, const QStringList &Paths);
    void ListBox1KeyUp(QObject *Sender, int Key, Qt::KeyboardModifiers Shift);
};

/// The one main window.
extern TForm1 *Form1;
