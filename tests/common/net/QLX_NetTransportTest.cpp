// The transport's file operations against a real server base on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "NetTestRelay.h"
#include "NetTestServer.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/files/QLX_Directory.h"
#include "common/net/QLX_NetFileOps.h"
#include "common/net/QLX_NetMeta.h"
#include "common/net/QLX_NetServerAgent.h"
#include "common/net/QLX_NetTransport.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatDir.h"
#include "platform/PlatErrors.h"
#include "platform/PlatMeta.h"

namespace fs = std::filesystem;

namespace {

std::string Sha(const fs::path &p)
{
    std::string hex;
    std::uint32_t e = 0;
    return PlatSha256File(p.c_str(), hex, &e) ? hex : "ERR";
}

void WriteFile(const fs::path &p, std::size_t size, unsigned seed, bool compressible = false)
{
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = compressible ? static_cast<char>("abcd"[(i / 7) % 4]) : static_cast<char>(rng());
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Root = fs::temp_directory_path() / ("cbl_xfer_" + std::to_string(std::random_device{}()));
        fs::create_directories(m_Root / "local");
        fs::create_directories(m_Root / "remote");
        ASSERT_EQ(1u, m_Server.IsValid());
        ASSERT_EQ(1, m_Client.Connect("127.0.0.1", m_Server.GetPort(), 2000, nullptr));
        std::uint32_t flag = 0, r1 = 0;
        char r2[256];
        ASSERT_EQ(1, m_Client.Login("h", "admin", "s3cret-pass", &flag, &r1, r2));
        ASSERT_EQ(1u, flag);
        t = m_Client.GetNetTransport();
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_Root, ec);
    }
    fs::path L(const std::string &n) { return m_Root / "local" / n; }
    fs::path R(const std::string &n) { return m_Root / "remote" / n; }

    NetTestServer m_Server;
    QLX_CobalithInterface m_Client;
    QLX_NetTransport *t = nullptr;
    fs::path m_Root;
};

} // namespace

TEST_F(TransportTest, UploadAndDownloadKeepEveryByteWithEachFlagCombination)
{
    const std::uint32_t flagSets[] = {0,
                                      QLX_XFER_CRC,
                                      QLX_XFER_SIG,
                                      QLX_XFER_ZIP,
                                      QLX_XFER_CRC | QLX_XFER_ZIP,
                                      QLX_XFER_SIG | QLX_XFER_ZIP | QLX_XFER_CRYPT,
                                      QLX_XFER_CRYPT | 0x1};
    const std::size_t sizes[] = {0, 1, QLX_NET_BLOCK_SIZE, 3 * QLX_NET_BLOCK_SIZE + 17};
    unsigned seed = 1;
    for (std::uint32_t flags : flagSets) {
        for (std::size_t size : sizes) {
            std::string tag = std::to_string(flags) + "_" + std::to_string(size);
            WriteFile(L("up" + tag), size, seed, seed % 2 == 0);
            ++seed;
            fs::permissions(L("up" + tag), fs::perms(0640));
            std::uint32_t code = 99;
            ASSERT_EQ(1, t->UploadFile(L("up" + tag).c_str(), R("f" + tag).c_str(), flags, &code)) << tag << " " << code;
            EXPECT_EQ(Sha(L("up" + tag)), Sha(R("f" + tag))) << tag;
            EXPECT_EQ(fs::last_write_time(L("up" + tag)), fs::last_write_time(R("f" + tag))) << tag;
            if (flags & 0x1) {
                EXPECT_EQ(fs::perms(0640), fs::status(R("f" + tag)).permissions() & fs::perms::all) << tag;
            }
            ASSERT_EQ(1, t->DownloadFile(R("f" + tag).c_str(), L("down" + tag).c_str(), flags, &code)) << tag << " " << code;
            EXPECT_EQ(Sha(L("up" + tag)), Sha(L("down" + tag))) << tag;
            EXPECT_EQ(fs::last_write_time(R("f" + tag)), fs::last_write_time(L("down" + tag))) << tag;
            char sig[256];
            ASSERT_EQ(1, t->CalcFileSignature(R("f" + tag).c_str(), 0, &code, sig, sizeof(sig)));
            EXPECT_EQ(Sha(L("up" + tag)), sig);
        }
    }
    // Nothing but the final files is left: no temporary names.
    for (auto &e : fs::directory_iterator(m_Root / "remote"))
        EXPECT_FALSE(PlatIsTempName(e.path().filename().c_str())) << e.path();
}

TEST_F(TransportTest, LargeFileRoundTrip)
{
    WriteFile(L("big"), 100u * 1024u * 1024u + 5, 42);
    std::uint32_t code = 0;
    ASSERT_EQ(1, t->UploadFile(L("big").c_str(), R("big").c_str(), QLX_XFER_SIG | QLX_XFER_ZIP, &code)) << code;
    ASSERT_EQ(1, t->DownloadFile(R("big").c_str(), L("big2").c_str(), QLX_XFER_CRC, &code)) << code;
    std::string want = Sha(L("big"));
    EXPECT_EQ(want, Sha(R("big")));
    EXPECT_EQ(want, Sha(L("big2")));
    char stats[256];
    EXPECT_EQ(1, t->BuildStatisticsString(stats, sizeof(stats)));
    EXPECT_NE(nullptr, std::strstr(stats, "Files Up 1"));
}

TEST_F(TransportTest, RefusedNamesChangeNothingOnDisk)
{
    WriteFile(L("src"), 1000, 3);
    WriteFile(R("keep"), 10, 4);
    std::string before = Sha(R("keep"));
    const std::string remote = (m_Root / "remote").string();
    const std::string refused[] = {remote + "/..", remote + "/a/b", remote + "/.", remote + "/../escape",
                                   "relative/path", "", remote + "/missing/dir/file"};
    for (const std::string &p : refused) {
        std::uint32_t code = 0;
        EXPECT_EQ(0, t->UploadFile(L("src").c_str(), p.c_str(), 0, &code)) << p;
        EXPECT_NE(0u, code) << p;
        EXPECT_EQ(0, t->DeleteFile(p.c_str(), &code)) << p;
        EXPECT_EQ(0, t->DeleteDirectory(p.c_str(), &code)) << p;
        EXPECT_EQ(0, t->DownloadFile(p.c_str(), L("x").c_str(), 0, &code)) << p;
    }
    std::uint32_t code = 0;
    // A path too long to hold is refused, never shortened to another name.
    std::string longPath = remote + "/" + std::string(4200 - remote.size(), 'k');
    EXPECT_EQ(0, t->UploadFile(L("src").c_str(), longPath.c_str(), 0, &code));
    EXPECT_EQ(CBL_ERR_FILE_PATH_TOO_LONG, code);
    EXPECT_EQ(0, t->DownloadFile(R("keep").c_str(), (m_Root / "local" / "..").c_str(), 0, &code));
    EXPECT_EQ(0, t->DownloadFile(R("keep").c_str(), (m_Root / "local" / "no" / "x").c_str(), 0, &code));
    EXPECT_EQ(before, Sha(R("keep")));
    EXPECT_FALSE(fs::exists(m_Root / "escape"));
    EXPECT_FALSE(fs::exists(L("x")));
    std::size_t n = 0;
    for (auto &e : fs::directory_iterator(m_Root / "remote"))
        n += e.path().filename() == "keep" ? 0 : 1;
    EXPECT_EQ(0u, n);
}

