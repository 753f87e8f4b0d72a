#pragma once
#include <cstdint>

#include "common/base/QLX_List.h"
#include "common/threads/QLX_MemPool.h"

constexpr std::uint32_t QLX_MEM_PAGE_SIZE = 24576;

// One page of QLX_MemPool1, one heap block.
struct tagQLX_TAMB_MEM_PAGE {
    alignas(16) unsigned char Data[QLX_MEM_PAGE_SIZE];
    std::uint32_t PageNumber;
    std::uint32_t Used;
    std::uint32_t Free;
};

// Pool of fixed pages: an allocation is carved from the current page (a new
// page when it does not fit; the rest of the old page stays unused), and
// only whole pages are freed. Allocations are rounded up to 8 bytes inside
// the page so every piece is aligned for any record; the allocated length
// counts the bytes asked for. One thread at a time.
class QLX_MemPool1 : public QLX_MemPool {
public:
    QLX_MemPool1();
    ~QLX_MemPool1() override;

    // Empties the pool and adds its first page.
    int Init() override;
    int ClearAll() override;
    // Keeps the first page (emptied), frees the others.
    int Reset() override;
    // length 1..24576; a longer request is reported (level 5
    // "QLX_MemPool1: Unsupported buffer length - %ld") and gives null.
    void *AllocBuffer(std::uint32_t length) override;
    int ReleaseBuffer(void *buffer) override { return 0; }
    std::uint64_t GetAllocatedLength() override { return m_AllocatedLength; }

    // Adds a page at the tail, numbered with the list's next id; it becomes
    // the current page. 1, or 0 after "Cannot alloc %ld bytes of memory".
    int AddPage();
    std::uint32_t GetPageCount() const { return m_Pages.Count(); }
    int IsReady() const { return m_Pages.Count() > 0 ? 1 : 0; }
    tagQLX_TAMB_MEM_PAGE *GetCurrentPage() const { return m_CurrentPage; }

private:
    void FreePages(bool keepFirst);

    QLX_List<tagQLX_TAMB_MEM_PAGE *> m_Pages;
    tagQLX_TAMB_MEM_PAGE *m_CurrentPage = nullptr;
    std::uint64_t m_AllocatedLength = 0;
};
