// cblgui: the desktop client.
#include <cstdio>

#include "client/QLX_CobalithGui.h"
#include "client/QLX_SyncGuiApplication.h"
#include "common/base/QLX_System.h"

int main(int argc, char **argv)
{
    if (!QLX_InitSystem(0xFFFFFFFFu)) {
        std::printf("Unable to initialize QLX platform library.\n");
        return 1;
    }
    QLX_SyncGuiApplication app(argc, argv);
    bool ok = false;
    {
        // The inner scope destroys the window while app still exists; app's pointer to it is
        // cleared first, so it is not left pointing at a destroyed window.
        QLX_CobalithGui window;
        app.SetMainWindow(&window);
        ok = window.Run(&app, argc, argv);
        app.SetMainWindow(nullptr);
    }
    return ok ? 0 : 1;
}