TEST_F(TransportTest, DirectoryOperations)
{
    std::uint32_t code = 0;
    const std::string d = R("a/b/c").string();
    EXPECT_EQ(1, t->IsDirectoryExists(d.c_str(), &code));
    EXPECT_EQ(QLX_NET_DIR_MISSING, code);
    EXPECT_EQ(1, t->CreateDirectory(d.c_str(), &code));
    EXPECT_EQ(QLX_NET_OK, code);
    EXPECT_EQ(1, t->CreateDirectory(d.c_str(), &code));
    EXPECT_EQ(QLX_NET_DIR_EXISTS, code);
    EXPECT_EQ(1, t->IsDirectoryExists(d.c_str(), &code));
    EXPECT_EQ(QLX_NET_OK, code);

    // Listing: names only, sorted, kinds and sizes; a link is not followed.
    WriteFile(R("a/b/f2.txt"), 5, 1);
    WriteFile(R("a/b/f1.dat"), 7, 1);
    fs::create_directories(L("outside"));
    WriteFile(L("outside/precious"), 3, 1);
    fs::create_directory_symlink(L("outside"), R("a/b/link"));
    QLX_ConfigObj *list = nullptr;
    ASSERT_EQ(1, t->ParseDirectoryObj(R("a/b").c_str(), "*", 0, &code, &list));
    ASSERT_NE(nullptr, list);
    std::vector<std::string> names;
    for (QLX_Field *f = list->GetFieldList()->GetHead(); f; f = f->GetNext()) {
        char n[256];
        static_cast<QLX_ConfigObj *>(f)->GetField("N", n, sizeof(n));
        names.push_back(n);
    }
    EXPECT_EQ((std::vector<std::string>{"c", "f1.dat", "f2.txt", "link"}), names);  // the directory first
    QLX_ConfigObj *f1 = nullptr;
    list->GetFieldByIndex(1, reinterpret_cast<QLX_Field **>(&f1));
    std::uint64_t size = 0;
    std::uint32_t kind = 9;
    f1->GetField("S", &size);
    f1->GetField("K", &kind);
    EXPECT_EQ(7u, size);
    EXPECT_EQ(0u, kind);
    delete list;
    ASSERT_EQ(1, t->ParseDirectoryObj(R("a/b").c_str(), "*.txt", 0, &code, &list));
    EXPECT_EQ(2u, list->GetFieldCount());  // the directory "c" and f2.txt
    delete list;
    EXPECT_EQ(0, t->ParseDirectoryObj(R("nothere").c_str(), "*", 0, &code, &list));
    // The same listing as the engines read it, next to a local parse.
    QLX_Directory remote, local;
    ASSERT_EQ(1, t->ParseDirectory(R("a/b").c_str(), "*", 0, &code, &remote));
    ASSERT_EQ(1, local.Parse(R("a/b").c_str(), "*", 0, 0, &code));
    EXPECT_EQ(1, remote.IsDirExists("c"));
    EXPECT_EQ(local.GetFileList()->Count, remote.GetFileList()->Count);
    for (const tagQLX_DIR_ITEM *l = local.GetFileList()->Head, *r = remote.GetFileList()->Head; l && r;
         l = l->Next, r = r->Next) {
        EXPECT_STREQ(l->Name, r->Name);
        EXPECT_EQ(l->Attributes, r->Attributes) << l->Name;
        EXPECT_EQ(l->Size, r->Size) << l->Name;
        EXPECT_EQ(l->MtimeNs, r->MtimeNs) << l->Name;
        EXPECT_EQ(0, std::memcmp(&l->FileDate.Modification, &r->FileDate.Modification,
                                 sizeof(l->FileDate.Modification)))
            << l->Name;
    }

    // Delete: files one by one, trees recursively without following links.
    EXPECT_EQ(1, t->DeleteFile(R("a/b/f1.dat").c_str(), &code));
    EXPECT_FALSE(fs::exists(R("a/b/f1.dat")));
    EXPECT_EQ(0, t->DeleteFile(R("a/b/f1.dat").c_str(), &code));
    EXPECT_EQ(0, t->DeleteFile(R("a/b/c").c_str(), &code));
    EXPECT_TRUE(fs::exists(R("a/b/c")));
    EXPECT_EQ(1, t->DeleteDirectory(R("a").c_str(), &code));
    EXPECT_FALSE(fs::exists(R("a")));
    EXPECT_TRUE(fs::exists(L("outside/precious")));
    EXPECT_EQ(0, t->DeleteDirectory(R("a").c_str(), &code));
}

TEST_F(TransportTest, FileOperationsNeedTheTransfersOption)
{
    m_Server.m_Transfers = false;
    WriteFile(L("src"), 100, 5);
    WriteFile(R("there"), 100, 6);
    std::uint32_t code = 0;
    char sig[256];
    QLX_ConfigObj *list = nullptr;
    EXPECT_EQ(0, t->UploadFile(L("src").c_str(), R("dst").c_str(), 0, &code));
    EXPECT_EQ(QLX_NET_DENIED, code);
    EXPECT_EQ(0, t->DownloadFile(R("there").c_str(), L("dst").c_str(), 0, &code));
    EXPECT_EQ(QLX_NET_DENIED, code);
    EXPECT_EQ(0, t->CreateDirectory(R("d").c_str(), &code));
    EXPECT_EQ(0, t->DeleteFile(R("there").c_str(), &code));
    EXPECT_EQ(0, t->DeleteDirectory((m_Root / "remote").c_str(), &code));
    EXPECT_EQ(0, t->IsDirectoryExists((m_Root / "remote").c_str(), &code));
    EXPECT_EQ(0, t->CalcFileSignature(R("there").c_str(), 0, &code, sig, sizeof(sig)));
    EXPECT_EQ(0, t->ParseDirectoryObj((m_Root / "remote").c_str(), "*", 0, &code, &list));
    EXPECT_EQ(QLX_NET_DENIED, code);
    EXPECT_FALSE(fs::exists(R("dst")));
    EXPECT_FALSE(fs::exists(L("dst")));
    EXPECT_FALSE(fs::exists(R("d")));
    EXPECT_TRUE(fs::exists(R("there")));
    // Echo needs only the login.
    QLX_ConfigObj in("Echo"), out("Echo");
    in.AddField("a", "b");
    EXPECT_EQ(1, t->ServerEcho(&in, &out, &code));
    EXPECT_EQ(1, in.Compare(&out));
}

