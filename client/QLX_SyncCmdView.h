#pragma once
#include <QTreeWidget>

class QLX_CobalithGui;

// The command list of the main window: one row per command. Keys go to the
// main window (which ignores them); the context menu is the window's.
class QLX_SyncCmdView : public QTreeWidget {
    Q_OBJECT
public:
    QLX_SyncCmdView(QWidget *parent, QLX_CobalithGui *window);
    ~QLX_SyncCmdView() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QLX_CobalithGui *m_pWindow;
};
