#pragma once
#include "common/base/QLX_Object.h"

class QLX_CobalithGui;

// Scope guard on the main window's GUI update counter: while one lives, the
// status timer neither polls nor reconnects. A counter on the GUI thread,
// not a mutex.
class QLX_GuiUpdateLock : public QLX_Object {
public:
    explicit QLX_GuiUpdateLock(QLX_CobalithGui *window);
    ~QLX_GuiUpdateLock() override;
    QLX_GuiUpdateLock(const QLX_GuiUpdateLock &) = delete;
    QLX_GuiUpdateLock &operator=(const QLX_GuiUpdateLock &) = delete;

private:
    QLX_CobalithGui *m_pWindow;
};