TEST_F(TransportTest, DamagedBlocksAreSentAgainUpToTheRetryCount)
{
    WriteFile(L("src"), 3 * QLX_NET_BLOCK_SIZE + 100, 9);
    // A file of one block travels in the open request itself.
    WriteFile(L("small"), 5000, 11);
    WriteFile(R("old"), 10, 10);
    std::string want = Sha(L("src")), wantSmall = Sha(L("small")), old = Sha(R("old"));
    struct {
        const char *what;
        bool upload, small;
        std::uint32_t flags, faults, retries;
        int ok;
    } rows[] = {
        {"upload, crc, one retry", true, false, QLX_XFER_CRC, 1, 1, 1},
        {"upload, sig+zip, two faults, two retries", true, false, QLX_XFER_SIG | QLX_XFER_ZIP, 2, 2, 1},
        {"upload, crc, no retry", true, false, QLX_XFER_CRC, 1, 0, 0},
        {"one-block upload, crc, one retry", true, true, QLX_XFER_CRC, 1, 1, 1},
        {"one-block upload, sig+zip, two faults, two retries", true, true, QLX_XFER_SIG | QLX_XFER_ZIP, 2, 2, 1},
        {"one-block upload, sig, no retry", true, true, QLX_XFER_SIG, 1, 0, 0},
        {"download, crc, one retry", false, false, QLX_XFER_CRC, 1, 1, 1},
        {"download, sig, no retry", false, false, QLX_XFER_SIG, 1, 0, 0},
    };
    for (auto &r : rows) {
        t->SetBlockRetryCount(r.retries);
        std::uint32_t before = t->GetBlocksRetried(), code = 0;
        QLX_NetFileOps::SetBlockFault(r.faults);
        int ok = r.upload ? t->UploadFile(L(r.small ? "small" : "src").c_str(), R("old").c_str(), r.flags, &code)
                          : t->DownloadFile(R("srcCopy").c_str(), L("down").c_str(), r.flags, &code);
        QLX_NetFileOps::SetBlockFault(0);
        EXPECT_EQ(r.ok, ok) << r.what << " " << code;
        if (r.upload) {
            EXPECT_EQ(r.ok ? (r.small ? wantSmall : want) : old, Sha(R("old"))) << r.what;
            if (r.ok)  // the next rows start from the old content again
                WriteFile(R("old"), 10, 10);
            // Downloads read this copy.
            ASSERT_EQ(1, t->UploadFile(L("src").c_str(), R("srcCopy").c_str(), 0, &code));
        } else {
            EXPECT_EQ(r.ok ? want : "ERR", Sha(L("down"))) << r.what;
            std::error_code ec;
            fs::remove(L("down"), ec);
        }
        EXPECT_EQ(r.ok ? r.faults : 0u, t->GetBlocksRetried() - before) << r.what;
    }
    for (const char *dir : {"local", "remote"})
        for (auto &e : fs::directory_iterator(m_Root / dir))
            EXPECT_FALSE(PlatIsTempName(e.path().filename().c_str())) << e.path();
}

TEST_F(TransportTest, SignaturesAndDownloadsReadRegularFilesOnly)
{
    fs::create_directories(R("dir"));
    const std::string dir = R("dir");
    const char *paths[] = {"/dev/zero", "/dev/urandom", dir.c_str()};
    for (const char *p : paths) {
        std::uint32_t code = 0;
        char sig[80] = "";
        EXPECT_EQ(0, t->CalcFileSignature(p, 0, &code, sig, sizeof(sig))) << p;
        EXPECT_NE(0u, code) << p;
        EXPECT_EQ(0, t->DownloadFile(p, L("copy").c_str(), 0, &code)) << p;
        EXPECT_FALSE(fs::exists(L("copy"))) << p;
    }
    // The connection is still served at once afterwards.
    std::uint32_t code = 0;
    EXPECT_EQ(1, t->IsDirectoryExists(R("dir").c_str(), &code));
    EXPECT_EQ(QLX_NET_OK, code);
}

TEST_F(TransportTest, SignatureNeverHashesTheFileBehindASwappedLink)
{
    // A link swapped in between a check and the open must not give away
    // the hash of the file it points to.
    WriteFile(R("secret"), 4096, 7);
    WriteFile(R("plain"), 4096, 8);
    const std::string secretSig = Sha(R("secret"));
    fs::create_symlink(R("secret"), R("link"));
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // "name" is the plain file and the link by turns, replaced atomically.
        std::error_code ec;
        while (!stop) {
            fs::copy_file(R("plain"), R("name.f"), fs::copy_options::overwrite_existing, ec);
            fs::rename(R("name.f"), R("name"));
            fs::create_symlink(R("secret"), R("name.l"));
            fs::rename(R("name.l"), R("name"));
        }
    });
    int leaked = 0;
    for (int i = 0; i < 400 && !leaked; ++i) {
        std::uint32_t code = 0;
        char sig[80] = "";
        if (t->CalcFileSignature(R("name").c_str(), 0, &code, sig, sizeof(sig)) && secretSig == sig)
            ++leaked;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(0, leaked);
    std::uint32_t code = 0;
    char sig[80] = "";
    EXPECT_EQ(0, t->CalcFileSignature(R("link").c_str(), 0, &code, sig, sizeof(sig)));
}

TEST_F(TransportTest, DeletingALinkGivenWithATrailingSlashKeepsItsTarget)
{
    fs::create_directories(R("target/sub"));
    WriteFile(R("target/keep.dat"), 100, 1);
    WriteFile(R("target/sub/keep2.dat"), 100, 2);
    for (const char *suffix : {"/", "//"}) {
        fs::create_directory_symlink(R("target"), R("link"));
        std::uint32_t code = 0;
        t->DeleteDirectory((R("link").string() + suffix).c_str(), &code);
        EXPECT_TRUE(fs::exists(R("target/keep.dat"))) << suffix;
        EXPECT_TRUE(fs::exists(R("target/sub/keep2.dat"))) << suffix;
        t->DeleteFile((R("link").string() + suffix).c_str(), &code);
        EXPECT_TRUE(fs::exists(R("target/keep.dat"))) << suffix;
        std::error_code ec;
        fs::remove(R("link"), ec);
    }
}

