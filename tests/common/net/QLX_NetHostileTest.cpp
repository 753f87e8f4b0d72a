// The server side of the control port against a hostile client: raw
// frames, log injection, oversized and slow frames, idle and surplus
// connections, password guessing.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetRawPeer.h"
#include "NetTestRelay.h"
#include "NetTestServer.h"
#include "common/base/QLX_Report.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/net/QLX_NetLink.h"
#include "common/net/QLX_NetMessage.h"
#include "common/net/QLX_NetLoginThrottle.h"
#include "common/net/QLX_NetTransport.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatErrors.h"

namespace {

class Reports {
public:
    Reports() { QLX_SetErrorCallback(&Reports::Cb, this); }
    ~Reports() { QLX_SetErrorCallback(nullptr, nullptr); }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Messages;
    }
    bool Saw(const std::string &text)
    {
        for (auto &m : All())
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static int Cb(tagQLX_ERROR_DESCR *d, void *ctx)
    {
        auto *self = static_cast<Reports *>(ctx);
        std::lock_guard<std::mutex> g(self->m_Lock);
        self->m_Messages.push_back(d->Message);
        return 0;
    }
    std::mutex m_Lock;
    std::vector<std::string> m_Messages;
};

} // namespace

TEST(QLX_NetHostile, RequestNamesCannotForgeLogLines)
{
    Reports reports;
    NetTestServer server;
    NetRawPeer peer(server.GetPort());
    ASSERT_TRUE(peer.Ok());
    QLX_NetMessage m;
    m.SetControlCode(99);
    m.SetCommandName("Bad\n12:00:00 QLX forged\r\x1b[2J\x7f");
    ASSERT_TRUE(peer.Send(m));
    QLX_NetMessage reply;
    ASSERT_TRUE(peer.Receive(&reply, 5000));
    EXPECT_TRUE(reports.Saw("Invalid command - Bad?12:00:00 QLX forged??[2J?"));
    for (const std::string &line : reports.All())
        for (char c : line)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
}

namespace {

bool WaitUntil(const std::function<bool()> &cond, int ms)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// A request frame whose payload is count empty fields.
std::vector<std::uint8_t> EmptyFieldsFrame(std::uint32_t count)
{
    QLX_NetMessage m;
    m.SetControlCode(QLX_NET_CODE_REQUEST);
    m.SetCommandName("GetStatus");
    for (std::uint32_t i = 0; i < count; ++i)
        m.GetData()->AddField(new QLX_Field());
    return NetRawPeer::Frame(m);
}

int Login(QLX_CobalithInterface &c, const char *pw)
{
    std::uint32_t flag = 0, r1 = 0;
    char r2[256];
    if (!c.Login("h", "admin", pw, &flag, &r1, r2))
        return -1;
    return static_cast<int>(flag);
}

} // namespace

TEST(QLX_NetHostile, FramesBeforeLoginAreSmall)
{
    Reports reports;
    NetTestServer server;
    struct {
        const char *what;
        std::vector<std::uint8_t> bytes;
    } rows[] = {
        // Announces 100 MiB and sends nothing more: refused on the header.
        {"announced 100 MiB", {'C', 'B', 'L', 'F', 1, 0, 0, 0, 0, 0, 0x40, 0x06}},
        {"64 KiB of empty fields", EmptyFieldsFrame(64 * 1024 / 7)},
    };
    for (auto &r : rows) {
        NetRawPeer peer(server.GetPort());
        ASSERT_TRUE(peer.Ok());
        peer.SendBytes(r.bytes);
        EXPECT_TRUE(peer.ClosedWithin(3000)) << r.what;
    }
    EXPECT_TRUE(reports.Saw("over the limit of 4096"));
    // A login-sized frame is still answered.
    NetRawPeer peer(server.GetPort());
    ASSERT_TRUE(peer.SendBytes(EmptyFieldsFrame(100)));
    QLX_NetMessage reply;
    EXPECT_TRUE(peer.Receive(&reply, 5000));
}

