// The remote file service on loopback: real server and client, real files,
// and raw frames of a client that does not play by the rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/platform/TestTempDir.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatErrors.h"
#include "common/rfs/QLX_RfsClient.h"
#include "common/rfs/QLX_RfsServer.h"
#include "common/rfs/QLX_RfsTransport.h"

namespace {

// Uploads files into a server's receive root and then checks what lies in the directory, not just
// the return values. RfsTest starts the server and connects the client; a test queues requests,
// runs them with ProcessRequests and compares the received bytes. RfsRawTest adds a second
// connection where a transfer is Begin, its Data blocks and End under one request id, answered by
// one reply. The decode test needs no connection and hands byte arrays straight to the static
// parsers.
std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen());
    return s;
}

class RfsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(m_Tmp / "recv");
        std::filesystem::create_directory(m_Tmp / "src");
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on a
        // started server and a connected client.
        ASSERT_TRUE(m_Server.SetReceiveRoot((m_Tmp / "recv").c_str(), nullptr));
        ASSERT_TRUE(m_Server.StartProcess(0));
        ASSERT_TRUE(m_Client.Connect("127.0.0.1", m_Server.GetPort(), nullptr));
    }
    std::string Received(const std::string &name) { return TestTempDir::Read(m_Tmp / ("recv/" + name)); }
    bool ReceivedExists(const std::string &name) { return std::filesystem::exists(m_Tmp / ("recv/" + name)); }
    std::vector<std::string> TempNamesLeft()
    {
        std::vector<std::string> left;
        // The walk is recursive because a name such as deep/er/text is received below a
        // subdirectory, where a leftover would otherwise go unseen.
        for (auto &e : std::filesystem::recursive_directory_iterator(m_Tmp / "recv"))
            if (e.path().filename().string().rfind(".cbltmp~", 0) == 0)
                left.push_back(e.path().string());
        return left;
    }

    // Members are destroyed in reverse order, so the client goes first, then the server, and the
    // directory they work in outlives both.
    TestTempDir m_Tmp;
    QLX_RfsServer m_Server;
    QLX_RfsClient m_Client;
};

TEST_F(RfsTest, FilesOfEveryBlockShapeArriveWholeWithTheirTimes)
{
    // The sizes sit around the block boundary: no data, one byte, exactly one block, one byte into
    // a second block, and three full blocks with 17 bytes over.
    const std::size_t B = QLX_RFS_BLOCK_SIZE;
    struct Case {
        const char *name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"one", "x"},
        {"block", RandomBytes(B, 1)},
        {"block_plus_one", RandomBytes(B + 1, 2)},
        {"deep/er/text", std::string(3 * B + 17, 'a')},  // compresses
    };
    for (auto &c : cases) {
        std::string local = m_Tmp / ("src/" + std::string(c.name));
        // Only the local parent directories are made here. Nothing creates recv/deep/er, so the
        // nested case also needs the server to do it.
        std::filesystem::create_directories(std::filesystem::path(local).parent_path());
        m_Tmp.Write("src/" + std::string(c.name), c.content);
        ASSERT_TRUE(m_Client.AddRequest(QLX_RFS_REQ_SEND, 0, local.c_str(), c.name, nullptr));
    }
    std::uint32_t err = 0;
    ASSERT_TRUE(m_Client.ProcessRequests(&err)) << err;
    EXPECT_EQ(m_Client.GetErrorCount(), 0u);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Received(c.name), c.content);
        struct stat a, b;
        // ASSERT rather than EXPECT, because a failed stat would leave the structure unset for the
        // comparisons below.
        ASSERT_EQ(::stat((m_Tmp / ("src/" + std::string(c.name))).c_str(), &a), 0);
        ASSERT_EQ(::stat((m_Tmp / ("recv/" + std::string(c.name))).c_str(), &b), 0);
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
        // Comparing the nanoseconds too means a time cut to whole seconds on the way would fail.
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
    }
    EXPECT_LT(m_Client.GetSentBytes(), 6 * B) << "the repetitive file went compressed";
    EXPECT_TRUE(TempNamesLeft().empty());
}