// Queued uploads: many small files in flight (more than the window), a
// larger file between them, a file the server refuses (a directory in its
// place), one that cannot be read here, and damaged blocks sent again or
// given up. Each queued file gives exactly one result; those that succeed
// are whole on the server, the refused leave nothing behind, and the
// connection stays in step for the next request.
TEST_F(TransportTest, QueuedUploadsGiveOneResultEachAndLeaveNothingHalfWritten)
{
    t->SetUploadWindow(8);
    fs::create_directories(R("taken"));
    struct Row {
        std::string name;
        std::size_t size;
        bool damaged;  // one block damaged when it is first sent
        bool ok;
    };
    std::vector<Row> rows;
    for (int i = 0; i < 36; ++i)
        rows.push_back({"f" + std::to_string(i), static_cast<std::size_t>(100 + 997 * i), false, true});
    rows[5] = {"taken", 300, false, false};                         // refused by the server
    rows[9] = {"missing", 0, false, false};                         // no local file
    rows[12] = {"large", 2 * QLX_NET_BLOCK_SIZE + 5, false, true};  // goes as UploadFile does
    rows[17] = {"retried", 4000, true, true};                       // sent again, one retry allowed
    rows[33] = {"damaged", 4000, true, false};                      // no retry allowed
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name != "missing")
            WriteFile(L(rows[i].name), rows[i].size, static_cast<unsigned>(i));
    std::uint32_t retriedBefore = t->GetBlocksRetried();
    std::vector<int> seen(rows.size(), 0);
    QLX_NetUploadResult r;
    auto take = [&](bool wait) {
        while (t->TakeUploadResult(&r, wait)) {
            ASSERT_LT(r.Cookie, rows.size());
            ++seen[r.Cookie];
            EXPECT_EQ(rows[r.Cookie].ok ? 1 : 0, r.Ok) << rows[r.Cookie].name << " " << r.Code;
            if (!r.Ok) {
                EXPECT_NE(0u, r.Code) << rows[r.Cookie].name;
            }
        }
    };
    // The rows after 30 go with no retry allowed.
    t->SetBlockRetryCount(1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == 30) {
            take(true);
            t->SetBlockRetryCount(0);
        }
        QLX_NetFileOps::SetBlockFault(rows[i].damaged ? 1 : 0);
        t->QueueUpload(L(rows[i].name).c_str(), R(rows[i].name).c_str(), QLX_XFER_CRC, i);
        QLX_NetFileOps::SetBlockFault(0);
    }
    take(true);
    EXPECT_EQ(0u, t->GetQueuedUploads());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(1, seen[i]) << rows[i].name;
        if (rows[i].ok) {
            EXPECT_EQ(Sha(L(rows[i].name)), Sha(R(rows[i].name))) << rows[i].name;
        }
    }
    EXPECT_TRUE(fs::is_directory(R("taken")));
    EXPECT_FALSE(fs::exists(R("missing")));
    EXPECT_FALSE(fs::exists(R("damaged")));
    EXPECT_EQ(1u, t->GetBlocksRetried() - retriedBefore);
    // The next request gets its own reply: the refusals' replies (and the
    // "Abort" of the damaged one) were all read.
    std::uint32_t code = 0;
    EXPECT_EQ(1, t->IsDirectoryExists(R("taken").c_str(), &code));
    EXPECT_EQ(QLX_NET_OK, code);
    for (auto &e : fs::directory_iterator(m_Root / "remote"))
        EXPECT_FALSE(PlatIsTempName(e.path().filename().c_str())) << e.path();

    // Another request first reads what is outstanding; the results wait.
    for (int i = 0; i < 4; ++i)
        t->QueueUpload(L("f1").c_str(), R("again" + std::to_string(i)).c_str(), 0, 100 + i);
    EXPECT_EQ(1, t->CreateDirectory(R("made").c_str(), &code));
    EXPECT_EQ(4u, t->GetQueuedUploads());
    int ready = 0;
    while (t->TakeUploadResult(&r, false))
        ready += r.Ok;
    EXPECT_EQ(4, ready);
    EXPECT_EQ(Sha(L("f1")), Sha(R("again3")));
}

// A result tells the size and time each file was read with, which its copy
// on the server was given: a two-way record notes those, and a file changed
// before the result is taken must not be noted as it became.
TEST_F(TransportTest, UploadResultsGiveTheFileAsItWasSent)
{
    const std::int64_t sentTime = 1600000000123456789LL;
    const std::size_t sizes[] = {3000, 2 * QLX_NET_BLOCK_SIZE + 7};  // whole in "Open"; in blocks
    for (std::size_t i = 0; i < 2; ++i) {
        fs::path local = L("sent" + std::to_string(i));
        WriteFile(local, sizes[i], static_cast<unsigned>(i));
        ASSERT_TRUE(PlatSetTimes(local.c_str(), sentTime, sentTime, nullptr));
        t->QueueUpload(local.c_str(), R("sent" + std::to_string(i)).c_str(), 0, i);
        WriteFile(local, sizes[i] + 10, 99);
        ASSERT_TRUE(PlatSetTimes(local.c_str(), sentTime + 5000000000LL, sentTime + 5000000000LL, nullptr));
    }
    QLX_NetUploadResult r;
    int taken = 0;
    while (t->TakeUploadResult(&r, true)) {
        ++taken;
        ASSERT_LT(r.Cookie, 2u);
        ASSERT_EQ(1, r.Ok);
        EXPECT_EQ(sizes[r.Cookie], r.Size);
        EXPECT_EQ(sentTime, r.MtimeNs);
        PlatStat far;
        ASSERT_TRUE(PlatLstat(R("sent" + std::to_string(r.Cookie)).c_str(), &far, nullptr));
        EXPECT_EQ(far.Size, r.Size);
        EXPECT_EQ(far.MtimeNs, r.MtimeNs);
    }
    EXPECT_EQ(2, taken);
}

