#pragma once
// A run's process log as the engine tests read it.
#include <string>

#include "common/log/QLX_ProcessLog.h"

namespace enginetest {

// One "<description> <name>" line for each entry, in the log's order.
inline std::string ProcessLogText(QLX_ProcessLog *log)
{
    std::string lines;
    log->Lock();
    for (auto *p = log->GetOperationList()->GetHead(); p; p = p->GetNext())
        lines += std::string(p->GetItem()->GetDescription()) + " " + p->GetItem()->GetName() + "\n";
    log->Unlock();
    return lines;
}

}  // namespace enginetest