TEST_F(RfsTest, ADamagedBlockIsRefusedAndTheFileSentAgain)
{
    // Three full blocks leave room for the damaged block 2 whether blocks are counted from zero or
    // from one.
    std::string content = RandomBytes(3 * QLX_RFS_BLOCK_SIZE, 3);
    std::string local = m_Tmp.Write("src/f", content);
    QLX_RfsRequest *req = nullptr;
    ASSERT_TRUE(m_Client.AddRequest(QLX_RFS_REQ_SEND, 0, local.c_str(), "f", &req));
    m_Client.SetDamageBlockForTest(2);
    std::uint32_t err = 0;
    // The recovery happens inside this one call: it still returns true, and the damage shows only
    // in the resend and retry counts, not as an error.
    ASSERT_TRUE(m_Client.ProcessRequests(&err));
    EXPECT_EQ(req->m_Status, QLX_RFS_STATUS_READY);
    // Zero would mean the damage went unnoticed; more than one would mean the second sending
    // failed as well.
    EXPECT_EQ(req->m_Resends, 1u);
    EXPECT_EQ(m_Client.GetProcessRetries(), 1u);
    EXPECT_EQ(m_Client.GetErrorCount(), 0u);
    EXPECT_EQ(Received("f"), content);
}

TEST_F(RfsTest, AMissingLocalFileIsOneErrorAndTheRestArrive)
{
    std::string good = m_Tmp.Write("src/good", "ok");
    QLX_RfsRequest *missing = nullptr;
    // The missing file is queued first, so the good one can arrive only if the client carries on
    // after a failure.
    ASSERT_TRUE(m_Client.AddRequest(QLX_RFS_REQ_SEND, 0, (m_Tmp / "src/none").c_str(), "none", &missing));
    ASSERT_TRUE(m_Client.AddRequest(QLX_RFS_REQ_SEND, 0, good.c_str(), "good", nullptr));
    // True here does not mean that every file arrived. The failure of a single file is read from
    // its request's status and from the error count.
    ASSERT_TRUE(m_Client.ProcessRequests(nullptr));
    EXPECT_EQ(missing->m_Status, QLX_RFS_STATUS_ERROR);
    EXPECT_EQ(m_Client.GetErrorCount(), 1u);
    EXPECT_EQ(Received("good"), "ok");
    std::uint32_t removed = 0;
    // Only the request that succeeded is taken out. The failed one stays queued, which is why one
    // of the two remains.
    m_Client.RemoveCompletedRequests(&removed);
    EXPECT_EQ(removed, 1u);
    EXPECT_EQ(m_Client.GetRequestCount(), 1u);
}