TEST(QLX_NetHostile, MessagesAfterLoginDecodeWithinBounds)
{
    Reports reports;
    NetTestServer server;
    QLX_CobalithInterface c;
    ASSERT_EQ(1, c.Connect("127.0.0.1", server.GetPort(), 2000, nullptr));
    ASSERT_EQ(1, Login(c, "s3cret-pass"));
    QLX_NetTransport *t = c.GetNetTransport();
    // Fields of real size come back; a cloud of empty ones (far more
    // memory than wire bytes) closes the connection.
    QLX_ConfigObj normal("In");
    QLX_ConfigObj *tree = normal.AddConfigObj("Tree");
    for (int i = 0; i < 20000; ++i)
        tree->AddField(("SourceDirectory" + std::to_string(i)).c_str(), "/srv/data/some/where");
    QLX_ConfigObj out("Out");
    std::uint32_t code = 0;
    ASSERT_EQ(1, t->ServerEcho(&normal, &out, &code));
    QLX_ConfigObj bomb("In");
    QLX_ConfigObj *empty = bomb.AddConfigObj("Tree");
    for (int i = 0; i < 300000; ++i)
        empty->AddField(new QLX_Field());
    EXPECT_EQ(0, t->ServerEcho(&bomb, &out, &code));
    EXPECT_TRUE(WaitUntil([&] { return server.GetAgentCount() == 0; }, 5000));
    EXPECT_TRUE(reports.Saw("decoded size over the limit"));
}

TEST(QLX_NetHostile, ConnectionsEndWithoutALoginOrAWholeFrameOrWhenIdle)
{
    Reports reports;
    {
        QLX_NetServerLimits limits;
        limits.LoginDeadlineMs = 1000;
        NetTestServer server(limits);
        NetRawPeer silent(server.GetPort());
        ASSERT_TRUE(silent.Ok());
        EXPECT_TRUE(silent.ClosedWithin(5000)) << "no login";
        EXPECT_TRUE(reports.Saw("no login within 1 s"));
    }
    {
        // One byte at a time keeps every read short, never the frame.
        QLX_NetServerLimits limits;
        limits.LoginDeadlineMs = 60000;
        limits.FrameDeadlineMs = 1000;
        NetTestServer server(limits);
        NetRawPeer slow(server.GetPort());
        ASSERT_TRUE(slow.Ok());
        std::vector<std::uint8_t> frame = EmptyFieldsFrame(200);
        bool closed = false;
        auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < frame.size() && !closed; ++i) {
            closed = !slow.SendBytes({frame[i]}) || slow.ClosedWithin(50);
        }
        EXPECT_TRUE(closed || slow.ClosedWithin(3000)) << "trickled frame";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_TRUE(reports.Saw("frame not complete in time"));
    }
    {
        QLX_NetServerLimits limits;
        limits.IdleTimeoutMs = 1000;
        NetTestServer server(limits);
        QLX_CobalithInterface c;
        ASSERT_EQ(1, c.Connect("127.0.0.1", server.GetPort(), 2000, nullptr));
        ASSERT_EQ(1, Login(c, "s3cret-pass"));
        EXPECT_TRUE(WaitUntil([&] { return server.GetAgentCount() == 0; }, 6000)) << "idle";
        EXPECT_TRUE(reports.Saw("idle for 1 s"));
    }
}

TEST(QLX_NetHostile, ConnectionsAreCappedInAllAndPerAddress)
{
    struct {
        const char *what;
        std::uint32_t total, perAddress, allowed;
    } rows[] = {{"per address", 100, 3, 3}, {"in all", 2, 100, 2}};
    for (auto &r : rows) {
        Reports reports;
        QLX_NetServerLimits limits;
        limits.MaxConnections = r.total;
        limits.MaxPerAddress = r.perAddress;
        NetTestServer server(limits);
        std::vector<std::unique_ptr<NetRawPeer>> peers;
        for (std::uint32_t i = 0; i < r.allowed; ++i) {
            peers.push_back(std::make_unique<NetRawPeer>(server.GetPort()));
            EXPECT_TRUE(peers.back()->Ok()) << r.what << " " << i;
        }
        NetRawPeer over(server.GetPort());
        EXPECT_FALSE(over.Ok()) << r.what;
        EXPECT_TRUE(reports.Saw("Connection from 127.0.0.1 refused")) << r.what;
        // A closed connection makes room again.
        peers.pop_back();
        ASSERT_TRUE(WaitUntil([&] { return server.GetAgentCount() < r.allowed; }, 5000));
        NetRawPeer again(server.GetPort());
        EXPECT_TRUE(again.Ok()) << r.what;
    }
}

