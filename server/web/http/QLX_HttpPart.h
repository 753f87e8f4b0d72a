#pragma once
#include <cstdint>
#include <string>

#include "common/base/QLX_Object.h"

// One part of a multipart form body, in the order the browser sent it.
// Owns its bytes; not copyable.
class QLX_HttpPart : public QLX_Object {
public:
    QLX_HttpPart() { SetValid(1); }
    ~QLX_HttpPart() override = default;
    QLX_HttpPart(const QLX_HttpPart &) = delete;
    QLX_HttpPart &operator=(const QLX_HttpPart &) = delete;

    const char *GetData() const { return m_Data.data(); }
    std::uint32_t GetDataLength() const { return static_cast<std::uint32_t>(m_Data.size()); }
    const std::string &GetBytes() const { return m_Data; }
    const char *GetContentType() const { return m_ContentType.c_str(); }
    // "form-data; name=\"...\"[; filename=\"...\"]" as the core rebuilt it.
    const char *GetContentDisposition() const { return m_Disposition.c_str(); }
    const char *GetContentName() const { return m_Name.c_str(); }
    // "" when the part is not a file.
    const char *GetContentFileName() const { return m_FileName.c_str(); }

    // A file part the core streamed to a private file: its path and size
    // ("" and 0 when the bytes are in memory). The core removes the file
    // once the request is answered.
    const char *GetFilePath() const { return m_FilePath.c_str(); }
    std::uint64_t GetFileSize() const { return m_FileSize; }

    void SetData(std::string data) { m_Data = std::move(data); }
    void SetFile(const std::string &path, std::uint64_t size)
    {
        m_FilePath = path;
        m_FileSize = size;
    }
    void SetContentType(const std::string &v) { m_ContentType = v; }
    void SetContentDisposition(const std::string &v) { m_Disposition = v; }
    void SetContentName(const std::string &v) { m_Name = v; }
    void SetContentFileName(const std::string &v) { m_FileName = v; }

private:
    std::string m_Data;
    std::string m_ContentType;
    std::string m_Disposition;
    std::string m_Name;
    std::string m_FileName;
    std::string m_FilePath;
    std::uint64_t m_FileSize = 0;
};
