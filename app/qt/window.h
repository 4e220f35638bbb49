// The main window on Qt: the form's controls as Qt widgets, its events handed to the form.
#pragma once

#include "form.h"

#include <memory>

class QFileDialog;
class QPushButton;
class QTimer;
class TForm1;

namespace framework {

class ListBox;

class Window : public Form {
public:
    explicit Window(QWidget *parent = nullptr);
    ~Window() override;

    /// The form this window shows.
    TForm1 &Logic() const { return *form_; }

    ListBox *ListBox1;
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

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void FrameChanged() override;

private:
    class Toolkit;
    /// Runs a handler of the form inside the exception barrier; false when it threw.
    bool Run(const std::function<void(TForm1 &)> &handler);
    void OnClick(QPushButton *button, void (TForm1::*handler)());

    std::unique_ptr<Toolkit> toolkit_;
    std::unique_ptr<TForm1> form_;
};

} // namespace framework
