/*
 * Presents a ListBox to screen readers as a table of one column whose rows are its entries. List
 * wraps the widget and answers every table, selection and child query by reading the box's items
 * at the time of the call. Entry stands for one row and holds only a guarded pointer and the row
 * number, so it too asks the box each time. List makes an Entry on the first request for its row,
 * registers it with QAccessible and keeps its id by row. It deletes them all when rows change or
 * when it goes. ListAccessible builds List for ListBox objects and gives null for others.
 */
#include "listaccess.h"

#include "listbox.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <algorithm>
#include <map>

namespace framework {

namespace {

// One entry, by its row: a list item that tells its text, its place and whether it is selected
// and carries the focus mark.
class Entry : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    Entry(ListBox *list, int row) : list_(list), row_(row) {}

    // An entry whose row has since been removed turns invalid; its text, rectangle and state then
    // come back empty.
    bool isValid() const override { return list_ && row_ < list_->count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return list_->window()->windowHandle(); }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override {
        return QAccessible::queryAccessibleInterface(list_);
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && isValid() ? list_->item(row_)->text() : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        // The item's rectangle is in viewport coordinates and is mapped to the screen: an item at
        // (0, 40) in a viewport whose corner is at (200, 300) on screen gives (200, 340).
        const QRect place = list_->visualItemRect(list_->item(row_));
        return {list_->viewport()->mapToGlobal(place.topLeft()), place.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid())
            return state;
        state.selectable = true;
        state.focusable = true;
        state.selected = list_->item(row_)->isSelected();
        // Focused follows the current row, not whether the widget has the keyboard focus.
        state.focused = list_->currentRow() == row_;
        // An entry scrolled out of the viewport reports itself invisible.
        state.invisible =
            !list_->viewport()->rect().intersects(list_->visualItemRect(list_->item(row_)));
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface *>(this)
                   : nullptr;
    }

    // Reuses state(), so an invalid entry reads as not selected.
    bool isSelected() const override { return state().selected; }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

private:
    // Becomes null when the ListBox is destroyed, which makes isValid false.
    QPointer<ListBox> list_;
    int row_;
};

class List : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit List(ListBox *list) : QAccessibleWidget(list, QAccessible::List) {}
    ~List() override { Forget(); }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiSelectable = true;
        return state;
    }
    // Every row counts as a child, whether or not its Entry has been made yet.
    int childCount() const override { return List::rowCount(); }
    QAccessibleInterface *child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Asking twice for row 3 gives the same interface, since the id found the first time is
        // reused. QAccessible owns the registered Entry, and the map keeps one id per row.
        auto known = entries_.find(index);
        if (known == entries_.end()) {
            known = entries_
                        .emplace(index,
                                 QAccessible::registerAccessibleInterface(new Entry(Box(), index)))
                        .first;
        }
        return QAccessible::accessibleInterface(known->second);
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        // Only entries already handed out are searched, so an interface never made for a row gives
        // -1.
        for (const auto &[row, id] : entries_) {
            if (QAccessible::accessibleInterface(id) == child)
                return row;
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        // The screen point is mapped back into viewport coordinates; a point on no entry gives
        // null.
        const QModelIndex at = Box()->indexAt(Box()->viewport()->mapFromGlobal(QPoint(x, y)));
        return at.isValid() ? child(at.row()) : nullptr;
    }
    QAccessibleInterface *focusChild() const override {
        return Box()->hasFocus() ? child(Box()->currentRow()) : nullptr;
    }
    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override {
        // With one column, any column other than 0 has no cell.
        return column == 0 ? child(row) : nullptr;
    }
    int columnCount() const override { return 1; }
    int rowCount() const override { return Box()->count(); }
    // Each selected row is one selected cell, as there is one column.
    int selectedCellCount() const override { return selectedRowCount(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    QList<QAccessibleInterface *> selectedCells() const override {
        QList<QAccessibleInterface *> cells;
        for (int row : selectedRows())
            cells << child(row);
        return cells;
    }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        QList<int> rows;
        // Scans every row, so the rows come out in ascending order and the cost grows with the
        // count.
        for (int row = 0; row < Box()->count(); ++row) {
            if (Box()->item(row)->isSelected())
                rows << row;
        }
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        return row >= 0 && row < Box()->count() && Box()->item(row)->isSelected();
    }
    bool selectRow(int row) override { return Select(row, true); }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override { return Select(row, false); }
    bool unselectColumn(int) override { return false; }
    // Entries go by their rows, which any change of rows gives to others.
    void modelChange(QAccessibleTableModelChangeEvent *) override { Forget(); }

private:
    ListBox *Box() const { return static_cast<ListBox *>(widget()); }
    // Rows outside the list are refused with false and change nothing.
    bool Select(int row, bool on) {
        if (row < 0 || row >= Box()->count())
            return false;
        Box()->item(row)->setSelected(on);
        return true;
    }
    // Deletes each registered entry; the next child() call for a row makes a fresh one with its
    // new row number.
    void Forget() {
        for (const auto &[row, id] : entries_)
            QAccessible::deleteAccessibleInterface(id);
        entries_.clear();
    }

    // Mutable because the const child() fills it on demand.
    mutable std::map<int, QAccessible::Id> entries_;
};

} // namespace

// The class name is not looked at; only the object's actual type decides.
QAccessibleInterface *ListAccessible(const QString &, QObject *object) {
    auto *list = dynamic_cast<ListBox *>(object);
    return list ? new List(list) : nullptr;
}

} // namespace framework
