#pragma once
#include <QToolButton>

// A dialog button of fixed height 24 and a minimum width (60 for "Save" or
// "Ok", 106 for "Add Trigger ..."); the caller sets style, icon and
// connections.
class QLX_ToolButton : public QToolButton {
    Q_OBJECT
public:
    QLX_ToolButton(QWidget *parent, const QString &text, int minimumWidth);
};
