#pragma once

#include <QWidget>

#include "common/base/QLX_Object.h"

class QLX_SyncCommand;

// One page of the command editor. The editor calls, on every tab in tab
// order: FillTab once after construction, IsValid when the operator saves
// (the first tab that answers 0 keeps the editor open), UpdateTab once the
// editor has been accepted. Tabs change the command only in UpdateTab,
// except the General tab's trigger operations (see QLX_SyncCommandTabG).
// GUI thread only.
class QLX_SyncCommandTab : public QWidget, public QLX_Object
{
    Q_OBJECT
public:
    explicit QLX_SyncCommandTab(QWidget *parent);
    ~QLX_SyncCommandTab() override;

    // Checks the widgets; on a fault shows its own message box and answers
    // 0, else 1. The base accepts everything.
    virtual int IsValid();
    // Loads the widgets from command; 1.
    virtual int FillTab(QLX_SyncCommand *command) = 0;
    // Stores the widgets into command; 1.
    virtual int UpdateTab(QLX_SyncCommand *command) = 0;
};
