#include "common/net/QLX_NetLink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "common/base/QLX_Report.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatErrors.h"
#include "platform/PlatTime.h"

namespace {

constexpr std::uint8_t kMagic[4] = {'C', 'B', 'L', 'F'};
constexpr std::uint16_t kVersion = 1;
constexpr std::uint16_t kKindPlain = 0;
constexpr std::uint16_t kKindSealed = 1;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kInnerFixed = 4 + 4 + 64 + 4;
constexpr std::size_t kHelloSize = QLX_NET_NONCE_SIZE + QLX_NET_SALT_SIZE + 4;
// Buffers grown past this by a large frame are given back afterwards.
constexpr std::size_t kKeepBuffer = 8u * 1024u * 1024u;
// A sealed attachment is sealed and sent in pieces of this size.
constexpr std::size_t kSealPiece = 256u * 1024u;
// A sealed frame over this size is read in parts: its head into the
// receive buffer, its attachment straight into the message.
constexpr std::size_t kWholeFrame = 64u * 1024u;

void Put16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t Get16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t Get32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void MakeHeader(std::uint8_t *h, std::uint16_t kind, std::uint32_t bodyLen)
{
    std::memcpy(h, kMagic, 4);
    Put16(h + 4, kVersion);
    Put16(h + 6, kind);
    Put32(h + 8, bodyLen);
}

void MakeNonce(std::uint8_t *nonce, std::uint64_t counter)
{
    std::memset(nonce, 0, PLAT_GCM_NONCE_LEN);
    for (int i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
}

void SetErr(std::uint32_t *err, std::uint32_t v)
{
    if (err)
        *err = v;
}

// What a frame of more than 1 MiB gets on top of the frame deadline, sent or
// received: one second per 64 KiB.
std::uint64_t LargeFrameAllowanceMs(std::uint64_t bytes)
{
    return bytes > (1u << 20) ? (bytes >> 16) * 1000 : 0;
}

} // namespace

QLX_NetLink::QLX_NetLink() { m_Valid = 1; }

QLX_NetLink::~QLX_NetLink()
{
    // Keys do not outlive the connection.
    std::memset(m_SendKey, 0, sizeof(m_SendKey));
    std::memset(m_RecvKey, 0, sizeof(m_RecvKey));
}

int QLX_NetLink::Fail(const char *what, std::uint32_t *err, std::uint32_t code)
{
    QLX_GetReportFunction("QLX_NetLink", __LINE__)(5, "QLX_NetLink: %s - connection closed", what);
    SetErr(err, code);
    Shutdown();
    return 0;
}

int QLX_NetLink::Open(const char *host, std::uint16_t port, std::uint32_t timeoutMs, std::uint32_t *err)
{
    int e = 0;
    m_Sealed = m_PendingSeal = false;
    m_SendCounter = m_RecvCounter = 0;
    if (!m_Sock.Connect(host, port, timeoutMs, &e)) {
        SetErr(err, PlatErrorFromErrno(e));
        return 0;
    }
    QLX_NetMessage hello;
    std::uint32_t code = 0;
    if (!Receive(&hello, timeoutMs, &code)) {
        SetErr(err, code ? code : PlatErrorFromErrno(ECONNRESET));
        m_Sock.Close();
        return 0;
    }
    const std::vector<std::uint8_t> &att = hello.GetAttachment();
    std::uint32_t iterations = att.size() == kHelloSize ? Get32(att.data() + kHelloSize - 4) : 0;
    // A server must not make its clients spin for minutes on one login.
    if (hello.GetControlCode() != QLX_NET_CODE_HELLO || att.size() != kHelloSize ||
        iterations < QLX_NET_MIN_ITERATIONS || iterations > QLX_NET_MAX_ITERATIONS) {
        Fail("bad greeting from the server", err, PlatErrorFromErrno(EPROTO));
        m_Sock.Close();
        return 0;
    }
    std::memcpy(m_ServerNonce, att.data(), QLX_NET_NONCE_SIZE);
    std::memcpy(m_Salt, att.data() + QLX_NET_NONCE_SIZE, QLX_NET_SALT_SIZE);
    m_Iterations = iterations;
    return 1;
}

int QLX_NetLink::Start()
{
    m_Sealed = false;
    m_SendCounter = m_RecvCounter = 0;
    if (!PlatRandomBytes(m_ServerNonce, sizeof(m_ServerNonce)))
        return Fail("cannot make the login nonce", nullptr, 0);
    QLX_NetMessage hello;
    hello.SetControlCode(QLX_NET_CODE_HELLO);
    hello.SetCommandName("Hello");
    std::vector<std::uint8_t> &att = hello.GetAttachment();
    att.assign(m_ServerNonce, m_ServerNonce + sizeof(m_ServerNonce));
    att.insert(att.end(), m_Salt, m_Salt + sizeof(m_Salt));
    att.resize(kHelloSize);
    Put32(att.data() + kHelloSize - 4, m_Iterations);
    return Send(&hello, nullptr);
}

void QLX_NetLink::SetLoginSalt(const std::uint8_t *salt, std::uint32_t iterations)
{
    std::memcpy(m_Salt, salt, sizeof(m_Salt));
    m_Iterations = iterations;
}

void QLX_NetLink::Adopt(PlatSocket &&sock)
{
    m_Sock = std::move(sock);
    m_Sealed = false;
}

void QLX_NetLink::Shutdown() { m_Sock.Shutdown(); }

int QLX_NetLink::IsConnected() { return m_Sock.IsConnected() ? 1 : 0; }

namespace {

// Login keys derived so far in this process. An entry is found by a keyed
// hash of password, salt and cost under a secret of the process, so the
// table holds nothing a password could be tested against elsewhere. One key
// per salt and cost: a salt belongs to one server, so a new password under
// the same salt is that server's secret changed, and the old key goes. All
// keys are wiped when the process exits.
struct KeyCache {
    struct Entry {
        std::uint8_t Id[32];
        std::uint8_t Salt[QLX_NET_SALT_SIZE];
        std::uint32_t Iterations;
        std::uint8_t Key[QLX_NET_KEY_SIZE];
    };
    ~KeyCache()
    {
        for (Entry &e : Entries)
            PlatSecureWipe(&e, sizeof(e));
        PlatSecureWipe(Secret, sizeof(Secret));
    }
    std::mutex Lock;
    // One derivation at a time: connections that start together (the
    // workers of a job) wait for the first one's key instead of deriving
    // the same key side by side.
    std::mutex DeriveLock;
    std::uint8_t Secret[32] = {};
    bool HaveSecret = false;
    std::deque<Entry> Entries;
    std::uint64_t Derivations = 0;
};

KeyCache &Keys()
{
    static KeyCache cache;
    return cache;
}

constexpr std::size_t kMaxCachedKeys = 32;

} // namespace

int QLX_NetLink::DeriveLoginKey(const char *password, const std::uint8_t *salt, std::uint32_t iterations,
                                std::uint8_t *key)
{
    if (!password || !salt || !key || iterations == 0)
        return 0;
    KeyCache &cache = Keys();
    std::uint8_t id[32];
    auto lookup = [&]() {
        std::lock_guard<std::mutex> hold(cache.Lock);
        for (const KeyCache::Entry &e : cache.Entries)
            if (std::memcmp(e.Id, id, sizeof(id)) == 0) {
                std::memcpy(key, e.Key, QLX_NET_KEY_SIZE);
                return true;
            }
        return false;
    };
    {
        std::lock_guard<std::mutex> hold(cache.Lock);
        if (!cache.HaveSecret) {
            if (!PlatRandomBytes(cache.Secret, sizeof(cache.Secret)))
                return 0;
            cache.HaveSecret = true;
        }
        std::string text(reinterpret_cast<const char *>(salt), QLX_NET_SALT_SIZE);
        text.append(reinterpret_cast<const char *>(&iterations), sizeof(iterations));
        text += password;
        PlatHmacSha256(cache.Secret, sizeof(cache.Secret), text.data(), text.size(), id);
        PlatSecureWipe(text.data(), text.size());
    }
    if (lookup())
        return 1;
    // Lookups of keys already known do not wait for a derivation.
    std::lock_guard<std::mutex> deriving(cache.DeriveLock);
    if (lookup())
        return 1;
    KeyCache::Entry entry;
    if (!PlatPbkdf2Sha256(password, salt, QLX_NET_SALT_SIZE, iterations, entry.Key, sizeof(entry.Key)))
        return 0;
    std::memcpy(entry.Id, id, sizeof(id));
    std::memcpy(entry.Salt, salt, sizeof(entry.Salt));
    entry.Iterations = iterations;
    std::memcpy(key, entry.Key, QLX_NET_KEY_SIZE);
    std::lock_guard<std::mutex> hold(cache.Lock);
    ++cache.Derivations;
    for (auto it = cache.Entries.begin(); it != cache.Entries.end();) {
        if (it->Iterations == iterations && std::memcmp(it->Salt, salt, sizeof(it->Salt)) == 0) {
            PlatSecureWipe(&*it, sizeof(KeyCache::Entry));
            it = cache.Entries.erase(it);
        } else {
            ++it;
        }
    }
    if (cache.Entries.size() >= kMaxCachedKeys) {
        PlatSecureWipe(&cache.Entries.front(), sizeof(KeyCache::Entry));
        cache.Entries.pop_front();
    }
    cache.Entries.push_back(entry);
    PlatSecureWipe(&entry, sizeof(entry));
    return 1;
}

std::uint64_t QLX_NetLink::GetLoginKeyDerivations()
{
    KeyCache &cache = Keys();
    std::lock_guard<std::mutex> hold(cache.Lock);
    return cache.Derivations;
}

int QLX_NetLink::CalcLoginMac(const std::uint8_t *loginKey, const std::uint8_t *serverNonce,
                              const std::uint8_t *clientNonce, std::uint8_t *mac)
{
    if (!loginKey || !serverNonce || !clientNonce || !mac)
        return 0;
    std::uint8_t data[2 * QLX_NET_NONCE_SIZE];
    std::memcpy(data, serverNonce, QLX_NET_NONCE_SIZE);
    std::memcpy(data + QLX_NET_NONCE_SIZE, clientNonce, QLX_NET_NONCE_SIZE);
    PlatHmacSha256(loginKey, QLX_NET_KEY_SIZE, data, sizeof(data), mac);
    return 1;
}

int QLX_NetLink::EnableSealing(const std::uint8_t *loginKey, const std::uint8_t *clientNonce, bool serverSide)
{
    if (!loginKey || !clientNonce)
        return 0;
    std::uint8_t salt[2 * QLX_NET_NONCE_SIZE];
    std::memcpy(salt, m_ServerNonce, QLX_NET_NONCE_SIZE);
    std::memcpy(salt + QLX_NET_NONCE_SIZE, clientNonce, QLX_NET_NONCE_SIZE);
    static const char kC2S[] = "cobalith control c2s";
    static const char kS2C[] = "cobalith control s2c";
    std::uint8_t c2s[32], s2c[32];
    if (!PlatHkdfSha256(loginKey, QLX_NET_KEY_SIZE, salt, sizeof(salt), kC2S, sizeof(kC2S) - 1, c2s, 32) ||
        !PlatHkdfSha256(loginKey, QLX_NET_KEY_SIZE, salt, sizeof(salt), kS2C, sizeof(kS2C) - 1, s2c, 32))
        return 0;
    std::memcpy(m_SendKey, serverSide ? s2c : c2s, 32);
    std::memcpy(m_RecvKey, serverSide ? c2s : s2c, 32);
    std::memset(c2s, 0, sizeof(c2s));
    std::memset(s2c, 0, sizeof(s2c));
    m_SendCounter = m_RecvCounter = 0;
    m_Sealed = true;
    m_PendingSeal = false;
    return 1;
}

int QLX_NetLink::PrepareSealing(const std::uint8_t *loginKey, const std::uint8_t *clientNonce)
{
    if (m_Sealed)
        return 1;
    if (!EnableSealing(loginKey, clientNonce, false))
        return 0;
    m_Sealed = false;
    m_PendingSeal = true;
    return 1;
}

void QLX_NetLink::CancelSealing()
{
    if (m_Sealed || !m_PendingSeal)
        return;
    m_PendingSeal = false;
    std::memset(m_SendKey, 0, sizeof(m_SendKey));
    std::memset(m_RecvKey, 0, sizeof(m_RecvKey));
}

std::uint64_t QLX_NetLink::InnerSize(const QLX_NetMessage *msg)
{
    return kInnerFixed + static_cast<std::uint64_t>(msg->GetData()->GetDataSize()) + msg->GetAttachment().size();
}

namespace {

// The inner part up to the attachment: fixed fields and payload.
int EncodeHeadTo(const QLX_NetMessage *msg, std::uint32_t payload, std::uint8_t *p)
{
    Put32(p, msg->GetControlCode());
    Put32(p + 4, msg->GetControlFlags());
    std::memset(p + 8, 0, 64);
    std::size_t nameLen = strnlen(msg->GetCommandName(), 63);
    std::memcpy(p + 8, msg->GetCommandName(), nameLen);
    Put32(p + 72, payload);
    return msg->GetData()->Serialize(p + kInnerFixed, payload) ? 1 : 0;
}

} // namespace

int QLX_NetLink::EncodeInnerTo(const QLX_NetMessage *msg, std::uint8_t *p)
{
    std::uint32_t payload = msg->GetData()->GetDataSize();
    if (!EncodeHeadTo(msg, payload, p))
        return 0;
    if (!msg->GetAttachment().empty())
        std::memcpy(p + kInnerFixed + payload, msg->GetAttachment().data(), msg->GetAttachment().size());
    return 1;
}

int QLX_NetLink::EncodeInner(const QLX_NetMessage *msg, std::vector<std::uint8_t> *out)
{
    std::uint64_t total = InnerSize(msg);
    if (total > QLX_NET_MAX_FRAME)
        return 0;
    std::size_t base = out->size();
    out->resize(base + total);
    if (!EncodeInnerTo(msg, out->data() + base)) {
        out->resize(base);
        return 0;
    }
    return 1;
}

namespace {

// The inner part up to the attachment (head bytes, fixed fields and a
// payload of exactly the rest) into msg; the attachment is not touched.
int DecodeHead(const std::uint8_t *data, std::size_t head, QLX_NetMessage *msg, bool bounded)
{
    if (!data || head < kInnerFixed || Get32(data + 72) != head - kInnerFixed)
        return 0;
    const char *name = reinterpret_cast<const char *>(data + 8);
    if (!std::memchr(name, 0, 64))
        return 0;
    std::uint32_t e = 0;
    std::size_t payload = head - kInnerFixed;
    if (bounded) {
        QLX_ConfigObj::DecodeLimits limits{QLX_NET_MAX_FIELDS,
                                           std::uint64_t(QLX_NET_DECODE_FACTOR) * payload + (1u << 20)};
        if (!msg->GetData()->Deserialize(data + kInnerFixed, payload, &e, limits))
            return 0;
    } else if (!msg->GetData()->Deserialize(data + kInnerFixed, payload, &e)) {
        return 0;
    }
    msg->SetControlCode(Get32(data));
    msg->SetControlFlags(Get32(data + 4));
    msg->SetCommandName(name);
    return 1;
}

} // namespace

int QLX_NetLink::DecodeInner(const std::uint8_t *data, std::size_t len, QLX_NetMessage *msg, bool bounded)
{
    if (!data || len < kInnerFixed)
        return 0;
    std::uint32_t payload = Get32(data + 72);
    if (payload > len - kInnerFixed || !DecodeHead(data, kInnerFixed + payload, msg, bounded))
        return 0;
    msg->GetAttachment().assign(data + kInnerFixed + payload, data + len);
    return 1;
}

int QLX_NetLink::DecodeFrame(const std::uint8_t *data, std::size_t len, QLX_NetMessage *msg,
                             std::uint32_t maxBody, bool bounded)
{
    if (!data || len < kHeaderSize || std::memcmp(data, kMagic, 4) != 0 || Get16(data + 4) != kVersion ||
        Get16(data + 6) != kKindPlain)
        return 0;
    std::uint32_t body = Get32(data + 8);
    if (body > maxBody || body > QLX_NET_MAX_FRAME || body != len - kHeaderSize)
        return 0;
    return DecodeInner(data + kHeaderSize, body, msg, bounded);
}

void QLX_NetLink::SetReceiveLimits(std::uint32_t maxBody, bool bounded)
{
    m_MaxBody = maxBody < QLX_NET_MAX_FRAME ? maxBody : QLX_NET_MAX_FRAME;
    m_Bounded = bounded;
}

bool QLX_NetLink::GrowRecvBuffer(std::size_t size, std::size_t keep)
{
    if (m_RecvCap < size) {
        std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[size]);
        if (grown && keep)
            std::memcpy(grown.get(), m_RecvBuf.get(), keep);
        m_RecvBuf = std::move(grown);
        m_RecvCap = m_RecvBuf ? size : 0;
    }
    return m_RecvBuf != nullptr;
}

