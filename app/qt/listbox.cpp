#include "listbox.h"

#include "events.h"
#include "listaccess.h"

#include <QAccessible>
#include <QDropEvent>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace framework {

namespace {

// Entries of a fixed height, with a solid focus mark on the current entry in the colour of its
// text: the style's dotted one is faint, and shows only while the list has the focus. It shows
// without the focus too, since "^" and "v" move that entry while they have it; the list's frame
// tells whether keys go to the list.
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

} // namespace

ListBox::ListBox(QWidget *parent) : QListWidget(parent) {
    // Installed once, with the first list.
    static const bool accessible = (QAccessible::installFactory(&ListAccessible), true);
    Q_UNUSED(accessible)
    // Long paths lose their middle, so that the file name stays in sight, without a scroll bar
    // across.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideMiddle);
    // Drags reach a scroll area through its viewport.
    viewport()->setAcceptDrops(true);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    connect(model(), &QAbstractItemModel::rowsInserted, this, &ListBox::KeepCurrentEntry);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, &ListBox::KeepCurrentEntry);
    // Where the current entry itself goes, Qt tells that the list has the focus, not which entry
    // took the focus mark.
    connect(model(), &QAbstractItemModel::rowsRemoved, this, &ListBox::TellCurrentEntry);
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

void ListBox::paintEvent(QPaintEvent *event) {
    QListWidget::paintEvent(event);
    if (!hasFocus())
        return;
    // Yellow keeps a contrast of more than 3 to 1 with every blue of the pulse.
    QPainter painter(viewport());
    painter.setPen(QPen(palette().color(QPalette::Text), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(viewport()->rect().adjusted(1, 1, -1, -1));
}

void ListBox::focusInEvent(QFocusEvent *event) {
    QListWidget::focusInEvent(event);
    viewport()->update();
    // Qt tells screen readers that the list has the focus after this event.
    TellCurrentEntry();
}

void ListBox::TellCurrentEntry() {
    // Screen readers speak what is told last: the entry with the focus mark goes after what Qt
    // tells.
    QTimer::singleShot(0, this, [this] {
        if (!hasFocus() || currentRow() < 0)
            return;
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(currentRow());
        QAccessible::updateAccessibility(&focus);
    });
}

void ListBox::focusOutEvent(QFocusEvent *event) {
    QListWidget::focusOutEvent(event);
    viewport()->update();
}

void ListBox::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) {
    QListWidget::selectionChanged(selected, deselected);
    // Qt tells screen readers of the first entry of each change only, so Shift+arrows past one
    // entry and Ctrl+A would leave the others unspoken.
    auto tell = [this](const QModelIndexList &entries, QAccessible::Event type) {
        for (qsizetype i = 1; i < entries.size(); ++i) {
            if (!entries[i].isValid())
                continue;
            QAccessibleEvent event(this, type);
            event.setChild(entries[i].row());
            QAccessible::updateAccessibility(&event);
        }
    };
    tell(selected.indexes(), QAccessible::SelectionAdd);
    tell(deselected.indexes(), QAccessible::SelectionRemove);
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
