/*
 * Lets the proxied style draw each control, then draws a solid unfilled rectangle in the
 * button-text colour, but only on a focused push button.
 */
#include "focusstyle.h"

#include <QPainter>
#include <QStyleOption>

namespace framework {

void FocusStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element != CE_PushButton || !(option->state & State_HasFocus))
        return;
    painter->save();
    painter->setPen(option->palette.color(QPalette::ButtonText));
    painter->setBrush(Qt::NoBrush);
    // Trimmed by one pixel at the right and bottom so the one-pixel outline stays inside the focus
    // rectangle.
    painter->drawRect(
        subElementRect(SE_PushButtonFocusRect, option, widget).adjusted(0, 0, -1, -1));
    painter->restore();
}

} // namespace framework