TEST(QLX_NetHostile, WrongPasswordsSlowDownAndLockTheAddressOut)
{
    Reports reports;
    QLX_NetServerLimits limits;
    limits.Logins.FailuresBeforeLockout = 3;
    limits.Logins.BaseDelayMs = 100;
    limits.Logins.MaxDelayMs = 400;
    NetTestServer server(limits);
    QLX_CobalithInterface c;
    ASSERT_EQ(1, c.Connect("127.0.0.1", server.GetPort(), 2000, nullptr));
    auto start = std::chrono::steady_clock::now();
    for (const char *pw : {"guess-1", "guess-2", "guess-3"})
        EXPECT_EQ(0, Login(c, pw)) << pw;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100 + 200 + 400));
    // Locked out: even the right password is refused, on a new connection too.
    EXPECT_EQ(0, Login(c, "s3cret-pass"));
    QLX_CobalithInterface other;
    ASSERT_EQ(1, other.Connect("127.0.0.1", server.GetPort(), 2000, nullptr));
    EXPECT_EQ(0, Login(other, "s3cret-pass"));
    EXPECT_TRUE(reports.Saw("Login from 127.0.0.1 refused - locked out"));
}

TEST(QLX_NetLoginThrottle, DelaysGrowLockoutsEndAndSuccessForgets)
{
    QLX_NetLoginThrottle t;
    QLX_NetLoginThrottle::Settings s;
    s.FailuresBeforeLockout = 4;
    s.LockoutMs = 1000;
    s.BaseDelayMs = 100;
    s.MaxDelayMs = 300;
    s.WindowMs = 5000;
    t.Configure(s);
    const std::string a = "10.0.0.1", b = "10.0.0.2";
    struct {
        const char *step;
        std::uint64_t at;
        bool fail;  // else: succeed
        std::uint32_t delay;
        bool lockedA, lockedB;
    } rows[] = {
        {"first failure", 0, true, 100, false, false},
        {"second doubles", 10, true, 200, false, false},
        {"third is capped", 20, true, 300, false, false},
        {"fourth locks", 30, true, 300, true, false},
        {"still locked", 900, true, 300, true, false},
        {"lockout over but the run goes on", 1950, true, 300, true, false},
        {"success forgets", 3000, false, 0, false, false},
        {"a fresh start", 3010, true, 100, false, false},
        {"old failures are forgotten", 9000, true, 100, false, false},
    };
    for (auto &r : rows) {
        if (r.fail)
            EXPECT_EQ(r.delay, t.Failed(a, r.at)) << r.step;
        else
            t.Succeeded(a);
        EXPECT_EQ(r.lockedA, t.IsLocked(a, r.at)) << r.step;
        EXPECT_EQ(r.lockedB, t.IsLocked(b, r.at)) << r.step;
    }
}

// One local account per loopback key, whichever loopback address it comes
// from; a peer whose account is unknown, or a remote one, keeps its address
// (never a key of its own per claimed account).
TEST(QLX_NetLoginThrottle, LoopbackPeersAreKeyedByTheirAccount)
{
    using T = QLX_NetLoginThrottle;
    EXPECT_EQ(T::KeyOf("127.0.0.1", 0), T::KeyOf("::1", 0));
    EXPECT_EQ(T::KeyOf("127.0.0.1", 0), T::KeyOf("127.0.0.2", 0));
    EXPECT_EQ(T::KeyOf("127.0.0.1", 1000), T::KeyOf("::ffff:127.0.0.1", 1000));
    EXPECT_NE(T::KeyOf("127.0.0.1", 0), T::KeyOf("127.0.0.1", 65534));
    for (const char *address : {"127.0.0.1", "::1", "10.0.0.1", "2001:db8::1", "127.0.0.1.example"}) {
        EXPECT_EQ(address, T::KeyOf(address, -1));
        EXPECT_NE(T::KeyOf("127.0.0.1", 0), T::KeyOf(address, -1));
    }
    EXPECT_EQ("10.0.0.1", T::KeyOf("10.0.0.1", 0));
    EXPECT_EQ("2001:db8::1", T::KeyOf("2001:db8::1", 65534));
}

