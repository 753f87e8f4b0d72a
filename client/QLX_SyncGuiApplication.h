#pragma once
#include <QApplication>

class QLX_CobalithGui;

// The application object of cblgui. It carries the hand-over of a later
// instance (a "show" line on the single-instance socket) to the main
// window's ShowFromOutside.
class QLX_SyncGuiApplication : public QApplication {
    Q_OBJECT
public:
    QLX_SyncGuiApplication(int &argc, char **argv);
    ~QLX_SyncGuiApplication() override;

    QLX_CobalithGui *GetMainWindow() const { return m_pWindow; }
    void SetMainWindow(QLX_CobalithGui *window) { m_pWindow = window; }
    // A later instance asked to be shown: passes it to the window.
    void ShowRequested();

private:
    QLX_CobalithGui *m_pWindow = nullptr;
};
