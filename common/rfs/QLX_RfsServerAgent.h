#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatCrypto.h"
#include "platform/PlatFd.h"
#include "platform/PlatHashPipe.h"
#include "common/rfs/QLX_RfsTransport.h"

// One connection of the remote file service, served on a thread of its
// own. Received files are written only below the receive root: a name is a
// relative path whose components are plain names (no "", "." or ".."),
// every directory on the way is opened without following links (a link
// refuses the file), and the content goes to a temporary file, locked
// while it is written, that replaces the final name only when its length
// and SHA-256 match what the sender announced. One file is in transfer at a
// time on a connection; a second begin before the first ends is refused.
class QLX_RfsServerAgent {
public:
    // rootFd: descriptor of the receive root, owned by the server and kept
    // open until every agent has ended.
    QLX_RfsServerAgent(std::uint32_t id, PlatSocket &&socket, int rootFd, bool debug);
    ~QLX_RfsServerAgent();
    QLX_RfsServerAgent(const QLX_RfsServerAgent &) = delete;
    QLX_RfsServerAgent &operator=(const QLX_RfsServerAgent &) = delete;

    // Starts the agent's thread.
    bool Start();
    // Ends the connection and joins the thread. Files not complete are removed.
    void Stop();
    bool IsDone() const { return m_Done.load(); }
    std::uint32_t GetId() const { return m_Id; }

    // A name a peer may give: relative, '/'-separated plain components of
    // at most 255 bytes, at most 4095 bytes in all, no NUL or control
    // character. Used by the tests and the fuzz target too.
    static bool IsValidName(const std::string &name);

private:
    struct Incoming {
        PlatFd Dir;          // the final name's directory
        PlatFd File;         // the temporary file, flock'ed exclusively
        std::string Final;   // bare final name
        std::string Temp;    // bare temporary name
        std::uint64_t Length = 0;
        std::uint64_t Written = 0;
        std::int64_t MtimeNs = 0;
        // A file of one block is hashed here; larger ones on the hash thread.
        bool Inline = false;
        PlatSha256Ctx Sha;
    };

    void Run();
    // One frame; false ends the connection.
    bool Handle(const tagQLX_RFS_HEADER &h, std::vector<unsigned char> &payload, bool damaged);
    bool Reply(std::uint32_t requestId, std::uint32_t code);
    // Opens (making what is missing) the directory of name below the root;
    // *base gets the bare final name. 0 or a code.
    std::uint32_t OpenParent(const std::string &name, PlatFd &dir, std::string *base);
    std::uint32_t Begin(std::uint32_t id, const tagQLX_RFS_BEGIN &begin);
    std::uint32_t Data(Incoming &in, std::uint32_t flags, const tagQLX_RFS_DATA &data,
                       std::vector<unsigned char> &payload);
    std::uint32_t Finish(Incoming &in, const unsigned char *sha, std::size_t shaLen);
    void Discard(Incoming &in);

    std::uint32_t m_Id;
    QLX_RfsTransport m_Transport{true};
    int m_RootFd;
    bool m_Debug;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Done{false};
    std::map<std::uint32_t, std::unique_ptr<Incoming>> m_Files;
    // Requests already refused whose remaining frames are passed over.
    std::map<std::uint32_t, bool> m_Refused;
    // The directory of the last file: files of one directory come in a row.
    std::string m_LastDirName;
    PlatFd m_LastDir;
    // Hashes the file in transfer (one at a time per connection).
    PlatHashPipe m_Hash;
};