// A link damaged while uploads are in flight: the server closes it, every
// queued upload still gives one result, a result that says the file landed
// is true, no temporary file stays on the server, and the same uploads
// complete over a new connection.
TEST_F(TransportTest, LinkLostWithUploadsInFlightFailsTheRestAndARetryCompletes)
{
    NetTestRelay relay(m_Server.GetPort());
    QLX_CobalithInterface client;
    ASSERT_EQ(1, client.Connect("127.0.0.1", relay.GetPort(), 2000, nullptr));
    std::uint32_t flag = 0, r1 = 0;
    char r2[256];
    ASSERT_EQ(1, client.Login("h", "admin", "s3cret-pass", &flag, &r1, r2));
    QLX_NetTransport *cut = client.GetNetTransport();
    cut->SetReplyTimeout(20000);
    const int kFiles = 40;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(L("g" + std::to_string(i)), 20000 + i, static_cast<unsigned>(i));
    for (int i = 0; i < kFiles; ++i) {
        if (i == kFiles / 2)
            relay.SetAction(NetTestRelay::FlipNextClientFrame);  // a frame the server cannot open
        cut->QueueUpload(L("g" + std::to_string(i)).c_str(), R("g" + std::to_string(i)).c_str(), QLX_XFER_CRC,
                         static_cast<std::uint64_t>(i));
    }
    int results = 0, failed = 0;
    QLX_NetUploadResult r;
    while (cut->TakeUploadResult(&r, true)) {
        ++results;
        std::string name = "g" + std::to_string(r.Cookie);
        if (r.Ok)
            EXPECT_EQ(Sha(L(name)), Sha(R(name))) << name;
        else
            ++failed;
    }
    EXPECT_EQ(kFiles, results);
    EXPECT_GT(failed, 0);
    EXPECT_EQ(0, cut->Connected());
    // The server drops the upload it held when the link ends.
    auto leftovers = [&] {
        int n = 0;
        for (auto &e : fs::directory_iterator(m_Root / "remote"))
            n += PlatIsTempName(e.path().filename().c_str()) ? 1 : 0;
        return n;
    };
    for (int i = 0; i < 200 && leftovers(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(0, leftovers());
    // Queued on a broken link: a result at once, nothing sent.
    cut->QueueUpload(L("g0").c_str(), R("late").c_str(), 0, 7);
    ASSERT_EQ(1, cut->TakeUploadResult(&r, false));
    EXPECT_EQ(0, r.Ok);
    EXPECT_FALSE(fs::exists(R("late")));

    for (int i = 0; i < kFiles; ++i)
        t->QueueUpload(L("g" + std::to_string(i)).c_str(), R("g" + std::to_string(i)).c_str(), QLX_XFER_CRC,
                       static_cast<std::uint64_t>(i));
    int ok = 0;
    while (t->TakeUploadResult(&r, true))
        ok += r.Ok;
    EXPECT_EQ(kFiles, ok);
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(Sha(L("g" + std::to_string(i))), Sha(R("g" + std::to_string(i)))) << i;
}

// What stands in the way of an upload gives the same code whether the file
// fits one block (checked by the create and the rename) or not (checked
// before any block is sent), and leaves nothing behind.
TEST_F(TransportTest, UploadRefusalsGiveTheSameCodeForSmallAndLargeFiles)
{
    WriteFile(L("small"), 3000, 1);
    WriteFile(L("large"), QLX_NET_BLOCK_SIZE + 10, 2);
    fs::create_directories(R("dir"));
    WriteFile(R("plain"), 10, 3);
    struct {
        std::string remote;
        int err;
    } const rows[] = {
        {R("missing/file").string(), ENOENT},
        {R("plain/file").string(), ENOTDIR},
        {R("dir").string(), EISDIR},
    };
    for (const auto &r : rows) {
        for (const char *local : {"small", "large"}) {
            std::uint32_t code = 0;
            EXPECT_EQ(0, t->UploadFile(L(local).c_str(), r.remote.c_str(), 0, &code)) << r.remote << " " << local;
            EXPECT_EQ(PlatErrorFromErrno(r.err), code) << r.remote << " " << local;
            t->QueueUpload(L(local).c_str(), r.remote.c_str(), 0, 0);
            QLX_NetUploadResult res;
            ASSERT_EQ(1, t->TakeUploadResult(&res, true));
            EXPECT_EQ(0, res.Ok);
            EXPECT_EQ(PlatErrorFromErrno(r.err), res.Code) << r.remote << " " << local << " queued";
        }
    }
    EXPECT_TRUE(fs::is_directory(R("dir")));
    EXPECT_TRUE(fs::is_empty(R("dir")));
    EXPECT_FALSE(fs::exists(R("missing")));
    for (auto &e : fs::directory_iterator(m_Root / "remote"))
        EXPECT_FALSE(PlatIsTempName(e.path().filename().c_str())) << e.path();
}

// A download does not wait for the server's answer to its "Close": downloads
// one after another, mixed with other requests and queued uploads, stay in
// step and bring every byte.
TEST_F(TransportTest, DownloadsBackToBackStayInStepWithOtherRequests)
{
    for (int i = 0; i < 12; ++i)
        WriteFile(R("d" + std::to_string(i)), i == 5 ? 2 * QLX_NET_BLOCK_SIZE + 3 : 500 + 100 * i, 40 + i);
    WriteFile(L("up"), 700, 99);
    std::uint32_t code = 0;
    for (int i = 0; i < 12; ++i) {
        std::string n = "d" + std::to_string(i);
        ASSERT_EQ(1, t->DownloadFile(R(n).c_str(), L(n).c_str(), QLX_XFER_CRC, &code)) << n << " " << code;
        if (i % 3 == 1) {
            EXPECT_EQ(1, t->IsDirectoryExists((m_Root / "remote").c_str(), &code));
            EXPECT_EQ(QLX_NET_OK, code);
        }
        if (i % 4 == 2) {
            t->QueueUpload(L("up").c_str(), R("up" + std::to_string(i)).c_str(), 0, i);
            EXPECT_EQ(1u, t->GetQueuedUploads());
            QLX_NetUploadResult r;
            ASSERT_EQ(1, t->TakeUploadResult(&r, true));
            EXPECT_EQ(1, r.Ok);
        }
    }
    EXPECT_EQ(0u, t->GetQueuedUploads());
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Sha(R("d" + std::to_string(i))), Sha(L("d" + std::to_string(i)))) << i;
    EXPECT_EQ(Sha(L("up")), Sha(R("up10")));
    // A refused download after all that still gets its own refusal.
    EXPECT_EQ(0, t->DownloadFile(R("none").c_str(), L("none").c_str(), 0, &code));
    EXPECT_EQ(PlatErrorFromErrno(ENOENT), code);
}

namespace {

std::string Stat(const fs::path &p, const char *format)
{
    std::string cmd = std::string("stat -c '") + format + "' '" + p.string() + "' 2>&1";
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    char buf[512];
    while (f && std::fgets(buf, sizeof(buf), f))
        out += buf;
    if (f)
        pclose(f);
    return out;
}

} // namespace

// Links go as links both ways, with their own times; a directory in the
// way is refused and left alone; the target is stored as text, never
// resolved (one that leaves the tree stays as it is).
TEST_F(TransportTest, LinksTravelAsLinksWithTheirTimes)
{
    WriteFile(L("file"), 10, 1);
    fs::create_symlink("file", L("rel"));
    fs::create_symlink("/etc/hostname", L("abs"));
    ASSERT_EQ(0, std::system(("touch -h -d '2020-01-02 03:04:05.25' '" + L("rel").string() + "' '" +
                              L("abs").string() + "'").c_str()));
    std::uint32_t code = 0;
    for (const char *name : {"rel", "abs"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(1, t->UploadLink(L(name).c_str(), R(name).c_str(), 0x4005, &code)) << code;
        EXPECT_EQ(fs::read_symlink(L(name)), fs::read_symlink(R(name)));
        EXPECT_EQ(Stat(L(name), "%.9Y"), Stat(R(name), "%.9Y"));
        // Replaced in place the second time.
        ASSERT_EQ(1, t->UploadLink(L(name).c_str(), R(name).c_str(), 0x4005, &code)) << code;
        ASSERT_EQ(1, t->DownloadLink(R(name).c_str(), L(std::string(name) + ".back").c_str(), 0x4005, &code));
        EXPECT_EQ(fs::read_symlink(L(name)), fs::read_symlink(L(std::string(name) + ".back")));
        EXPECT_EQ(Stat(L(name), "%.9Y"), Stat(L(std::string(name) + ".back"), "%.9Y"));
    }
    fs::create_directories(R("dir/inside"));
    EXPECT_EQ(0, t->UploadLink(L("rel").c_str(), R("dir").c_str(), 0x4005, &code));
    EXPECT_EQ(PlatErrorFromErrno(EISDIR), code);
    EXPECT_TRUE(fs::is_directory(R("dir/inside")));
    // A download of a link as a file is refused (never followed); a link
    // asked for where a file is, likewise.
    EXPECT_EQ(0, t->DownloadFile(R("rel").c_str(), L("copy").c_str(), 0x4005, &code));
    EXPECT_EQ(PlatErrorFromErrno(ELOOP), code);
    WriteFile(R("plain"), 5, 2);
    EXPECT_EQ(0, t->DownloadLink(R("plain").c_str(), L("copy").c_str(), 0x4005, &code));
    EXPECT_FALSE(fs::exists(fs::symlink_status(L("copy"))));
    for (auto &e : fs::directory_iterator(m_Root / "remote"))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".cbltmp~")) << e.path();
}

