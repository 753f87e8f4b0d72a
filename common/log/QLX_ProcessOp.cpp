/*
 * Holds one log entry: name and description as heap strings owned by the entry, date and time in
 * fixed arrays, and a type number that a table turns into a short code.
 */
#include "common/log/QLX_ProcessOp.h"

#include <cerrno>
#include <cstring>

#include "common/base/QLX_Heap.h"
#include "common/base/QLX_Report.h"

namespace {

int StoreText(char **member, const char *text)
{
    // The old text is freed before text is read, so text must not point into it. Null or "" leaves
    // the member null and counts as success; after a failed allocation it is null too.
    QLX_HeapFree(*member);
    *member = nullptr;
    if (!text || !text[0])
        return 1;
    *member = QLX_HeapStrDup(text);
    if (*member)
        return 1;
    QLX_GetReportFunction("QLX_ProcessOp", __LINE__)(
        QLX_LEVEL_ERROR, "Cannot alloc %ld bytes of memory - %ld",
        static_cast<long>(std::strlen(text) + 1), static_cast<long>(ENOMEM));
    return 0;
}

} // namespace

QLX_ProcessOp::QLX_ProcessOp()
{
    m_Valid = 1;
}

QLX_ProcessOp::~QLX_ProcessOp()
{
    QLX_HeapFree(m_pName);
    QLX_HeapFree(m_pDescription);
}

int QLX_ProcessOp::SetName(const char *text)
{
    return StoreText(&m_pName, text);
}

int QLX_ProcessOp::SetDescription(const char *text)
{
    return StoreText(&m_pDescription, text);
}

void QLX_ProcessOp::SetDate(const char *text)
{
    QLX_CopyText(m_Date, sizeof m_Date, text);
}

void QLX_ProcessOp::SetTime(const char *text)
{
    QLX_CopyText(m_Time, sizeof m_Time, text);
}

const char *QLX_ProcessOp::GetTypeDescr(std::uint32_t type)
{
    static const char *const names[] = {"SCN", "FIM", "DRV", "REG", "SFT"};
    // The type is the index into names, so their order matters: 3 gives "REG", while 5 and above
    // give "ERR".
    return type < sizeof names / sizeof names[0] ? names[type] : "ERR";
}

const char *QLX_ProcessOp::GetTypeDescr() const
{
    return GetTypeDescr(m_Type);
}
