#pragma once
#include <cstdint>
#include <vector>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Object.h"

// Control codes of a message. Codes 2 to 11 are the transport's own file,
// directory and echo operations (QLX_NetServerAgent::IsInternalCommand);
// everything else is a request of the control interface or the link's
// own handshake.
enum : std::uint32_t {
    QLX_NET_CODE_REQUEST = 1,        // control-interface request/reply, by command name
    QLX_NET_CODE_PARSE_DIR = 2,      // directory listing
    QLX_NET_CODE_FILE_SIG = 3,       // SHA-256 signature of a file
    QLX_NET_CODE_UPLOAD = 4,         // upload: "Open", "Block", "Close", "Abort"
    QLX_NET_CODE_DOWNLOAD = 5,       // download: "Open", "Read", "Close"
    QLX_NET_CODE_CREATE_DIR = 6,     // create a directory with its parents
    QLX_NET_CODE_DELETE_FILE = 7,    // delete one file (or link)
    QLX_NET_CODE_DELETE_DIR = 8,     // delete a directory tree
    QLX_NET_CODE_DIR_EXISTS = 9,     // directory existence test
    QLX_NET_CODE_ECHO = 10,          // echo of a configuration object
    QLX_NET_CODE_BLOCK = 11,         // a data block of a download (server to client)
    QLX_NET_CODE_HELLO = 12,         // greeting with the server nonce
};

// Control flags of a message (besides the transfer flags that file
// operations carry in the same word).
enum : std::uint32_t {
    QLX_NET_FLAG_REPLY = 0x1,
};

// One request or one reply: control code, control flags, command name (at
// most 63 characters), the payload configuration object and, for file
// blocks only, a binary attachment that travels after the payload.
class QLX_NetMessage : public QLX_Object {
public:
    QLX_NetMessage();
    ~QLX_NetMessage() override;
    QLX_NetMessage(const QLX_NetMessage &other);
    QLX_NetMessage &operator=(const QLX_NetMessage &other);

    std::uint32_t GetControlCode() const { return m_ControlCode; }
    void SetControlCode(std::uint32_t code) { m_ControlCode = code; }
    std::uint32_t GetControlFlags() const { return m_ControlFlags; }
    void SetControlFlags(std::uint32_t flags) { m_ControlFlags = flags; }
    const char *GetCommandName() const { return m_CommandName; }
    // Copies name into the 64-byte member; a longer name is cut at 63
    // characters (a null name clears it).
    void SetCommandName(const char *name);
    // The command name for a log line: every control character shown as
    // '?', so a peer's name cannot forge lines of its own.
    struct PrintableName {
        char Text[64];
    };
    PrintableName GetPrintableName() const;
    // The payload; it belongs to the message.
    QLX_ConfigObj *GetData() { return &m_Data; }
    const QLX_ConfigObj *GetData() const { return &m_Data; }
    // Binary attachment (file blocks); empty for every other message.
    std::vector<std::uint8_t> &GetAttachment() { return m_Attachment; }
    const std::vector<std::uint8_t> &GetAttachment() const { return m_Attachment; }

    // Clears code, flags, name, payload and attachment, keeping the
    // payload's name.
    void Reset();

private:
    std::uint32_t m_ControlCode = 0;
    std::uint32_t m_ControlFlags = 0;
    char m_CommandName[64] = {};
    QLX_ConfigObj m_Data;
    std::vector<std::uint8_t> m_Attachment;
};