// Owner, ACLs and extended attributes ride along with a file both ways,
// set on the file before it takes its name; set-id bits and the
// capability attribute never land; metadata alone is set on an existing
// item and read back.
TEST_F(TransportTest, MetadataRidesAlongAndSetIdNeverLands)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "owners other than the runner's need root";
    WriteFile(L("f"), 100, 3);
    std::string setup = "cd '" + (m_Root / "local").string() +
                        "' && chown 1234:5678 f && chmod 4750 f && setfacl -m u:65534:r-- f"
                        " && setfattr -n user.color -v blue f && setfattr -n security.capability -v 0sAQAAAgAgAAAAAAAAAAAAAAAAAAA= f";
    ASSERT_EQ(0, std::system(setup.c_str()));
    const std::uint32_t flags = 0x4000 | 0x1 | 0x2 | 0x4 | 0x8 | 0x20;
    std::uint32_t code = 0;
    ASSERT_EQ(1, t->UploadFile(L("f").c_str(), R("f").c_str(), flags, &code)) << code;
    ASSERT_EQ(1, t->DownloadFile(R("f").c_str(), L("g").c_str(), flags, &code)) << code;
    for (const fs::path &p : {R("f"), L("g")}) {
        SCOPED_TRACE(p.string());
        EXPECT_EQ("750 1234:5678\n", Stat(p, "%a %u:%g"));
        EXPECT_NE(std::string::npos, Stat(p, "%n").size());
        PlatMeta m;
        ASSERT_TRUE(PlatReadMeta(p.c_str(), PLAT_META_ACL | PLAT_META_XATTR, &m, &code));
        EXPECT_NE(std::string::npos, m.Acl.find("user:65534:r--")) << m.Acl;
        ASSERT_EQ(1u, m.Xattrs.size());
        EXPECT_EQ("user.color", m.Xattrs[0].first);
    }
    EXPECT_EQ(0u, t->GetPeerMissing());
    // Metadata alone, then read back.
    PlatMeta m;
    m.Bits = PLAT_META_OWNER | PLAT_META_MODE | PLAT_META_XATTR;
    m.Uid = 4321;
    m.Gid = 4321;
    m.Mode = 06600;
    m.Xattrs = {{"user.color", "red"}};
    ASSERT_EQ(1, t->SetRemoteMeta(R("f").c_str(), m, 0, &code)) << code;
    EXPECT_EQ("600 4321:4321\n", Stat(R("f"), "%a %u:%g"));
    PlatMeta back;
    ASSERT_EQ(1, t->GetRemoteMeta(R("f").c_str(), PLAT_META_OWNER | PLAT_META_XATTR, 0, &back, &code));
    EXPECT_EQ(4321u, back.Uid);
    ASSERT_EQ(1u, back.Xattrs.size());
    EXPECT_EQ("red", back.Xattrs[0].second);
    // A name outside the allowed prefixes is refused whole; nothing changes.
    m.Xattrs = {{"system.posix_acl_access", "x"}};
    m.Mode = 0644;
    EXPECT_EQ(0, t->SetRemoteMeta(R("f").c_str(), m, 0, &code));
    EXPECT_EQ(PlatErrorFromErrno(EINVAL), code);
    EXPECT_EQ("600 4321:4321\n", Stat(R("f"), "%a %u:%g"));
}

// The far end writes out its tree's file system when asked; a path it
// would not take for a file request is refused, a directory gone meanwhile
// has nothing left to write.
TEST_F(TransportTest, FlushToDiskAnswersForTheServersTree)
{
    std::uint32_t code = 0;
    EXPECT_EQ(1, t->FlushToDisk((m_Root / "remote").c_str(), &code)) << code;
    EXPECT_EQ(1, t->FlushToDisk(R("gone").c_str(), &code)) << code;
    EXPECT_EQ(0, t->FlushToDisk("remote", &code));
    EXPECT_NE(0u, code);
    EXPECT_TRUE(t->Connected());
}