// Bad logins from more addresses than the table holds (IPv6 gives plenty)
// never free an address that is still locked out.
TEST(QLX_NetLoginThrottle, AFullTableNeverDropsALockedOutAddress)
{
    QLX_NetLoginThrottle t;
    QLX_NetLoginThrottle::Settings s;
    s.FailuresBeforeLockout = 2;
    s.LockoutMs = 1000;
    s.WindowMs = 5000;
    t.Configure(s);
    const std::size_t n = QLX_NetLoginThrottle::kMaxEntries;
    auto flood = [](QLX_NetLoginThrottle &into, const char *prefix, std::size_t count, std::uint64_t at,
                    int failures) {
        for (std::size_t i = 0; i < count; ++i)
            for (int f = 0; f < failures; ++f)
                into.Failed(prefix + std::to_string(i), at);
    };

    // One locked victim (first by name and oldest), then one failure each
    // from twice as many others as the table holds.
    t.Failed("10.0.0.1", 0);
    t.Failed("10.0.0.1", 0);
    ASSERT_TRUE(t.IsLocked("10.0.0.1", 1));
    flood(t, "2001:db8::", 2 * n, 10, 1);
    EXPECT_TRUE(t.IsLocked("10.0.0.1", 20)) << "flooded out of the table";
    EXPECT_FALSE(t.IsLocked("2001:db8::0", 20));
    EXPECT_FALSE(t.IsLocked("10.9.9.9", 20));

    // Every address held locked out: a new address is still heard (no one
    // can shut the port to all others), and to make room only the lock-out
    // that ends first goes, never a later one.
    QLX_NetLoginThrottle full;
    full.Configure(s);
    flood(full, "2001:db8:1::", n / 2, 0, 2);
    flood(full, "2001:db8:2::", n - n / 2, 50, 2);
    EXPECT_FALSE(full.IsLocked("10.9.9.9", 100));
    EXPECT_EQ(s.BaseDelayMs, full.Failed("10.9.9.9", 100));
    std::size_t early = 0;
    for (std::size_t i = 0; i < n / 2; ++i)
        early += full.IsLocked("2001:db8:1::" + std::to_string(i), 100) ? 1 : 0;
    EXPECT_EQ(n / 2 - 1, early) << "the earliest lock-out made room";
    for (std::size_t i = 0; i < n - n / 2; ++i)
        ASSERT_TRUE(full.IsLocked("2001:db8:2::" + std::to_string(i), 100)) << i;
    // Once lock-outs have ended, those entries make room first.
    full.Failed("10.9.9.9", 100);
    EXPECT_TRUE(full.IsLocked("10.9.9.9", 1000));
    EXPECT_EQ(s.BaseDelayMs, full.Failed("10.9.9.8", 1010));
    EXPECT_TRUE(full.IsLocked("10.9.9.9", 1010)) << "locked later, so still held";
    for (std::size_t i = 0; i < n - n / 2; ++i)
        ASSERT_TRUE(full.IsLocked("2001:db8:2::" + std::to_string(i), 1010)) << i;
}

