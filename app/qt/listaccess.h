// The list box as screen readers see it.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace framework {

/// The accessible interface of a ListBox: Qt's own for a list, a table of one column, but one
/// that also says that several entries can be selected, which Qt 6.4's leaves out. Installed
/// with QAccessible::installFactory; null for any other object.
QAccessibleInterface *ListAccessible(const QString &className, QObject *object);

} // namespace framework