// A client speaking raw frames: every answer to a bad request is a refusal,
// and nothing lands outside the receive root or under a final name.
class RfsRawTest : public RfsTest {
protected:
    void SetUp() override
    {
        // The base set-up must come first, since it starts the server whose port is used on the
        // next line.
        RfsTest::SetUp();
        ASSERT_TRUE(m_Raw.Connect("127.0.0.1", m_Server.GetPort(), nullptr));
    }
    // The result tells only whether the frame was sent. A refusal by the server shows up later, in
    // NextReply.
    bool Send(std::uint16_t type, std::uint32_t id, const std::vector<unsigned char> &payload, std::uint32_t flags = 0)
    {
        return m_Raw.SendFrame(type, id, flags, payload.data(), payload.size(), nullptr);
    }
    // The length is whatever the caller claims and is not tied to the bytes sent afterwards, so a
    // test can announce more than it delivers.
    bool Begin(std::uint32_t id, const std::string &name, std::uint64_t length)
    {
        tagQLX_RFS_BEGIN b;
        b.Length = length;
        b.Name = name;
        return Send(QLX_RFS_FRAME_SEND_BEGIN, id, QLX_RfsTransport::MakeBegin(b));
    }
    bool Data(std::uint32_t id, std::uint64_t offset, const std::string &bytes)
    {
        // The payload is a 12-byte head followed by the raw bytes, so "hello" makes 17. The vector
        // gets its full size first because the head and the copy both write into existing
        // elements.
        std::vector<unsigned char> p(12 + bytes.size());
        QLX_RfsTransport::MakeDataHead(offset, static_cast<std::uint32_t>(bytes.size()), p.data());
        std::copy(bytes.begin(), bytes.end(), p.begin() + 12);
        return Send(QLX_RFS_FRAME_SEND_DATA, id, p);
    }
    // The hash covers the content passed in, which need not be what the Data calls carried. That
    // is how a test makes a false claim.
    bool End(std::uint32_t id, const std::string &content)
    {
        std::vector<unsigned char> sha(PLAT_SHA256_LEN);
        PlatSha256(content.data(), content.size(), sha.data());
        return Send(QLX_RFS_FRAME_SEND_END, id, sha);
    }
    // The next reply: its request id and code (0 = accepted); false when the
    // connection ended instead.
    bool NextReply(std::uint32_t *id, std::uint32_t *code)
    {
        tagQLX_RFS_HEADER h;
        std::vector<unsigned char> p;
        // A timeout, a closed connection and a frame of another type all end as false, so callers
        // need only one check.
        if (m_Raw.RecvFrame(&h, p, 5000) != QLX_RFS_RECV_OK || h.Type != QLX_RFS_FRAME_REPLY)
            return false;
        std::uint32_t status = 0;
        if (!QLX_RfsTransport::ParseReply(p.data(), p.size(), &status, code))
            return false;
        *id = h.RequestId;
        return true;
    }

    QLX_RfsTransport m_Raw;
};

TEST_F(RfsRawTest, NamesThatLeaveTheRootOrAreNotPlainAreRefused)
{
    std::filesystem::create_directory(m_Tmp / "outside");
    // The link lies inside the root but leads out of it, so link/x has no dots or leading slash to
    // give it away. Checking the text of the name alone would not catch it.
    std::filesystem::create_directory_symlink(m_Tmp / "outside", m_Tmp / "recv/link");
    // Covered are climbing out, an absolute path, empty and dot components, a control character
    // and a path through the link. The escape \x01 ends before the n, which is not a hex digit.
    const char *names[] = {"../x", "a/../../x", "/abs", "a//b", ".", "a/./b", "a/", "ctl\x01name",
                           "link/x", "link/deeper/x"};
    std::uint32_t id = 1;
    for (const char *name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Begin(id, name, 1));
        // The whole transfer is sent even if its begin was already refused, as a client that does
        // not wait for answers would do.
        ASSERT_TRUE(Data(id, 0, "z"));
        ASSERT_TRUE(End(id, "z"));
        std::uint32_t rid = 0, code = 0;
        ASSERT_TRUE(NextReply(&rid, &code));
        // A second reply to one transfer would be read in the next round and show up here as the
        // wrong id.
        EXPECT_EQ(rid, id);
        EXPECT_NE(code, 0u);
        ++id;
    }
    std::string longName(256, 'n');
    EXPECT_FALSE(QLX_RfsServerAgent::IsValidName(longName));
    // The whole name is 258 characters long and still valid, so the limit of 255 applies to each
    // component and not to the path.
    EXPECT_TRUE(QLX_RfsServerAgent::IsValidName(std::string(255, 'n') + "/ok"));
    EXPECT_TRUE(std::filesystem::is_empty(m_Tmp / "outside"));
    // Both ../x and a/../../x would resolve to this path if they were followed from the receive
    // root.
    EXPECT_FALSE(std::filesystem::exists(m_Tmp / "x"));
    // A link as the final name is replaced by the file, never written through.
    ASSERT_TRUE(Begin(id, "link", 1));
    ASSERT_TRUE(Data(id, 0, "z"));
    ASSERT_TRUE(End(id, "z"));
    // The code starts as a failure, so the check below passes only if the reply really set it to
    // zero.
    std::uint32_t rid = 0, code = 1;
    ASSERT_TRUE(NextReply(&rid, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(std::filesystem::is_symlink(m_Tmp / "recv/link"));
    EXPECT_EQ(Received("link"), "z");
    EXPECT_TRUE(std::filesystem::is_empty(m_Tmp / "outside"));
}

TEST_F(RfsRawTest, AShortOrOverlappingUploadNeverReachesItsName)
{
    // Each case defeats a simpler check. The overlap sends 5 + 5 bytes, matching the announced 10,
    // but both blocks start at 0. The gap ends at 6 + 5 = 11 as announced, yet byte 5 is never
    // sent. The last case has the right length and one wrong letter.
    struct Case {
        const char *name;
        std::vector<std::pair<std::uint64_t, std::string>> blocks;
        std::string announced;  // what the sender claims (length and hash)
    } cases[] = {
        {"short", {{0, "hello"}}, "hello world"},
        {"overlap", {{0, "hello"}, {0, "hello"}}, "hellohello"},
        {"gap", {{0, "hello"}, {6, "world"}}, "hello world"},
        {"hash", {{0, "hellO"}}, "hello"},
    };
    std::uint32_t id = 100;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Begin(id, c.name, c.announced.size()));
        for (auto &b : c.blocks)
            ASSERT_TRUE(Data(id, b.first, b.second));
        ASSERT_TRUE(End(id, c.announced));
        std::uint32_t rid = 0, code = 0;
        ASSERT_TRUE(NextReply(&rid, &code));
        EXPECT_EQ(rid, id);
        EXPECT_NE(code, 0u);
        // Checked right after the reply, so a refused file must not be visible under its final
        // name even then.
        EXPECT_FALSE(ReceivedExists(c.name));
        ++id;
    }
    EXPECT_TRUE(TempNamesLeft().empty());
    // The connection is still in step: a good file after the refusals.
    ASSERT_TRUE(Begin(id, "good", 5));
    ASSERT_TRUE(Data(id, 0, "hello"));
    ASSERT_TRUE(End(id, "hello"));
    std::uint32_t rid = 0, code = 1;
    ASSERT_TRUE(NextReply(&rid, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Received("good"), "hello");
}

