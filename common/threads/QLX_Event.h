#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"
#include "common/threads/QLX_SyncObject.h"
#include "common/threads/QLX_VirtualEvent.h"

// Event handle owning one platform event (see QLX_VirtualEvent for manual
// and auto reset). The system makes stop and completion events with (0, 0)
// (auto-reset, not set). When the platform event cannot be made, "Cannot
// create QLX_VirtualEvent" is reported (level 5) and IsValid() stays 0;
// Wait then gives 15 and the others 0. Not copyable. Safe for concurrent use.
class QLX_Event : public QLX_VirtualEvent, public QLX_SyncObject, public QLX_Object {
public:
    explicit QLX_Event(int manualReset = 0, int initialState = 0);
    ~QLX_Event() override;
    void Destroy() override { delete this; }
    std::uint32_t Wait(std::uint32_t timeoutMs) override;
    std::uint32_t Set() override;
    std::uint32_t Reset() override;
    std::uint32_t IsSet() override;

    QLX_VirtualEvent *GetVirtualEvent() { return m_Event; }

private:
    QLX_VirtualEvent *m_Event = nullptr;
};
