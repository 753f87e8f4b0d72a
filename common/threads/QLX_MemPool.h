#pragma once
#include <cstdint>

#include "common/threads/QLX_Event.h"
#include "common/base/QLX_Object.h"

// Abstract memory pool: pieces are handed out and freed all at once.
class QLX_MemPool : public QLX_Object {
public:
    QLX_MemPool() : m_Ready(1, 0) {}
    ~QLX_MemPool() override {}

    // Prepares the pool for use; 1, or 0 when its memory cannot be had.
    virtual int Init() = 0;
    // Frees everything the pool holds; always 1.
    virtual int ClearAll() = 0;
    // Takes back every piece but keeps memory for reuse; always 1.
    virtual int Reset() = 0;
    // A piece of length bytes (8-byte aligned), or null.
    virtual void *AllocBuffer(std::uint32_t length) = 0;
    // Pieces are not returned one by one: 0, nothing changes.
    virtual int ReleaseBuffer(void *buffer) = 0;
    // Bytes handed out since the last clear or reset.
    virtual std::uint64_t GetAllocatedLength() = 0;

    // Manual-reset event that the pool sets once Init succeeded and resets on ClearAll.
    QLX_Event *GetReady() { return &m_Ready; }

protected:
    QLX_Event m_Ready;
};