std::uint8_t *QLX_NetLink::SendBuffer(std::uint64_t size)
{
    // Grown without zero-filling: every byte is written before it is sent.
    if (m_SendCap < size || m_SendCap > kKeepBuffer + size) {
        m_SendBuf.reset(new (std::nothrow) std::uint8_t[size]);
        m_SendCap = m_SendBuf ? size : 0;
    }
    return m_SendBuf.get();
}

int QLX_NetLink::Send(const QLX_NetMessage *msg, std::uint32_t *err)
{
    const std::vector<std::uint8_t> &att = msg->GetAttachment();
    std::uint64_t payload = msg->GetData()->GetDataSize();
    std::uint64_t head = kInnerFixed + payload;
    std::uint64_t inner = head + att.size();
    if (inner > QLX_NET_MAX_FRAME) {
        QLX_GetReportFunction("QLX_NetLink", __LINE__)(5, "QLX_NetLink::Send: message too large - %s",
                                                       msg->GetCommandName());
        SetErr(err, PlatErrorFromErrno(EMSGSIZE));
        return 0;
    }
    // A file block is the bulk of the traffic: when the link is plain it is
    // sent from where it lies; sealed, it goes a piece at a time through a
    // buffer of one piece, so a stream holds no second copy of its block.
    const std::size_t first = m_Sealed ? std::min<std::size_t>(att.size(), kSealPiece) : 0;
    const bool whole = first == att.size();
    std::uint64_t size = kHeaderSize + head + (m_Sealed ? first + PLAT_GCM_TAG_LEN : 0);
    std::uint8_t *buf = SendBuffer(size);
    if (!buf || !EncodeHeadTo(msg, static_cast<std::uint32_t>(payload), buf + kHeaderSize)) {
        QLX_GetReportFunction("QLX_NetLink", __LINE__)(5, "QLX_NetLink::Send: cannot encode message - %s",
                                                       msg->GetCommandName());
        SetErr(err, CBL_ERR_NO_MEMORY);
        return 0;
    }
    // The frame's deadline, as for one received: a peer that takes the bytes
    // one at a time does not hold the sender for ever.
    std::uint64_t deadline =
        m_FrameDeadlineMs ? PlatMonotonicMs() + m_FrameDeadlineMs + LargeFrameAllowanceMs(inner) : 0;
    int e = 0;
    bool ok;
    if (m_Sealed) {
        MakeHeader(buf, kKindSealed, static_cast<std::uint32_t>(inner + PLAT_GCM_TAG_LEN));
        std::uint8_t nonce[PLAT_GCM_NONCE_LEN];
        MakeNonce(nonce, m_SendCounter);
        std::uint8_t *body = buf + kHeaderSize;
        if (!m_SealCtx.Begin(true, m_SendKey, nonce,
                             std::string_view(reinterpret_cast<const char *>(buf), kHeaderSize)) ||
            !m_SealCtx.Update(body, body, static_cast<std::size_t>(head)) ||
            !m_SealCtx.Update(att.data(), body + head, first) ||
            (whole && !m_SealCtx.SealEnd(body + head + first)))
            return Fail("cannot seal a frame", err, PlatErrorFromErrno(EPROTO));
        ++m_SendCounter;
        ok = m_Sock.SendAll(buf, whole ? size : size - PLAT_GCM_TAG_LEN, 60000, &e, deadline);
        // The rest of the attachment, a piece at a time; the tag ends the last.
        for (std::size_t off = first; ok && off < att.size();) {
            std::size_t n = std::min<std::size_t>(att.size() - off, kSealPiece);
            bool last = off + n == att.size();
            if (!m_SealCtx.Update(att.data() + off, buf, n) || (last && !m_SealCtx.SealEnd(buf + n)))
                return Fail("cannot seal a frame", err, PlatErrorFromErrno(EPROTO));
            ok = m_Sock.SendAll(buf, last ? n + PLAT_GCM_TAG_LEN : n, 60000, &e, deadline);
            off += n;
        }
        m_BytesSent += kHeaderSize + inner + PLAT_GCM_TAG_LEN;
    } else {
        MakeHeader(buf, kKindPlain, static_cast<std::uint32_t>(inner));
        ok = m_Sock.SendAll2(buf, size, att.data(), att.size(), 60000, &e, deadline);
        m_BytesSent += size + att.size();
    }
    if (!ok) {
        if (e == ETIME)
            return Fail("frame not sent in time", err, PlatErrorFromErrno(e));
        SetErr(err, PlatErrorFromErrno(e ? e : ECONNRESET));
        return 0;
    }
    ++m_FramesSent;
    return 1;
}

