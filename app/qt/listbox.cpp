#include "listbox.h"

#include "listaccess.h"
#include "text.h"

#include <QAccessible>
#include <QDropEvent>
#include <QFileInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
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
    // The hint is set as the mouse moves over the entries.
    viewport()->setMouseTracking(true);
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
    if (TakeFiles(event))
        emit FilesDropped(DroppedFiles(event->mimeData()));
}

void ListBox::mouseMoveEvent(QMouseEvent *event) {
    QListWidget::mouseMoveEvent(event);
    emit MouseMoved();
}

void ListBox::keyReleaseEvent(QKeyEvent *event) {
    QListWidget::keyReleaseEvent(event);
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        emit TabReleased();
}

int ListBox::Count() const {
    return count();
}

std::string ListBox::Item(int index) const {
    return Encode(item(index)->text());
}

bool ListBox::Selected(int index) const {
    return item(index)->isSelected();
}

int ListBox::ItemIndex() const {
    return currentRow();
}

void ListBox::SetItemIndex(int index) {
    setCurrentRow(index, QItemSelectionModel::NoUpdate);
}

void ListBox::Insert(int index, const std::string &text) {
    insertItem(index, Decode(text));
}

void ListBox::Replace(int index, const std::string &text) {
    item(index)->setText(Decode(text));
}

void ListBox::Delete(int index) {
    delete takeItem(index);
}

void ListBox::Clear() {
    clear();
}

void ListBox::ClearSelection() {
    clearSelection();
}

int ListBox::Compare(const std::string &a, const std::string &b) const {
    return collator_.compare(Decode(a), Decode(b));
}

void ListBox::SetColor(form::Color color) {
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(color.red, color.green, color.blue));
    setPalette(colours);
}

void ListBox::SetHint(const std::string &text) {
    setToolTip(Decode(text));
}

void ListBox::ShowHint() {
    QToolTip::showText(mapToGlobal(QPoint(0, 0)), toolTip(), this);
}

void ListBox::SetFocus() {
    setFocus();
}

void ListBox::Announce(const std::string &change) {
    QTimer::singleShot(0, this, [this, text = Decode(change)] { setAccessibleDescription(text); });
}

} // namespace framework
