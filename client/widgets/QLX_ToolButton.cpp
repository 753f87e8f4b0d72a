/*
 * Applies the caller's text and minimum width and fixes the height at 24 pixels.
 */
#include "client/widgets/QLX_ToolButton.h"

QLX_ToolButton::QLX_ToolButton(QWidget *parent, const QString &text, int minimumWidth) : QToolButton(parent)
{
    setMinimumWidth(minimumWidth);
    setFixedHeight(24);
    setText(text);
}
