/*
 * Hands out memory by moving an offset through fixed-size pages kept in a list. AllocBuffer cuts
 * from the current page and calls AddPage when too little is left there. Init, ClearAll, Reset and
 * the destructor go through FreePages, so pointers handed out earlier must not be used after them.
 * Init sets the ready event and ClearAll resets it, while Reset leaves it as it was.
 */
#include "common/threads/QLX_MemPool1.h"

#include <new>

#include "common/base/QLX_Report.h"

QLX_MemPool1::QLX_MemPool1()
{
    m_Valid = 1;
}

QLX_MemPool1::~QLX_MemPool1()
{
    FreePages(false);
}

void QLX_MemPool1::FreePages(bool keepFirst)
{
    tagQLX_TAMB_MEM_PAGE *first = nullptr;
    for (auto *item = m_Pages.GetHead(); item; item = item->GetNext()) {
        if (keepFirst && !first)
            first = item->GetItem();
        else
            delete item->GetItem();
    }
    // Read before Clear empties the list: the kept page goes back under its old id, and the next
    // page is numbered one above it.
    std::uint32_t firstId = m_Pages.GetHead() ? m_Pages.GetHead()->GetId() : 0;
    m_Pages.Clear();
    m_CurrentPage = nullptr;
    m_AllocatedLength = 0;
    if (first) {
        first->Used = 0;
        first->Free = QLX_MEM_PAGE_SIZE;
        m_Pages.AddItemToTail(first, firstId);
        m_Pages.SetNextItemId(firstId + 1);
        m_CurrentPage = first;
    }
}

int QLX_MemPool1::Init()
{
    FreePages(false);
    if (!AddPage())
        return 0;
    m_Ready.Set();
    return 1;
}

int QLX_MemPool1::ClearAll()
{
    FreePages(false);
    m_Ready.Reset();
    return 1;
}

int QLX_MemPool1::Reset()
{
    FreePages(true);
    return 1;
}

int QLX_MemPool1::AddPage()
{
    auto *page = new (std::nothrow) tagQLX_TAMB_MEM_PAGE;
    if (!page) {
        QLX_GetReportFunction("QLX_MemPool1", __LINE__)(5, "Cannot alloc %ld bytes of memory",
                                                       static_cast<long>(sizeof(tagQLX_TAMB_MEM_PAGE)));
        return 0;
    }
    page->Used = 0;
    page->Free = QLX_MEM_PAGE_SIZE;
    std::uint32_t id = 0;
    // On failure the list does not hold the page, so it must be deleted here or it would leak.
    if (!m_Pages.AddItemToTail(page, &id)) {
        delete page;
        QLX_GetReportFunction("QLX_MemPool1", __LINE__)(5, "Cannot alloc %ld bytes of memory",
                                                       static_cast<long>(sizeof(tagQLX_TAMB_MEM_PAGE)));
        return 0;
    }
    page->PageNumber = id;
    m_CurrentPage = page;
    return 1;
}

void *QLX_MemPool1::AllocBuffer(std::uint32_t length)
{
    // Tested before the rounding below, where length + 7 would wrap for values near 2^32 and pass
    // as a tiny request.
    if (length > QLX_MEM_PAGE_SIZE) {
        QLX_GetReportFunction("QLX_MemPool1", __LINE__)(5, "QLX_MemPool1: Unsupported buffer length - %ld",
                                                       static_cast<long>(length));
        return nullptr;
    }
    // Rounds up to a multiple of 8, for example 13 + 7 = 20, which masks to 16, while 16 stays 16.
    std::uint32_t rounded = (length + 7u) & ~7u;
    if (rounded > QLX_MEM_PAGE_SIZE)
        rounded = QLX_MEM_PAGE_SIZE;
    if (!m_CurrentPage || m_CurrentPage->Free < rounded) {
        if (!AddPage())
            return nullptr;
    }
    void *p = m_CurrentPage->Data + m_CurrentPage->Used;
    m_CurrentPage->Used += rounded;
    m_CurrentPage->Free -= rounded;
    m_AllocatedLength += length;
    return p;
}
