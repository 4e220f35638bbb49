// Push buttons whose keyboard focus shows clearly.
#pragma once

#include <QProxyStyle>

namespace framework {

/// The application's style, but a focused push button shows a solid ring in the colour of its
/// text inside its edge, where the style shows only a faint outline.
class FocusStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
};

} // namespace framework
