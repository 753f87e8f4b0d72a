#pragma once
#include <cstdint>

#include "common/base/QLX_Object.h"

// Operation types of a process log entry.
enum : std::uint32_t {
    QLX_PROCESS_OP_SCAN = 0,     // "SCN"
    QLX_PROCESS_OP_FILE = 1,     // "FIM"
    QLX_PROCESS_OP_DRIVE = 2,    // "DRV"
    QLX_PROCESS_OP_REGISTRY = 3, // "REG"
    QLX_PROCESS_OP_SOFTWARE = 4, // "SFT"
};

// One logged operation of a run: type, the object it concerned, a
// description, date ("YYYY/MM/DD") and time ("HH:MM:SS"). Name and
// description are heap texts owned by the entry. Never copied.
class QLX_ProcessOp : public QLX_Object {
public:
    QLX_ProcessOp();
    ~QLX_ProcessOp() override;

    std::uint32_t GetType() const { return m_Type; }
    void SetType(std::uint32_t type) { m_Type = type; }
    // The texts, "" when there is none (never null). Belong to the entry.
    const char *GetName() const { return m_pName ? m_pName : ""; }
    const char *GetDescription() const { return m_pDescription ? m_pDescription : ""; }
    // Replace the text by a heap copy; null or "" leaves none. When the copy
    // cannot be allocated the member stays empty and "Cannot alloc %ld bytes
    // of memory - %ld" is reported (level 5); result 0.
    int SetName(const char *text);
    int SetDescription(const char *text);
    const char *GetDate() const { return m_Date; }
    const char *GetTime() const { return m_Time; }
    // Copy at most 11 characters.
    void SetDate(const char *text);
    void SetTime(const char *text);

    // Three-letter name of the type: "SCN", "FIM", "DRV", "REG", "SFT";
    // "ERR" for any other value.
    const char *GetTypeDescr() const;
    static const char *GetTypeDescr(std::uint32_t type);

private:
    std::uint32_t m_Type = 0;
    char *m_pName = nullptr;
    char *m_pDescription = nullptr;
    char m_Date[12] = {};
    char m_Time[12] = {};
};