// A server that predates links and metadata: what it ignores or refuses
// is known afterwards (GetPeerMissing), never taken for done; what it
// refuses changes nothing on its disk.
TEST_F(TransportTest, AnOlderPeerIsToldApartFromOneThatKeptEverything)
{
    struct Legacy {
        Legacy() { QLX_NetServerAgent::SetLegacyForTests(true); }
        ~Legacy() { QLX_NetServerAgent::SetLegacyForTests(false); }
    } legacy;
    WriteFile(L("f"), 10, 4);
    fs::create_symlink("f", L("link"));
    ASSERT_EQ(0, std::system(("setfattr -n user.color -v blue '" + L("f").string() + "'").c_str()));
    std::uint32_t code = 0;
    ASSERT_EQ(1, t->UploadFile(L("f").c_str(), R("f").c_str(), 0x4005 | 0x20, &code));
    EXPECT_EQ(std::uint32_t(PLAT_META_XATTR), t->GetPeerMissing());
    EXPECT_EQ(0, t->UploadLink(L("link").c_str(), R("link").c_str(), 0x4005, &code));
    EXPECT_EQ(PlatErrorFromErrno(EPROTO), code);
    EXPECT_FALSE(fs::exists(fs::symlink_status(R("link"))));
    PlatMeta m;
    m.Bits = PLAT_META_MODE | PLAT_META_DIR_TIMES;
    m.Mode = 0700;
    fs::create_directories(R("d"));
    EXPECT_EQ(0, t->SetRemoteMeta(R("d").c_str(), m, QLX_NetMeta::kDirs, &code));
    EXPECT_EQ(std::uint32_t(PLAT_META_XATTR | QLX_NetMeta::kLinks | QLX_NetMeta::kDirs), t->GetPeerMissing());
    EXPECT_EQ("symbolic links, extended attributes, directory metadata",
              QLX_NetMeta::DescribeKinds(t->GetPeerMissing()));
    // It cannot be asked to write its copies out: told apart, the link kept.
    EXPECT_EQ(0, t->FlushToDisk((m_Root / "remote").c_str(), &code));
    EXPECT_EQ(PlatErrorFromErrno(EPROTO), code);
    EXPECT_TRUE(t->Connected());
    // Its listing carries no owners, whatever is asked.
    QLX_ConfigObj *list = nullptr;
    ASSERT_EQ(1, t->ParseDirectoryObj((m_Root / "remote").c_str(), "*", QLX_PARSE_OWNERS, &code, &list));
    std::unique_ptr<QLX_ConfigObj> hold(list);
    QLX_ConfigObj *e = list->GetConfigObj("E");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->IsFieldExists("U"));
}

// With a far root named ("Root"), the server makes, writes, links, sets and
// deletes only below it, reached with no link followed: a path elsewhere is
// refused (EINVAL), a link among its directories too (ELOOP), and nothing
// there changes. The root itself is taken as named (a link to it serves),
// and without a root every path goes as it stands, as before.
TEST_F(TransportTest, RequestsBelowAFarRootStayBeneathIt)
{
    const fs::path tree = R("tree");
    fs::create_directories(tree / "sub");
    for (const char *elsewhere : {"other", "treex"}) {
        fs::create_directories(R(elsewhere) / "d");
        WriteFile(R(elsewhere) / "f", 10, 1);
    }
    fs::create_directory_symlink(R("other"), tree / "via");
    fs::create_directory_symlink(tree, R("rootlink"));
    WriteFile(L("src"), 1000, 2);
    WriteFile(L("big"), 3 * QLX_NET_BLOCK_SIZE + 5, 3);
    fs::create_symlink("target", L("lnk"));
    PlatMeta times;
    times.Bits = PLAT_META_TIMES;
    times.AtimeNs = times.MtimeNs = 1000000000000000000LL;
    auto state = [&](const char *elsewhere) {
        const fs::path d = R(elsewhere);
        return Sha(d / "f") + std::to_string(fs::last_write_time(d / "f").time_since_epoch().count()) +
               std::to_string(std::distance(fs::directory_iterator(d), fs::directory_iterator())) +
               (fs::is_directory(d / "d") ? "D" : "-");
    };
    const std::string other = state("other"), treex = state("treex");
    t->SetRemoteRoot(tree.c_str());
    const struct {
        fs::path Base;
        std::uint32_t Code;
    } refused[] = {
        {R("other"), PlatErrorFromErrno(EINVAL)},
        {R("treex"), PlatErrorFromErrno(EINVAL)},
        {tree / ".." / "other", PlatErrorFromErrno(EINVAL)},
        {tree / "via", PlatErrorFromErrno(ELOOP)},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.Base.string());
        std::uint32_t code = 0;
        EXPECT_EQ(0, t->UploadFile(L("src").c_str(), (r.Base / "f").c_str(), 0, &code));
        EXPECT_EQ(r.Code, code);
        EXPECT_EQ(0, t->UploadFile(L("big").c_str(), (r.Base / "f").c_str(), 0, &code));
        EXPECT_EQ(r.Code, code);
        EXPECT_EQ(0, t->CreateDirectory((r.Base / "n").c_str(), &code));
        EXPECT_EQ(r.Code, code);
        EXPECT_EQ(0, t->UploadLink(L("lnk").c_str(), (r.Base / "l").c_str(), 0x4005, &code));
        EXPECT_EQ(r.Code, code);
        EXPECT_EQ(0, t->SetRemoteMeta((r.Base / "f").c_str(), times, 0, &code));
        EXPECT_EQ(r.Code, code);
        EXPECT_EQ(0, t->DeleteFile((r.Base / "f").c_str(), &code));
        EXPECT_EQ(r.Code, code);
        EXPECT_EQ(0, t->DeleteDirectory((r.Base / "d").c_str(), &code));
        EXPECT_EQ(r.Code, code);
    }
    EXPECT_EQ(other, state("other"));
    EXPECT_EQ(treex, state("treex"));
    std::uint32_t code = 0;
    // The root itself: made and given metadata as named, never replaced or deleted.
    EXPECT_EQ(0, t->UploadFile(L("src").c_str(), tree.c_str(), 0, &code));
    EXPECT_EQ(0, t->DeleteFile(tree.c_str(), &code));
    EXPECT_EQ(0, t->DeleteDirectory(tree.c_str(), &code));
    EXPECT_EQ(PlatErrorFromErrno(EINVAL), code);
    EXPECT_EQ(1, t->CreateDirectory(tree.c_str(), &code));
    EXPECT_EQ(std::uint32_t(QLX_NET_DIR_EXISTS), code);
    EXPECT_EQ(1, t->SetRemoteMeta(tree.c_str(), times, 0, &code)) << code;
    ASSERT_TRUE(fs::is_directory(tree / "sub"));
    // Below it all works, directories made one by one.
    ASSERT_EQ(1, t->CreateDirectory((tree / "a/b/c").c_str(), &code)) << code;
    EXPECT_EQ(std::uint32_t(QLX_NET_OK), code);
    EXPECT_EQ(1, t->CreateDirectory((tree / "a/b/c").c_str(), &code));
    EXPECT_EQ(std::uint32_t(QLX_NET_DIR_EXISTS), code);
    EXPECT_EQ(1, t->UploadFile(L("src").c_str(), (tree / "a/b/c/s").c_str(), 0, &code)) << code;
    EXPECT_EQ(1, t->UploadFile(L("big").c_str(), (tree / "a/b/c/big").c_str(), 0, &code)) << code;
    EXPECT_EQ(Sha(L("big")), Sha(tree / "a/b/c/big"));
    EXPECT_EQ(1, t->UploadLink(L("lnk").c_str(), (tree / "sub/l").c_str(), 0x4005, &code)) << code;
    EXPECT_EQ("target", fs::read_symlink(tree / "sub/l").string());
    EXPECT_EQ(1, t->SetRemoteMeta((tree / "a/b/c/s").c_str(), times, 0, &code)) << code;
    EXPECT_EQ(1, t->DeleteFile((tree / "sub/l").c_str(), &code)) << code;
    EXPECT_EQ(1, t->DeleteDirectory((tree / "a").c_str(), &code)) << code;
    EXPECT_FALSE(fs::exists(tree / "a"));
    // A root that is a link is the operator's choice: followed.
    t->SetRemoteRoot(R("rootlink").c_str());
    EXPECT_EQ(1, t->UploadFile(L("src").c_str(), (R("rootlink") / "sub/s").c_str(), 0, &code)) << code;
    EXPECT_EQ(Sha(L("src")), Sha(tree / "sub/s"));
    // No root: by path, as an older near side has it.
    t->SetRemoteRoot(nullptr);
    EXPECT_EQ(1, t->UploadFile(L("src").c_str(), (tree / "via/g").c_str(), 0, &code)) << code;
    EXPECT_EQ(Sha(L("src")), Sha(R("other") / "g"));
}