TEST_F(RfsRawTest, AHalfTransferIsDroppedWhenTheServiceStops)
{
    // Five of the ten announced bytes are sent and no end frame follows, so the transfer is still
    // open when the server stops.
    ASSERT_TRUE(Begin(7, "half", 10));
    ASSERT_TRUE(Data(7, 0, "12345"));
    std::uint32_t rid = 0, code = 0;
    // Frames on one connection arrive in order, so the answer to the ping shows that the server
    // has got past the two before it. Its id of 8 also shows that the accepted begin and data drew
    // no reply of their own.
    ASSERT_TRUE(Send(QLX_RFS_FRAME_PING, 8, {}));
    ASSERT_TRUE(NextReply(&rid, &code));
    EXPECT_EQ(rid, 8u);
    m_Server.StopAll();
    // The directory is examined only after this wait, because the server may still be clearing up
    // until it has stopped.
    EXPECT_TRUE(m_Server.WaitStopped(0));
    EXPECT_FALSE(ReceivedExists("half"));
    EXPECT_TRUE(TempNamesLeft().empty());
}

TEST(RfsDecode, HeadersAndPayloadsOutOfTheirBoundsAreRefused)
{
    // Builds the header byte by byte, lowest byte first, so that values the sender would not
    // produce can be written: 0x12345678 becomes 78 56 34 12. Bytes not set here stay zero.
    auto header = [](std::uint32_t magic, std::uint16_t version, std::uint16_t type, std::uint32_t len) {
        std::vector<unsigned char> h(QLX_RFS_HEADER_SIZE, 0);
        for (int i = 0; i < 4; ++i)
            h[i] = static_cast<unsigned char>(magic >> (8 * i));
        // One byte is enough for the versions used here, 1 and 2; the byte after it stays zero.
        h[4] = static_cast<unsigned char>(version);
        h[6] = static_cast<unsigned char>(type);
        h[7] = static_cast<unsigned char>(type >> 8);
        for (int i = 0; i < 4; ++i)
            h[16 + i] = static_cast<unsigned char>(len >> (8 * i));
        return h;
    };
    // Each refused row differs in a single field from an accepted one, so a refusal can be traced
    // to that field.
    struct Case {
        const char *what;
        std::vector<unsigned char> bytes;
        bool ok;
    } cases[] = {
        {"ping", header(QLX_RFS_MAGIC, 1, QLX_RFS_FRAME_PING, 0), true},
        {"ping with payload", header(QLX_RFS_MAGIC, 1, QLX_RFS_FRAME_PING, 1), false},
        {"wrong magic", header(0x12345678, 1, QLX_RFS_FRAME_PING, 0), false},
        {"wrong version", header(QLX_RFS_MAGIC, 2, QLX_RFS_FRAME_PING, 0), false},
        {"unknown type", header(QLX_RFS_MAGIC, 1, 99, 0), false},
        {"data block too large", header(QLX_RFS_MAGIC, 1, QLX_RFS_FRAME_SEND_DATA, 0x7fffffff), false},
        {"largest data block", header(QLX_RFS_MAGIC, 1, QLX_RFS_FRAME_SEND_DATA,
                                      QLX_RfsTransport::MaxPayload(QLX_RFS_FRAME_SEND_DATA)), true},
    };
    for (auto &c : cases)
        EXPECT_EQ(QLX_RfsTransport::ParseHeader(c.bytes.data(), c.bytes.size(), nullptr), c.ok) << c.what;

    tagQLX_RFS_BEGIN b;
    b.Name = "a/b";
    std::vector<unsigned char> begin = QLX_RfsTransport::MakeBegin(b);
    EXPECT_TRUE(QLX_RfsTransport::ParseBegin(begin.data(), begin.size(), nullptr));
    begin.push_back('x');  // a name length that does not match the payload
    EXPECT_FALSE(QLX_RfsTransport::ParseBegin(begin.data(), begin.size(), nullptr));
    unsigned char data[12 + 3];
    QLX_RfsTransport::MakeDataHead(0, 4, data);  // says 4 raw bytes, carries 3
    EXPECT_FALSE(QLX_RfsTransport::ParseData(data, sizeof data, 0, nullptr));
    // With the compressed flag the payload need not be as long as the declared raw size, so the
    // three bytes carried are no contradiction. What must be refused is a raw size one above the
    // block limit.
    QLX_RfsTransport::MakeDataHead(0, QLX_RFS_BLOCK_SIZE + 1, data);
    EXPECT_FALSE(QLX_RfsTransport::ParseData(data, sizeof data, QLX_RFS_FLAG_ZSTD, nullptr));
}

} // namespace

TEST_F(RfsRawTest, RefusedRequestsAreForgottenAtTheirEndAndBounded)
{
    // Each refused transfer ended by its end frame leaves nothing behind:
    // far more of them than the bound pass, each answered once.
    std::uint32_t id = 0, code = 0;
    for (std::uint32_t i = 1; i <= 300; ++i) {
        // There is no begin for this id, and that is what makes the data refused.
        ASSERT_TRUE(Data(i, 0, "x"));
        ASSERT_TRUE(End(i, "x"));
        // Data and end together draw one reply. If the end were answered too, the next round would
        // read that reply and its id would not match.
        ASSERT_TRUE(NextReply(&id, &code)) << i;
        EXPECT_EQ(i, id);
        EXPECT_NE(0u, code);
    }
    // Refusals never ended pile up only to the bound: then the connection goes.
    bool ended = false;
    // Without end frames the server has to remember each refused id. Sending can still succeed
    // just after the other side has closed, so a missing reply counts as the end as well.
    for (std::uint32_t i = 1000; i < 1300 && !ended; ++i)
        ended = !Data(i, 0, "") || !NextReply(&id, &code);
    EXPECT_TRUE(ended);
}
