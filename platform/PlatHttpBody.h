#pragma once
// Decoder of one HTTP request body, fed as it arrives and bounded before a
// byte is kept: application/x-www-form-urlencoded into fields,
// multipart/form-data into fields and parts (a file part streamed to a
// private file when the limit names a directory), anything else kept raw.
// Not thread-safe; one decoder per request.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PlatHttpField {
    std::string Name;
    std::string Value;
};

// One part of a multipart body, in the order sent.
struct PlatHttpPart {
    std::string Name;         // the part's form field name
    std::string FileName;     // empty when the part is no file
    std::string ContentType;  // the part's own content type, may be empty
    std::string Data;         // the bytes of the part (empty when in FilePath)
    // A file part streamed to disk: its private file (0600) and size. The
    // decoder removes the file when it is destroyed.
    std::string FilePath;
    std::uint64_t FileSize = 0;
};

// What one request may send.
struct PlatHttpBodyLimit {
    // Every byte of the body, files included.
    std::uint64_t MaxBytes = 8u << 10;
    // Bytes kept in memory (fields, plain parts, raw bodies).
    std::uint64_t MaxMemoryBytes = 8u << 10;
    // Fields and parts together.
    std::uint32_t MaxFields = 32;
    // Not empty: file parts go to new files in this directory.
    std::string FileDir;
    // Whole body, from the end of the header to its last byte.
    std::uint32_t DeadlineSec = 30;
};

class PlatHttpBodyDecoder {
public:
    enum Result { OK, TOO_BIG, BAD };

    PlatHttpBodyDecoder(const std::string &contentType, const PlatHttpBodyLimit &limit);
    // Closes and removes every file it made.
    ~PlatHttpBodyDecoder();
    PlatHttpBodyDecoder(const PlatHttpBodyDecoder &) = delete;
    PlatHttpBodyDecoder &operator=(const PlatHttpBodyDecoder &) = delete;

    // The next n bytes of the body. Once a call gives TOO_BIG or BAD, every
    // later one gives the same and nothing more is kept.
    Result Feed(const char *data, std::size_t n);
    // The body is complete: the last urlencoded field is decoded, a
    // multipart body must have reached its closing boundary. BAD when a
    // field's name or value, or a part's name, file name or type, holds a
    // NUL (file data may).
    Result Finish();

    bool IsForm() const { return m_Kind == FORM; }
    bool IsMultipart() const { return m_Kind == MULTIPART; }
    std::uint64_t GetBytesSeen() const { return m_Seen; }
    // Decoded fields (file parts are not among them), every part of a
    // multipart body, a raw body; complete after Finish gave OK.
    std::vector<PlatHttpField> Fields;
    std::vector<PlatHttpPart> Parts;
    std::string Body;

private:
    enum Kind { RAW, FORM, MULTIPART };
    enum State { PREAMBLE, AFTER_BOUNDARY, HEADERS, DATA, DONE };
    Result Fail(Result r);
    Result Run();
    bool StartPart(const std::string &headers);
    bool Emit(const char *p, std::size_t n);
    void EndPart();
    bool CountMemory(std::size_t n);

    PlatHttpBodyLimit m_Limit;
    Kind m_Kind = RAW;
    State m_State = PREAMBLE;
    Result m_Failed = OK;
    std::string m_Delimiter;  // "\r\n--" + boundary
    std::string m_Buf;
    std::uint64_t m_Seen = 0;
    std::uint64_t m_Memory = 0;
    std::uint64_t m_Amps = 0;
    int m_FileFd = -1;
    bool m_InFile = false;
};

// Appends the fields of an application/x-www-form-urlencoded body in the
// order sent: '+' and %XX decoded, a field with an empty value (or no '=')
// kept with an empty value, empty pieces between '&' skipped. false (and
// fields as far as maxFields) when the body holds more than maxFields.
bool PlatHttpParseForm(const std::string &body, std::vector<PlatHttpField> *fields,
                       std::uint32_t maxFields = 0xFFFFFFFFu);
