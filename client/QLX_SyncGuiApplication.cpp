/*
 * Passes an outside request to show the program on to the main window, if one is set.
 */
#include "client/QLX_SyncGuiApplication.h"

#include "client/QLX_CobalithGui.h"

QLX_SyncGuiApplication::QLX_SyncGuiApplication(int &argc, char **argv) : QApplication(argc, argv) {}

QLX_SyncGuiApplication::~QLX_SyncGuiApplication() = default;

void QLX_SyncGuiApplication::ShowRequested()
{
    if (m_pWindow)
        m_pWindow->ShowFromOutside();
}