namespace {

// The plain frames at the start of a capture (up to the first sealed one).
std::vector<QLX_NetMessage> PlainFrames(const std::vector<std::uint8_t> &wire)
{
    std::vector<QLX_NetMessage> out;
    std::size_t pos = 0;
    while (pos + 12 <= wire.size() && wire[pos + 6] == 0) {
        std::size_t len = wire[pos + 8] | (wire[pos + 9] << 8) | (wire[pos + 10] << 16) |
                          (std::size_t(wire[pos + 11]) << 24);
        QLX_NetMessage m;
        if (pos + 12 + len > wire.size() || !QLX_NetLink::DecodeFrame(wire.data() + pos, 12 + len, &m))
            break;
        out.push_back(m);
        pos += 12 + len;
    }
    return out;
}

std::vector<std::uint8_t> FromHex(const char *hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

} // namespace

TEST(QLX_NetHostile, RecordedLoginIsKeyedByTheStretchedPassword)
{
    NetTestServer server;
    NetTestRelay relay(server.GetPort());
    QLX_CobalithInterface c;
    ASSERT_EQ(1, c.Connect("127.0.0.1", relay.GetPort(), 2000, nullptr));
    ASSERT_EQ(1, Login(c, "s3cret-pass"));
    std::vector<QLX_NetMessage> frames = PlainFrames(relay.Captured());
    ASSERT_EQ(2u, frames.size()) << "greeting and login";
    const std::vector<std::uint8_t> &hello = frames[0].GetAttachment();
    ASSERT_EQ(QLX_NET_NONCE_SIZE + QLX_NET_SALT_SIZE + 4, hello.size());
    const std::uint8_t *nonce = hello.data(), *salt = hello.data() + QLX_NET_NONCE_SIZE;
    std::uint32_t iterations = hello[48] | (hello[49] << 8) | (hello[50] << 16) | (std::uint32_t(hello[51]) << 24);
    EXPECT_GE(iterations, QLX_NET_LOGIN_ITERATIONS);
    EXPECT_EQ(0, std::memcmp(salt, server.GetLoginSalt(), QLX_NET_SALT_SIZE));
    char nonceHex[80] = "", macHex[80] = "";
    frames[1].GetData()->GetField("Nonce", nonceHex, sizeof(nonceHex));
    frames[1].GetData()->GetField("Mac", macHex, sizeof(macHex));
    std::vector<std::uint8_t> clientNonce = FromHex(nonceHex), mac = FromHex(macHex);
    ASSERT_EQ(QLX_NET_NONCE_SIZE, clientNonce.size());
    ASSERT_EQ(32u, mac.size());
    std::vector<std::uint8_t> both(nonce, nonce + QLX_NET_NONCE_SIZE);
    both.insert(both.end(), clientNonce.begin(), clientNonce.end());
    // A guess cannot be checked with one quick hash of the password...
    std::uint8_t quick[32];
    PlatHmacSha256("s3cret-pass", 11, both.data(), both.size(), quick);
    EXPECT_NE(0, std::memcmp(quick, mac.data(), 32));
    // ...only through the slow derivation under this server's salt.
    std::uint8_t key[QLX_NET_KEY_SIZE], slow[32];
    ASSERT_EQ(1, PlatPbkdf2Sha256("s3cret-pass", salt, QLX_NET_SALT_SIZE, iterations, key, sizeof(key)));
    PlatHmacSha256(key, sizeof(key), both.data(), both.size(), slow);
    EXPECT_EQ(0, std::memcmp(slow, mac.data(), 32));
}

// A derived key is kept only while it is its server's secret: a new password
// under the same salt and cost replaces it, so the old password's key does
// not stay in memory, and another server's key is left alone.
TEST(QLX_NetLink, KeptLoginKeyGoesWhenTheSecretChanges)
{
    std::uint8_t saltA[QLX_NET_SALT_SIZE], saltB[QLX_NET_SALT_SIZE], key[QLX_NET_KEY_SIZE], again[QLX_NET_KEY_SIZE];
    ASSERT_TRUE(PlatRandomBytes(saltA, sizeof(saltA)) && PlatRandomBytes(saltB, sizeof(saltB)));
    const std::uint32_t cost = QLX_NET_MIN_ITERATIONS;
    auto derive = [&](const char *pw, const std::uint8_t *salt, std::uint8_t *out) {
        std::uint64_t before = QLX_NetLink::GetLoginKeyDerivations();
        EXPECT_EQ(1, QLX_NetLink::DeriveLoginKey(pw, salt, cost, out)) << pw;
        return QLX_NetLink::GetLoginKeyDerivations() - before;
    };
    EXPECT_EQ(1u, derive("old-secret", saltA, key));
    EXPECT_EQ(1u, derive("other-server", saltB, again));
    EXPECT_EQ(0u, derive("old-secret", saltA, again));  // kept
    EXPECT_EQ(0, std::memcmp(key, again, sizeof(key)));
    EXPECT_EQ(1u, derive("new-secret", saltA, again));
    EXPECT_EQ(1u, derive("old-secret", saltA, again));  // was dropped by the change
    EXPECT_EQ(0, std::memcmp(key, again, sizeof(key)));
    EXPECT_EQ(0u, derive("other-server", saltB, again));
    // A different cost under the same salt is a key of its own.
    std::uint64_t before = QLX_NetLink::GetLoginKeyDerivations();
    ASSERT_EQ(1, QLX_NetLink::DeriveLoginKey("old-secret", saltA, cost + 1, again));
    EXPECT_EQ(before + 1, QLX_NetLink::GetLoginKeyDerivations());
    EXPECT_NE(0, std::memcmp(key, again, sizeof(key)));
}

TEST(QLX_NetHostile, SaltIsOnePerServerAndClientsRefuseAnExcessiveCost)
{
    NetTestServer one, two;
    NetRawPeer a(one.GetPort()), b(one.GetPort()), c(two.GetPort());
    ASSERT_TRUE(a.Ok() && b.Ok() && c.Ok());
    auto saltOf = [](const NetRawPeer &p) {
        return std::vector<std::uint8_t>(p.Hello().begin() + QLX_NET_NONCE_SIZE,
                                         p.Hello().begin() + QLX_NET_NONCE_SIZE + QLX_NET_SALT_SIZE);
    };
    EXPECT_EQ(saltOf(a), saltOf(b));
    EXPECT_NE(saltOf(a), saltOf(c));
    EXPECT_NE(std::vector<std::uint8_t>(a.Hello().begin(), a.Hello().begin() + QLX_NET_NONCE_SIZE),
              std::vector<std::uint8_t>(b.Hello().begin(), b.Hello().begin() + QLX_NET_NONCE_SIZE));

    // A server that asks for too many or too few iterations is refused.
    for (std::uint32_t cost : {QLX_NET_MAX_ITERATIONS + 1, QLX_NET_MIN_ITERATIONS - 1, 0u}) {
        PlatSocket listen;
        int e = 0;
        ASSERT_TRUE(listen.Listen(0, true, &e));
        std::thread fake([&] {
            PlatSocket s;
            int e2 = 0;
            if (!listen.Accept(&s, 5000, &e2))
                return;
            QLX_NetMessage hello;
            hello.SetControlCode(QLX_NET_CODE_HELLO);
            hello.SetCommandName("Hello");
            hello.GetAttachment().assign(QLX_NET_NONCE_SIZE + QLX_NET_SALT_SIZE, 7);
            for (int i = 0; i < 4; ++i)
                hello.GetAttachment().push_back(static_cast<std::uint8_t>(cost >> (8 * i)));
            std::vector<std::uint8_t> f = NetRawPeer::Frame(hello);
            s.SendAll(f.data(), f.size(), 5000, &e2);
            std::uint8_t byte;
            s.RecvAll(&byte, 1, 5000, &e2);
        });
        QLX_CobalithInterface client;
        std::uint32_t err = 0;
        EXPECT_EQ(0, client.Connect("127.0.0.1", listen.GetLocalPort(), 2000, &err)) << cost;
        fake.join();
    }
}

// A peer that takes the bytes of a frame a few at a time (a reader on the
// far side of a crawling network, or one that means to hold the sender)
// keeps each step of progress well inside the send time-out: only the
// frame's own deadline ends the send.
TEST(QLX_NetHostile, APeerTakingBytesAFewAtATimeDoesNotHoldASendForEver)
{
    PlatSocket listen, client, peer;
    int e = 0;
    ASSERT_TRUE(listen.Listen(0, true, &e));
    ASSERT_TRUE(client.Connect("127.0.0.1", listen.GetLocalPort(), 2000, &e));
    ASSERT_TRUE(listen.Accept(&peer, 2000, &e));
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char b[512];
        int e2 = 0;
        while (!stop && peer.RecvAll(b, sizeof b, 2000, &e2))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    QLX_NetLink link;
    link.Adopt(std::move(client));
    link.SetFrameDeadline(500);
    QLX_NetMessage m;
    m.SetControlCode(QLX_NET_CODE_UPLOAD);
    m.SetCommandName("Block");
    m.GetAttachment().assign(QLX_NET_BLOCK_SIZE - 65536, 0x5a);
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t err = 0;
    int sent = 0;
    bool refused = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        if (!link.Send(&m, &err)) {
            refused = true;
            break;
        }
        ++sent;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    peer.Shutdown();
    reader.join();
    EXPECT_TRUE(refused) << sent << " frames went in 20 s";
    EXPECT_EQ(PlatErrorFromErrno(ETIME), err);
    EXPECT_LT(took, std::chrono::seconds(10));
}
