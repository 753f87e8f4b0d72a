#pragma once
#include <cstdint>
#include <cstdio>

#include "common/base/QLX_Object.h"

// Action types of the periodic engine's rings.
enum : std::uint32_t {
    QLX_FSD_COPY_DIR = 1,     // copy a directory tree (source -> destination)
    QLX_FSD_DELETE_DIR = 2,   // delete a directory tree (destination)
    QLX_FSD_COPY_FILE = 3,    // copy a file (source -> destination, size)
    QLX_FSD_DELETE_FILE = 4,  // delete a file (destination, size)
    QLX_FSD_NO_ACTION = 0xFFFFFFFFu,
};

// One queued operation. Records are made once per run and recycled through
// the engine's free ring; the server-to-server engine uses the same record
// with its own type numbers.
class QLX_FsdAction : public QLX_Object {
public:
    QLX_FsdAction()
    {
        Reset();
        m_Valid = 1;
    }

    void Reset()
    {
        m_Type = QLX_FSD_NO_ACTION;
        m_SourcePath[0] = 0;
        m_DestPath[0] = 0;
        m_Size = 0;
        m_DestNew = 0;
    }

    // Fills the record; the paths are cut (never overflowed) at 4095 bytes.
    // Returns 0 when a path did not fit (the record is then unusable).
    int Set(std::uint32_t type, const char *source, const char *dest, std::uint64_t size)
    {
        m_Type = type;
        m_Size = size;
        int a = std::snprintf(m_SourcePath, sizeof(m_SourcePath), "%s", source ? source : "");
        int b = std::snprintf(m_DestPath, sizeof(m_DestPath), "%s", dest ? dest : "");
        return a >= 0 && a < (int)sizeof(m_SourcePath) && b >= 0 && b < (int)sizeof(m_DestPath);
    }

    std::uint32_t GetType() const { return m_Type; }
    const char *GetSourcePath() const { return m_SourcePath; }
    const char *GetDestPath() const { return m_DestPath; }
    std::uint64_t GetSize() const { return m_Size; }
    // A file copy into a directory this run made (nothing at the
    // destination to replace, no mark to clear).
    void SetDestNew(int on) { m_DestNew = on ? 1 : 0; }
    int IsDestNew() const { return m_DestNew; }

private:
    std::uint32_t m_Type;
    char m_SourcePath[4096];
    char m_DestPath[4096];
    std::uint64_t m_Size;
    int m_DestNew;
};
