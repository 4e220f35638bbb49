// A list box as the class library makes one.
#pragma once

#include <QCollator>
#include <QListWidget>

#include <functional>

namespace framework {

/// A list box with the class library's sorted mode, fixed item height and hint, which takes
/// files dropped onto it. A list that is not empty always has a current entry, which carries a
/// solid focus mark whether or not the list has the focus; a frame in the text's colour shows
/// that the list has it. Screen readers hear every entry whose selection changes, and the
/// current entry when the list gets the focus.
class ListBox : public QListWidget {
public:
    using DropHandler = std::function<void(QObject *sender, const QStringList &paths)>;

    explicit ListBox(QWidget *parent = nullptr);
    ~ListBox() override;

    /// Appends the text, or puts it at its sorted place in sorted mode (after equal entries).
    void Add(const QString &text);
    bool Sorted() const { return sorted_; }
    /// Switches sorted mode on for good: sorts the entries in the user's language's order without
    /// regard to letter case, clears every selection mark and keeps the focus mark's position
    /// number. Once on, nothing changes.
    void SwitchSortedOn();
    void SetItemHeight(int height);

    /// Receives the local files, not folders, of a drop, in the order the drop carries them.
    /// Drops without any such file are refused.
    DropHandler OnDragDrop;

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

private:
    void KeepCurrentEntry();
    /// Tells screen readers the entry with the focus mark, while the list has the focus, once
    /// the events at hand are handled.
    void TellCurrentEntry();

    bool sorted_ = false;
    QCollator collator_;
};

} // namespace framework