int QLX_NetLink::Receive(QLX_NetMessage *msg, std::uint32_t timeoutMs, std::uint32_t *err)
{
    std::uint8_t header[kHeaderSize];
    int e = 0;
    std::uint64_t deadline = 0;
    if (m_FrameDeadlineMs) {
        // A client's wait for a reply the peer is still working out has
        // only the time-out of each read.
        if (m_DeadlineFromFirstByte && m_Sock.WaitReadable(timeoutMs) == 0) {
            SetErr(err, PlatErrorFromErrno(ETIMEDOUT));
            return 0;
        }
        deadline = PlatMonotonicMs() + m_FrameDeadlineMs;
    }
    if (!m_Sock.RecvAllBy(header, kHeaderSize, timeoutMs, deadline, &e)) {
        if (e == ETIME)
            return Fail("frame not complete in time", err, PlatErrorFromErrno(e));
        SetErr(err, e ? PlatErrorFromErrno(e) : 0);
        return 0;
    }
    if (std::memcmp(header, kMagic, 4) != 0 || Get16(header + 4) != kVersion)
        return Fail("malformed frame header", err, PlatErrorFromErrno(EPROTO));
    std::uint16_t kind = Get16(header + 6);
    std::uint32_t body = Get32(header + 8);
    if (m_PendingSeal && kind == kKindSealed) {
        m_Sealed = true;
        m_PendingSeal = false;
    }
    if (kind != (m_Sealed ? kKindSealed : kKindPlain))
        return Fail(m_Sealed ? "unsealed frame on a sealed connection" : "unexpected frame kind", err,
                    PlatErrorFromErrno(EPROTO));
    std::uint32_t overhead = m_Sealed ? PLAT_GCM_TAG_LEN : 0;
    if (body < kInnerFixed + overhead || body > QLX_NET_MAX_FRAME + overhead)
        return Fail("frame length out of range", err, PlatErrorFromErrno(EPROTO));
    if (body > m_MaxBody + overhead) {
        QLX_GetReportFunction("QLX_NetLink", __LINE__)(5, "QLX_NetLink: frame of %u bytes over the limit of %u",
                                                       static_cast<unsigned>(body), static_cast<unsigned>(m_MaxBody));
        return Fail("frame too large", err, PlatErrorFromErrno(EMSGSIZE));
    }
    if (deadline)
        deadline += LargeFrameAllowanceMs(body);
    // The length passed its cap above; the buffer is grown without
    // zero-filling, since the socket fills every byte or the frame fails.
    // A large sealed frame brings only its head into it (see below).
    const bool parts = m_Sealed && body > kWholeFrame;
    std::size_t want = parts ? kInnerFixed : body;
    if (!GrowRecvBuffer(want, 0))
        return Fail("no memory for a frame", err, CBL_ERR_NO_MEMORY);
    auto take = [&](std::uint8_t *to, std::size_t n) -> int {
        if (m_Sock.RecvAllBy(to, n, timeoutMs, deadline, &e))
            return 1;
        if (e == ETIME)
            return Fail("frame not complete in time", err, PlatErrorFromErrno(e));
        SetErr(err, PlatErrorFromErrno(e ? e : ECONNRESET));
        return 0;
    };
    if (!take(m_RecvBuf.get(), want))
        return 0;
    int ok;
    if (m_Sealed) {
        std::uint8_t nonce[PLAT_GCM_NONCE_LEN];
        MakeNonce(nonce, m_RecvCounter);
        std::size_t len = body - PLAT_GCM_TAG_LEN;
        // The head (fixed fields and payload) is opened in place and the
        // attachment straight into the message, so a file block is not
        // copied once more. The payload length read ahead only lays out
        // the parts; the tag covers all of them.
        m_BytesReceived += kHeaderSize + body;
        std::uint8_t fixed[kInnerFixed];
        if (!PlatGcmPeek(m_RecvKey, nonce, m_RecvBuf.get(), kInnerFixed, fixed))
            return Fail("sealed frame does not open", err, PlatErrorFromErrno(EBADMSG));
        std::uint32_t payload = Get32(fixed + 72);
        std::size_t head = payload <= len - kInnerFixed ? kInnerFixed + payload : len;
        std::vector<std::uint8_t> &att = msg->GetAttachment();
        std::uint8_t tag[PLAT_GCM_TAG_LEN];
        const std::uint8_t *sealedAtt = m_RecvBuf.get() + head;
        if (parts) {
            // The rest of the head after the fixed fields, then the
            // attachment's cipher text where its plain text goes, then the tag.
            if (!GrowRecvBuffer(head, kInnerFixed))
                return Fail("no memory for a frame", err, CBL_ERR_NO_MEMORY);
            att.resize(len - head);
            sealedAtt = att.data();
            if (!take(m_RecvBuf.get() + kInnerFixed, head - kInnerFixed) || !take(att.data(), att.size()) ||
                !take(tag, sizeof(tag))) {
                att.clear();
                return 0;
            }
        } else {
            att.resize(len - head);
            std::memcpy(tag, m_RecvBuf.get() + len, sizeof(tag));
        }
        std::uint8_t *data = m_RecvBuf.get();
        if (!m_OpenCtx.Begin(false, m_RecvKey, nonce,
                             std::string_view(reinterpret_cast<const char *>(header), kHeaderSize)) ||
            !m_OpenCtx.Update(data, data, head) || !m_OpenCtx.Update(sealedAtt, att.data(), att.size()) ||
            !m_OpenCtx.OpenEnd(tag)) {
            // Nothing unauthenticated is left behind.
            std::fill(att.begin(), att.end(), 0);
            att.clear();
            return Fail("sealed frame does not open", err, PlatErrorFromErrno(EBADMSG));
        }
        ++m_RecvCounter;
        ok = DecodeHead(data, head, msg, m_Bounded);
        if (!ok)
            att.clear();
    } else {
        m_BytesReceived += kHeaderSize + body;
        ok = DecodeInner(m_RecvBuf.get(), body, msg, m_Bounded);
    }
    if (m_RecvCap > kKeepBuffer) {
        m_RecvBuf.reset();
        m_RecvCap = 0;
    }
    if (!ok)
        return Fail("malformed frame or message over the decoding limits", err, PlatErrorFromErrno(EBADMSG));
    ++m_FramesReceived;
    return 1;
}