// What the server reads to send back (a listing, a signature, a file, a
// link, metadata) is reached beneath a far root the same way: through a
// link below it nothing of outside is sent, and outside the root nothing.
TEST_F(TransportTest, ReadsBelowAFarRootStayBeneathIt)
{
    const fs::path tree = R("tree");
    fs::create_directories(tree / "sub");
    fs::create_directories(R("other"));
    WriteFile(R("other") / "f", 10, 1);
    WriteFile(tree / "sub/f", 10, 2);
    fs::create_symlink("t", R("other") / "l");
    fs::create_symlink("t", tree / "sub/l");
    fs::create_directory_symlink(R("other"), tree / "via");
    t->SetRemoteRoot(tree.c_str());
    const struct {
        fs::path Dir;
        std::uint32_t Code;  // 0: read
    } cases[] = {
        {R("other"), PlatErrorFromErrno(EINVAL)},
        {tree / "via", PlatErrorFromErrno(ELOOP)},
        {tree / "sub", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Dir.string());
        const bool ok = c.Code == 0;
        std::uint32_t code = 0;
        QLX_ConfigObj *list = nullptr;
        EXPECT_EQ(ok, 1 == t->ParseDirectoryObj(c.Dir.c_str(), "*", 0, &code, &list));
        delete list;
        EXPECT_EQ(c.Code, ok ? 0u : code);
        char sig[80] = "";
        EXPECT_EQ(ok, 1 == t->CalcFileSignature((c.Dir / "f").c_str(), 0, &code, sig, sizeof sig));
        EXPECT_EQ(c.Code, ok ? 0u : code);
        fs::remove(L("f"));
        EXPECT_EQ(ok, 1 == t->DownloadFile((c.Dir / "f").c_str(), L("f").c_str(), 0, &code));
        EXPECT_EQ(c.Code, ok ? 0u : code);
        EXPECT_EQ(ok, fs::exists(L("f")));
        fs::remove(L("l"));
        EXPECT_EQ(ok, 1 == t->DownloadLink((c.Dir / "l").c_str(), L("l").c_str(), 0x4005, &code));
        EXPECT_EQ(c.Code, ok ? 0u : code);
        PlatMeta meta;
        EXPECT_EQ(ok, 1 == t->GetRemoteMeta((c.Dir / "f").c_str(), PLAT_META_MODE, 0, &meta, &code));
        EXPECT_EQ(c.Code, ok ? 0u : code);
    }
    // The root itself is listed as named.
    std::uint32_t code = 0;
    QLX_ConfigObj *list = nullptr;
    EXPECT_EQ(1, t->ParseDirectoryObj(tree.c_str(), "*", 0, &code, &list)) << code;
    delete list;
}

// A network that stalls in the middle of an upload (no FIN, no RST): the
// client gives up after its reply time-out, and the server does not keep
// the half-written temporary, and the connection's thread, for the hour a
// quiet connection may idle: it ends them once a frame is overdue.
TEST(QLX_NetUploadStall, ServerDropsTheHalfReceivedFileOfASilentClient)
{
    fs::path root = fs::temp_directory_path() / ("cbl_stall_" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "remote");
    WriteFile(root / "big", 4 * QLX_NET_BLOCK_SIZE + 7, 5);
    QLX_NetServerLimits limits;
    limits.FrameDeadlineMs = 1000;
    NetTestServer server(limits);
    NetTestRelay relay(server.GetPort());
    QLX_CobalithInterface client;
    ASSERT_EQ(1, client.Connect("127.0.0.1", relay.GetPort(), 2000, nullptr));
    std::uint32_t flag = 0, r1 = 0, code = 0;
    char r2[256];
    ASSERT_EQ(1, client.Login("h", "admin", "s3cret-pass", &flag, &r1, r2));
    client.GetNetTransport()->SetReplyTimeout(1500);
    relay.HoldAfter(2);  // the opening request and the first block
    EXPECT_EQ(0, client.GetNetTransport()->UploadFile((root / "big").c_str(), (root / "remote/big").c_str(), 0, &code));
    auto held = [&] {
        for (const auto &e : fs::directory_iterator(root / "remote"))
            if (e.path().filename().string().rfind(".cbltmp~", 0) == 0)
                return true;
        return false;
    };
    auto start = std::chrono::steady_clock::now();
    while ((server.GetAgentCount() > 0 || held()) && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0u, server.GetAgentCount());
    EXPECT_FALSE(held());
    EXPECT_FALSE(fs::exists(root / "remote/big"));
    std::error_code ec;
    fs::remove_all(root, ec);
}
