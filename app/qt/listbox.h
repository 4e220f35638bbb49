// A list box as the class library makes one.
#pragma once

#include "toolkit.h"

#include <QCollator>
#include <QListWidget>

namespace framework {

/// The form's list on Qt: a list box with a fixed item height and a hint, which takes files
/// dropped onto it. A list that is not empty always has a current entry, which carries a
/// solid focus mark whether or not the list has the focus; a frame in the text's colour shows
/// that the list has it. Screen readers hear every entry whose selection changes, and the
/// current entry when the list gets the focus.
class ListBox : public QListWidget, public form::List {
    Q_OBJECT

public:
    explicit ListBox(QWidget *parent = nullptr);
    ~ListBox() override;

    void SetItemHeight(int height);

    int Count() const override;
    std::string Item(int index) const override;
    bool Selected(int index) const override;
    int ItemIndex() const override;
    void SetItemIndex(int index) override;
    void Insert(int index, const std::string &text) override;
    void Replace(int index, const std::string &text) override;
    void Delete(int index) override;
    void Clear() override;
    void ClearSelection() override;
    /// In the order of the user's language (the default QLocale when the list was made).
    int Compare(const std::string &a, const std::string &b) const override;
    void SetColor(form::Color color) override;
    void SetHint(const std::string &text) override;
    void ShowHint() override;
    void SetFocus() override;
    /// Screen readers read a description again when it changes (Qt 6.4 has no announcements),
    /// so the list's tells the last change. It changes once the events at hand are handled, so
    /// that it is heard after the focus that the command moved.
    void Announce(const std::string &change) override;

signals:
    void MouseMoved();
    /// The end of a Tab that brought the focus here.
    void TabReleased();
    /// The local files, not folders, of a drop, in the order the drop carries them. Drops
    /// without any such file are refused.
    void FilesDropped(const QStringList &paths);

protected:
    bool viewportEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void selectionChanged(const QItemSelection &selected,
                          const QItemSelection &deselected) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void KeepCurrentEntry();
    /// Tells screen readers the entry with the focus mark, while the list has the focus, once
    /// the events at hand are handled.
    void TellCurrentEntry();

    QCollator collator_;
};

} // namespace framework
