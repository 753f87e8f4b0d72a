// Diagnostic commands of the utility (command table entries "test_rtf" to
// "compare"). A handler that connects deletes the interface before it
// returns; 1 is success (exit 0), 0 failure (exit 1). A suite or check that
// failed also ends the command with 1, after the same printed lines.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli/QLX_Cobalith.h"
#include "cli/selftest/QLX_SyncTest.h"
#include "cli/selftest/QLX_TestFsd.h"
#include "cli/selftest/QLX_TestRfs.h"
#include "cli/selftest/QLX_TestRtd.h"
#include "cli/selftest/QLX_TestRtf.h"
#include "cli/selftest/QLX_TestRtx.h"
#include "cli/selftest/QLX_TestSts.h"
#include "common/base/QLX_Aes.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/files/QLX_Dir.h"
#include "common/files/QLX_Digest.h"
#include "common/files/QLX_Directory.h"
#include "common/files/QLX_File.h"
#include "common/files/QLX_FileSys.h"
#include "common/net/QLX_NetTransport.h"
#include "common/base/QLX_PerfCounter.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_String.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/base/QLX_Time.h"
#include "platform/PlatDir.h"

// The diagnostic pass phrase of the AES tests: a setting whose default is
// the shipped phrase; COBALITH_DIAG_PASS_PHRASE replaces it. Never printed.
const char *QLX_GetDiagPassPhrase()
{
    static const char kShipped[] = "7305918264_2851740396_6193058427_4072619583";
    const char *env = std::getenv("COBALITH_DIAG_PASS_PHRASE");
    // A variable that is set but empty counts as unset, so the phrase is never an empty string.
    // The pointer belongs to the environment or to static storage, and callers must not free it.
    return env && env[0] ? env : kShipped;
}

namespace {

const char kSource[] = "QLX_CobalithTests";

// A macro rather than a function, so that __LINE__ is the line of the failing call and not one
// fixed line here.
#define TESTS_REPORT(...) QLX_GetReportFunction(kSource, __LINE__)(QLX_LEVEL_ERROR, __VA_ARGS__)

// Owns the connected interface of one command.
struct Connection {
    // Null until ConnectServer fills it in, and deleting null does nothing, so a command may
    // return early at any point. Hand a Connection on by pointer: a copy would hold the same
    // pointer and delete it a second time.
    QLX_CobalithInterface *Iface = nullptr;
    ~Connection() { delete Iface; }
    // Valid only after ConnectServer has succeeded, because Iface is dereferenced without a test.
    QLX_NetTransport *Transport() { return Iface->GetNetTransport(); }
};

// Whether dir is one of the ";"-separated input directories.
bool IsInputDirectory(const char *inputs, const char *dir)
{
    std::uint32_t pos = 0;
    char piece[256];
    // GetToken moves pos forward through the list on each call, so pos must start at 0 and be left
    // alone between calls.
    while (QLX_GetToken(inputs, &pos, piece, ';', sizeof piece))
        if (QLX_IsSameDirectory(piece, dir))
            return true;
    return false;
}

// A loopback peer, or one at this end's own address.
bool IsServerOnThisComputer(QLX_NetTransport *transport)
{
    // Without a transport or a link there is no peer address to judge, and the answer is no.
    QLX_NetLink *link = transport ? transport->GetLink() : nullptr;
    if (!link)
        return false;
    // Host strings are compared as text. An empty peer is ruled out first, since it would
    // otherwise equal an empty local host.
    std::string peer = link->GetPeerHost();
    return !peer.empty() && (QLX_IsLoopbackAddress(peer.c_str()) || peer == link->GetLocalHost());
}

// The comparison is exact, letter case included, so both signatures must come in the same
// notation.
const char *Verdict(const char *a, const char *b)
{
    return std::strcmp(a, b) == 0 ? "Ok" : "Error";
}

std::uint32_t TransferFlags(const QLX_Cobalith *cli)
{
    std::uint32_t flags = 0;
    // The two checks exclude each other and "sig" wins: with sig, crc and zip all given, the
    // result is QLX_XFER_SIG | QLX_XFER_ZIP. Compression and encryption are added independently of
    // that choice.
    if (cli->HasOption("sig"))
        flags |= QLX_XFER_SIG;
    else if (cli->HasOption("crc"))
        flags |= QLX_XFER_CRC;
    if (cli->HasOption("zip"))
        flags |= QLX_XFER_ZIP;
    if (cli->HasOption("crypt"))
        flags |= QLX_XFER_CRYPT;
    return flags;
}

// MB per second; 0.00 when nothing moved or no time could be measured.
double Rate(std::uint64_t bytes, std::uint32_t files, double ms)
{
    // This also keeps the division below away from a time of zero.
    if (files == 0 || ms <= 0.0)
        return 0.0;
    // A MB is 1048576 bytes here: 10485760 bytes in 2000 ms are 10 MB in 2 s, which gives 5.00.
    return ((double)bytes / 1048576.0) / (ms / 1000.0);
}

// dir + "/" + name, normalised (size bytes).
int ServerPath(const char *dir, const char *name, char *out, std::uint32_t size)
{
    char joined[8192];
    // The work is pure text, so TransferDirectory uses this for its local output paths as well.
    // snprintf ends an overlong join at 8191 characters.
    std::snprintf(joined, sizeof joined, "%s/%s", dir, name);
    return QLX_NormalizePath(joined, out, size, 0);
}

// Runs one periodic suite on a connected server.
// Connects, runs one suite on the connected server, releases the connection.
template <class Suite> int RunSuite(QLX_Cobalith *cli, QLX_OrvConfig *product, QLX_SyncConfigUser *user,
                                    std::uint32_t debug)
{
    QLX_CobalithInterface *iface = nullptr;
    if (!cli->ConnectServer(&iface))
        return 0;
    // Any Suite type needs this constructor, SetStartFlags and a Run that takes the interface. The
    // flags are set before Run so that they apply from its start.
    Suite suite(product, user, cli->GetParams());
    suite.SetStartFlags(debug);
    int ok = suite.Run(iface);
    // The suite object is still alive here and is destroyed when the function returns, so the
    // destructor of a suite must not touch the interface.
    delete iface;
    return ok ? 1 : 0;
}

// ---- network echo ----

int BuildTestConfigObj(QLX_ConfigObj *obj, std::uint32_t level, std::uint32_t levels, std::uint32_t fields)
{
    // The value of levels sets both the depth and the number of children per object, so the tree
    // grows very fast. With levels = 3 there are 3, 9 and 27 children on successive levels, 40
    // objects with the root; with levels = 6 there are 55987. With levels = 0 the root stands
    // alone.
    if (level < levels) {
        for (std::uint32_t i = 0; i < levels; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "Level Name %u", (unsigned)i);
            QLX_ConfigObj *child = obj->AddConfigObj(name);
            if (!child) {
                TESTS_REPORT("QLX_Cobalith::BuildTestConfigObj: cannot add sublevel %u on level %u", (unsigned)i,
                             (unsigned)level);
                return 0;
            }
            // The call that failed has already reported its own level, so the failure is passed up
            // without another message.
            if (!BuildTestConfigObj(child, level + 1, levels, fields))
                return 0;
        }
    }
    // This loop stands outside the level test, so every object gets its fields, from the root down
    // to the deepest children. For levels = 2 and fields = 10 that makes 7 objects and 70 fields.
    for (std::uint32_t j = 0; j < fields; ++j) {
        char name[64];
        char value[64];
        std::snprintf(name, sizeof name, "Field Name %u", (unsigned)j);
        std::snprintf(value, sizeof value, "Field Value %u", (unsigned)j);
        if (!obj->AddField(name, value, 0)) {
            TESTS_REPORT("QLX_Cobalith::BuildTestConfigObj: cannot add field %u on level %u", (unsigned)j,
                         (unsigned)level);
            return 0;
        }
    }
    return 1;
}

// Sends a generated tree to the server and expects the same tree back. Building and comparing it
// lie outside the measured time, which covers the ServerEcho call alone.
int TestServerEcho(QLX_NetTransport *transport, std::uint32_t levels, std::uint32_t fields)
{
    QLX_ConfigObj input("Echo");
    QLX_ConfigObj output("Echo");
    if (!BuildTestConfigObj(&input, 0, levels, fields))
        return 0;
    std::uint32_t dataSize = input.GetDataSize();
    QLX_PerfCounter counter;
    counter.Start();
    std::uint32_t code = 0;
    if (!transport->ServerEcho(&input, &output, &code)) {
        TESTS_REPORT("QLX_Cobalith::TestServerEcho: cannot execute server echo command ERR=%u", (unsigned)code);
        return 0;
    }
    double ms = counter.GetTime();
    // A successful call does not prove that the data survived the trip, so the returned tree is
    // compared with the one sent.
    if (!input.Compare(&output)) {
        TESTS_REPORT("QLX_Cobalith::TestServerEcho: input and output data objects are not identical");
        return 0;
    }
    char size[256];
    QLX_FormatSize(dataSize, size, sizeof size);
    std::printf("Test Server Echo: Levels=%.2u, Fileds=%.2u, Data=%-10s, Time=%.0f ms.\n", (unsigned)levels,
                (unsigned)fields, size, ms);
    return 1;
}

// ---- directory transfer ----

int ClearLocalDirectory(const char *dir)
{
    // Stops at the first file that cannot be deleted; files removed before it stay removed.
    QLX_Dir listing(dir, "*", 0, 0, 0);
    if (!listing.IsValid()) {
        std::printf("Cannot parse directory - %s\n", dir);
        return 0;
    }
    for (auto *item = listing.GetHead(); item; item = item->GetNext()) {
        const QLX_DirEntry *e = item->GetItem();
        if (e->GetKind() == QLX_KIND_DIR)
            continue;  // files only; a link is removed, never followed
        std::uint32_t err = 0;
        if (!QLX_DeleteFileEx(e->GetFullPath(), &err)) {
            std::printf("QLX_Cobalith::ClearDirectory: cannot delete file (ERR:%u) - %s\n", (unsigned)err,
                        e->GetFullPath());
            return 0;
        }
    }
    return 1;
}

int ClearRemoteDirectory(QLX_NetTransport *transport, const char *dir)
{
    QLX_Directory listing;
    std::uint32_t code = 0;
    // Fills a listing held at this end, so the loop below walks that copy while the files
    // disappear on the server.
    if (!transport->ParseDirectory(dir, "*", 0, &code, &listing)) {
        std::printf("Cannot parse remote directory (ERR:%u)", (unsigned)code);
        return 0;
    }
    // Walks the file list of the listing; directories on the server are not deleted here.
    for (const tagQLX_DIR_ITEM *f = listing.GetFileList()->Head; f; f = f->Next) {
        char path[4096];
        ServerPath(dir, f->Name, path, sizeof path);
        if (!transport->DeleteFileA(path, &code)) {
            std::printf("Cannot delete remote file (ERR:%u) - %s", (unsigned)code, path);
            return 0;
        }
    }
    return 1;
}

// Checks every file of a listing against the input signatures; counts the
// verified ones. sigOf gives a file's signature (0 on failure, message printed).
template <class SigOf>
int VerifyFiles(QLX_ConfigObj *inputs, const char *name, const char *shown, SigOf sigOf, std::uint32_t *verified)
{
    // sigOf receives no size, so whatever it calls must keep to these 256 bytes. The lambdas in
    // TransferDirectory pass 256 for that reason.
    char sig[256];
    if (!sigOf(sig))
        return 0;
    char expected[256];
    // Signatures are looked up by bare file name. A file that was not among the inputs has no
    // entry and fails here, even if it is intact.
    if (!inputs->GetField(name, expected, sizeof expected)) {
        std::printf("Cannot get input file signature for file - %s\n", shown);
        return 0;
    }
    if (std::strcmp(sig, expected) != 0) {
        std::printf("Cannot file signature mismatch for file - %s\n", shown);
        return 0;
    }
    ++*verified;
    return 1;
}

// Takes one input directory through a full round trip: empty both targets, record the input
// signatures, upload, check the server's copies, download, check the local copies. The first
// failure ends it, leaving whatever was already transferred in place.
int TransferDirectory(QLX_NetTransport *transport, const char *input, const char *output, const char *remote,
                      std::uint32_t flags)
{
    // Both targets must be empty before the transfer, because the checks below go through
    // everything they list: a file left from an earlier input would fail for lack of a signature,
    // or with an old one.
    if (!ClearLocalDirectory(output)) {
        std::printf("Cannot clear output directory - %s\n", output);
        return 0;
    }
    if (!ClearRemoteDirectory(transport, remote)) {
        std::printf("Cannot clear remote directory - %s\n", remote);
        return 0;
    }
    QLX_Dir inFiles(input, "*", 0, 0, 0);
    if (!inFiles.IsValid()) {
        std::printf("Cannot parse input directory - %s\n", input);
        return 0;
    }
    // Holds one field per input file, name to SHA-256. Both checks, on the server and in the
    // output directory, read from it.
    QLX_ConfigObj inputs("InputSignatures");
    std::uint32_t files = 0;
    std::uint64_t bytes = 0;
    std::uint32_t err = 0;
    for (auto *item = inFiles.GetHead(); item; item = item->GetNext()) {
        const QLX_DirEntry *e = item->GetItem();
        // The upload loop applies the same test, so the count, the byte total and the signatures
        // describe exactly the files that are sent.
        if (e->GetKind() != QLX_KIND_FILE)
            continue;
        char sig[256];
        if (!QLX_CalcFileSHA256(e->GetFullPath(), &err, sig, sizeof sig)) {
            std::printf("Cannot calc input file signature - %s\n", e->GetFullPath());
            return 0;
        }
        inputs.AddField(e->GetName(), sig, 0);
        ++files;
        bytes += e->GetSize();
    }

    // Started after the hashing, so that reading the inputs for their signatures does not lower
    // the upload rate.
    QLX_PerfCounter counter;
    counter.Start();
    std::uint32_t code = 0;
    for (auto *item = inFiles.GetHead(); item; item = item->GetNext()) {
        const QLX_DirEntry *e = item->GetItem();
        if (e->GetKind() != QLX_KIND_FILE)
            continue;
        char path[4096];
        ServerPath(remote, e->GetName(), path, sizeof path);
        if (!transport->UploadFile(e->GetFullPath(), path, flags, &code)) {
            std::printf("Cannot upload file (ERR:%u) - %s\n", (unsigned)code, e->GetFullPath());
            return 0;
        }
    }
    double upMs = counter.GetTime();

    // The server's copies are checked before anything is downloaded, so a mismatch found here
    // belongs to the upload and one found later to the download.
    QLX_Directory remoteList;
    if (!transport->ParseDirectory(remote, "*", 0, &code, &remoteList)) {
        std::printf("Cannot parse remote directory (ERR:%u)", (unsigned)code);
        return 0;
    }
    std::uint32_t verified = 0;
    for (const tagQLX_DIR_ITEM *f = remoteList.GetFileList()->Head; f; f = f->Next) {
        char path[4096];
        ServerPath(remote, f->Name, path, sizeof path);
        // The lambda refers to path of this iteration and is used up by the VerifyFiles call
        // below; it must not be kept longer.
        auto sigOf = [&](char *sig) {
            if (transport->CalcFileSignature(path, 0, &code, sig, 256))
                return 1;
            std::printf("Cannot calc remote file signature (ERR:%u) - %s\n", (unsigned)code, path);
            return 0;
        };
        if (!VerifyFiles(&inputs, QLX_GetFileName(path), path, sigOf, &verified))
            return 0;
    }

    // Measures the second direction separately; the signature checks on the server fall between
    // the two measurements and count in neither.
    counter.Start();
    // The download follows the server's listing, not the input list, so it fetches what really
    // arrived there.
    for (const tagQLX_DIR_ITEM *f = remoteList.GetFileList()->Head; f; f = f->Next) {
        char path[4096];
        char local[4096];
        ServerPath(remote, f->Name, path, sizeof path);
        ServerPath(output, f->Name, local, sizeof local);
        if (!transport->DownloadFile(path, local, flags, &code)) {
            std::printf("Cannot download file (ERR:%u) - %s\n", (unsigned)code, path);
            return 0;
        }
    }
    double downMs = counter.GetTime();

    // The output directory is listed afresh, so the check reads what is on disk and does not rely
    // on the success of DownloadFile.
    QLX_Dir outFiles(output, "*", 0, 0, 0);
    if (!outFiles.IsValid()) {
        std::printf("Cannot parse output directory - %s\n", output);
        return 0;
    }
    for (auto *item = outFiles.GetHead(); item; item = item->GetNext()) {
        const QLX_DirEntry *e = item->GetItem();
        if (e->GetKind() != QLX_KIND_FILE)
            continue;
        auto sigOf = [&](char *sig) {
            if (QLX_CalcFileSHA256(e->GetFullPath(), &err, sig, 256))
                return 1;
            std::printf("Cannot calc input file signature - %s\n", e->GetFullPath());
            return 0;
        };
        // Adds to the same counter as the check on the server, so each file can be counted twice.
        if (!VerifyFiles(&inputs, e->GetName(), e->GetName(), sigOf, &verified))
            return 0;
    }

    char total[256];
    QLX_FormatSize(bytes, total, sizeof total);
    // After a complete round trip vFiles is twice Files: 5 files give 10. Both rates use the byte
    // total of the inputs.
    std::printf("%s, %u Files, %s, %u vFiles, Up %.2f MB/Sec, Down %.2f MB/Sec\n", input, (unsigned)files, total,
                (unsigned)verified, Rate(bytes, files, upMs), Rate(bytes, files, downMs));
    return 1;
}

} // namespace

// The commands built on RunSuite differ only in the suite type. The interface lives inside that
// call, so nothing stays connected afterwards.
int QLX_Cobalith::TestRtf() { return RunSuite<QLX_TestRtf>(this, &m_ProductConfig, &m_UserConfig, m_DebugFlag); }

int QLX_Cobalith::TestRtd() { return RunSuite<QLX_TestRtd>(this, &m_ProductConfig, &m_UserConfig, m_DebugFlag); }

int QLX_Cobalith::TestRtx() { return RunSuite<QLX_TestRtx>(this, &m_ProductConfig, &m_UserConfig, m_DebugFlag); }
int QLX_Cobalith::TestRfs()
{
    // Unlike the suites started through RunSuite, this one is handed no interface and no start
    // flags: it works from the two configurations and the parameters.
    QLX_TestRfs suite(&m_ProductConfig, &m_UserConfig, GetParams());
    return suite.Run() ? 1 : 0;
}

int QLX_Cobalith::TestFsd() { return RunSuite<QLX_TestFsd>(this, &m_ProductConfig, &m_UserConfig, m_DebugFlag); }

int QLX_Cobalith::TestSts() { return RunSuite<QLX_TestSts>(this, &m_ProductConfig, &m_UserConfig, m_DebugFlag); }

int QLX_Cobalith::Compare()
{
    char source[4096];
    char dest[4096];
    if (!ReadOption("source", source, sizeof source))
        return 0;
    if (!source[0]) {
        std::printf("Source directory is missing.\n");
        return 0;
    }
    if (!QLX_IsPathExists(source)) {
        std::printf("Source directory does not exist - %s\n", source);
        return 0;
    }
    if (!ReadOption("dest", dest, sizeof dest))
        return 0;
    if (!dest[0]) {
        std::printf("Dest directory is missing.\n");
        return 0;
    }
    if (!QLX_IsPathExists(dest)) {
        std::printf("Dest directory does not exist - %s\n", dest);
        return 0;
    }
    // The suite serves just for its directory comparison; nothing is connected and Run is not
    // called.
    QLX_TestRtf suite(&m_ProductConfig, &m_UserConfig, &m_Params);
    int unreadable = 0;
    int same = suite.CompareDirectories(source, dest, 1, &unreadable);
    // A tree that cannot be read is not "different": the reason is reported.
    if (unreadable) {
        std::printf("\nCannot calc directory signatures.\n\n");
        return 0;
    }
    std::printf("\nDirectories are %s\n\n", same ? "identical." : "different.");
    // Different trees count as a failure, so a script can tell the result from the exit code
    // alone.
    return same ? 1 : 0;
}

int QLX_Cobalith::TestAes()
{
    // The default is not a multiple of the 16-byte AES block: 1111 = 69 * 16 + 7. The test
    // therefore also covers a partial block at the end.
    std::uint32_t size = 1111;
    m_Params.GetField("buffer_size", &size);
    // One byte is allocated for size 0 so that the pointer is still valid; the hashes and AES
    // calls then work on a length of 0. The nothrow form returns null on failure, which the next
    // test relies on.
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!buffer) {
        TESTS_REPORT("QLX_Cobalith::TestAes: cannot alloc data buffer");
        return 0;
    }
    // A repeating pattern of 0 to 255 gives known, varied content, so that misplaced or changed
    // bytes alter the signature.
    for (std::uint32_t i = 0; i < size; ++i)
        buffer[i] = (unsigned char)(i % 256);
    char before[256];
    char after[256];
    QLX_CalcSHA256(buffer.get(), size, before, sizeof before);
    QLX_Aes aes;
    QLX_PerfCounter counter;
    counter.Start();
    // Both steps work in place on the same buffer, so a correct pair restores the original bytes.
    // Decryption is skipped if encryption fails, and the time covers both.
    int ok = aes.EncryptBuffer(QLX_GetDiagPassPhrase(), buffer.get(), size) &&
             aes.DecryptBuffer(QLX_GetDiagPassPhrase(), buffer.get(), size);
    double ms = counter.GetTime();
    QLX_CalcSHA256(buffer.get(), size, after, sizeof after);
    // The result of the calls comes first: a failed encryption that left the buffer untouched
    // would otherwise show equal signatures and pass.
    const char *verdict = ok ? Verdict(before, after) : "Error";
    std::printf("Process Time - %.2f ms., Data Signatures - %s\n", ms, verdict);
    return std::strcmp(verdict, "Ok") == 0 ? 1 : 0;
}

int QLX_Cobalith::TestAes2()
{
    char sfile[4096];
    char dfile[4096];
    if (!ReadOption("sfile", sfile, sizeof sfile) || !ReadOption("dfile", dfile, sizeof dfile))
        return 0;
    if (!sfile[0]) {
        std::printf("Please specify a source file to copy.\n");
        return 0;
    }
    if (!QLX_IsFileExists(sfile)) {
        std::printf("The specified source file name does not exist.\n");
        return 0;
    }
    if (!dfile[0]) {
        std::printf("Please specify a dest file name to copy to.\n");
        return 0;
    }
    std::uint32_t bufferSize = 524288;
    m_Params.GetField("buffer_size", &bufferSize);
    // A buffer of 0 bytes could never move a byte.
    if (bufferSize == 0) {
        std::printf("The buffer size must be greater than 0.\n");
        return 0;
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[bufferSize]);
    if (!buffer) {
        TESTS_REPORT("QLX_Cobalith::TestAes: cannot alloc data buffer");
        return 0;
    }
    QLX_File src;
    QLX_File dst;
    std::uint32_t err = 0;
    std::uint64_t remaining = 0;
    // The source is opened and measured before the dest is deleted, so an unreadable source costs
    // the user no existing dest file.
    if (!src.Open(sfile, 10, &err)) {
        std::printf("Cannot open source file - %s\n", sfile);
        return 0;
    }
    if (!src.GetFileSize(&remaining, &err)) {
        std::printf("Cannot get source file size - %s\n", sfile);
        return 0;
    }
    // Deleting a dest that is the source itself would leave the copy to be
    // made from a file already gone: a failed write would lose it.
    PlatStat srcStat, dstStat;
    // Device and inode together identify a file, so the same file under another path or through a
    // hard link is caught too. If the dest does not exist yet, its lookup fails and the copy goes
    // ahead.
    if (PlatStatFollow(sfile, &srcStat, nullptr) && PlatStatFollow(dfile, &dstStat, nullptr) &&
        srcStat.Dev == dstStat.Dev && srcStat.Ino == dstStat.Ino) {
        std::printf("The dest file is the source file - %s\n", dfile);
        return 0;
    }
    if (QLX_IsFileExists(dfile))
        QLX_DeleteFile(dfile);
    if (!dst.Open(dfile, 20, &err)) {
        std::printf("Cannot open dest file - %s\n", dfile);
        return 0;
    }
    QLX_Aes aes;
    const char *phrase = QLX_GetDiagPassPhrase();
    // An empty source skips the loop and leaves an empty dest, whose signature equals that of the
    // source.
    while (remaining) {
        // The last piece is cut to what is left. With the default buffer, 1300000 bytes are read
        // as 524288, 524288 and 251424. The cast loses nothing, because the value is below a
        // 32-bit size.
        std::uint32_t want = remaining < bufferSize ? (std::uint32_t)remaining : bufferSize;
        std::uint32_t got = 0;
        // A source that ends early (shortened meanwhile) is a read failure.
        if (!src.Read(buffer.get(), want, &got, &err) || got == 0) {
            std::printf("Cannot read source file - %s\n", sfile);
            return 0;
        }
        // Each piece is encrypted and decrypted on its own, so the dest should hold plain data
        // equal to the source. A piece that does not come back unchanged shows in the final
        // signatures.
        aes.EncryptBuffer(phrase, buffer.get(), got);
        aes.DecryptBuffer(phrase, buffer.get(), got);
        std::uint32_t written = 0;
        if (!dst.Write(buffer.get(), got, &written, &err) || written != got) {
            std::printf("Cannot write dest file - %s\n", dfile);
            return 0;
        }
        // A read may return less than was asked for; counting down by the bytes really written
        // lets the next turn pick up the rest.
        remaining -= written;
    }
    src.Close();
    // The dest has to be closed before it is hashed by name below, and the result is tested
    // because data may still fail to reach the file at this point.
    if (!dst.Close()) {
        std::printf("Cannot write dest file - %s\n", dfile);
        return 0;
    }
    char a[256];
    char b[256];
    if (!QLX_CalcFileSHA256(sfile, &err, a, sizeof a)) {
        std::printf("Cannot calc source file signature,");
        return 0;
    }
    if (!QLX_CalcFileSHA256(dfile, &err, b, sizeof b)) {
        std::printf("Cannot calc dest file signature,");
        return 0;
    }
    std::printf("File Signatures - %s\n", Verdict(a, b));
    return std::strcmp(a, b) == 0 ? 1 : 0;
}

int QLX_Cobalith::TestParseDir()
{
    char path[4096];
    char filter[256];
    if (!ReadRequiredOption("path", path, sizeof path, "Please specify a full path to the directory to parse.\n") ||
        !ReadRequiredOption("filter", filter, sizeof filter, "Please specify a file filter to parse the directory.\n"))
        return 0;
    Connection c;
    if (!ConnectServer(&c.Iface))
        return 0;
    QLX_Directory listing;
    std::uint32_t code = 0;
    if (!c.Transport()->ParseDirectory(path, filter, 0, &code, &listing)) {
        std::printf("Cannot parse directory (ERR:%u)", (unsigned)code);
        return 0;
    }
    // The connection is released before the listing is printed, which needs the server no more.
    // Iface must then be null, or the destructor of c would delete it again.
    delete c.Iface;
    c.Iface = nullptr;
    listing.Show();
    return 1;
}

int QLX_Cobalith::TestFileSig()
{
    char file[4096];
    if (!ReadRequiredOption("file", file, sizeof file, "Please specify a file name to calc the signature for\n"))
        return 0;
    Connection c;
    if (!ConnectServer(&c.Iface))
        return 0;
    char sig[256];
    std::uint32_t code = 0;
    if (!c.Transport()->CalcFileSignature(file, 0, &code, sig, sizeof sig)) {
        std::printf("Cannot calc file signature (ERR:%u)", (unsigned)code);
        return 0;
    }
    // Released early as in TestParseDir; the signature is already in the local buffer.
    delete c.Iface;
    c.Iface = nullptr;
    std::printf("%s\n", sig);
    return 1;
}

namespace {

// Shared start of the two file-transfer tests: both file options, the
// transfer flags, the connection and the block retry count ("retry").
int StartFileTransfer(QLX_Cobalith *cli, Connection *c, char *rfile, char *lfile, const char *rMissing,
                      const char *lMissing, std::uint32_t *flags)
{
    // The size 4096 is fixed here because the arrays arrive as bare pointers: both callers must
    // pass buffers of at least that size. Options are read before connecting, so a missing one is
    // reported without contacting the server.
    if (!cli->ReadRequiredOption("rfile", rfile, 4096, rMissing) ||
        !cli->ReadRequiredOption("lfile", lfile, 4096, lMissing))
        return 0;
    std::uint32_t retry = 0;
    cli->GetParams()->GetField("retry", &retry);
    *flags = TransferFlags(cli);
    // The connection goes into the caller's object, which keeps it for the transfer and releases
    // it when the command returns.
    if (!cli->ConnectServer(&c->Iface))
        return 0;
    // Set on the transport of this connection, hence after ConnectServer and before the caller
    // moves any data. The count stays 0 when "retry" supplies none.
    c->Transport()->SetBlockRetryCount(retry);
    return 1;
}

// Shared end: both signatures, the verdict and the transfer counters.
int FinishFileTransfer(QLX_NetTransport *t, const char *remoteSig, const char *localSig)
{
    std::printf("%s\n%s\n", remoteSig, localSig);
    std::printf("\nFile Signatures - %s\n", Verdict(remoteSig, localSig));
    t->ShowCounters();
    // Repeats the comparison behind the printed verdict, so that the exit code and the text agree.
    return std::strcmp(remoteSig, localSig) == 0 ? 1 : 0;
}

} // namespace

int QLX_Cobalith::TestDownloadFile()
{
    char rfile[4096];
    char lfile[4096];
    std::uint32_t flags = 0;
    Connection c;
    if (!StartFileTransfer(this, &c, rfile, lfile, "Please specify a remote file name to download.\n",
                           "Please specify a local file name to save to.\n", &flags))
        return 0;
    QLX_NetTransport *t = c.Transport();
    char remoteSig[256];
    char localSig[256];
    std::uint32_t code = 0;
    // Taken before the download, so a remote file that cannot be read ends the command before the
    // local file is touched. It also stays out of the measured time.
    if (!t->CalcFileSignature(rfile, 0, &code, remoteSig, sizeof remoteSig)) {
        std::printf("Cannot calc remote file signature (ERR:%u)", (unsigned)code);
        return 0;
    }
    QLX_PerfCounter counter;
    counter.Start();
    if (!t->DownloadFile(rfile, lfile, flags, &code)) {
        std::printf("Cannot download file (ERR:%u)", (unsigned)code);
        return 0;
    }
    std::printf("Tranfser Time - %.2f ms.\n\n", counter.GetTime());
    // Hashes the file as saved on disk, so a fault in writing it shows up as well as one in the
    // transfer.
    if (!QLX_CalcFileSHA256(lfile, &code, localSig, sizeof localSig)) {
        std::printf("Cannot calc local file signature (ERR:%u)", (unsigned)code);
        return 0;
    }
    return FinishFileTransfer(t, remoteSig, localSig);
}

int QLX_Cobalith::TestUploadFile()
{
    char rfile[4096];
    char lfile[4096];
    std::uint32_t flags = 0;
    Connection c;
    if (!StartFileTransfer(this, &c, rfile, lfile, "Please specify a remote file name to upload to.\n",
                           "Please specify a local file name to upload.\n", &flags))
        return 0;
    QLX_NetTransport *t = c.Transport();
    std::uint32_t code = 0;
    QLX_PerfCounter counter;
    counter.Start();
    if (!t->UploadFile(lfile, rfile, flags, &code)) {
        std::printf("Cannot upload file (ERR:%u)", (unsigned)code);
        return 0;
    }
    std::printf("Tranfser Time - %.2f ms.\n\n", counter.GetTime());
    char remoteSig[256];
    char localSig[256];
    // Both signatures are calculated after the upload and outside its measured time. A local file
    // that changes in between gives a mismatch.
    if (!QLX_CalcFileSHA256(lfile, &code, localSig, sizeof localSig)) {
        std::printf("Cannot calc local file signature (ERR:%u)", (unsigned)code);
        return 0;
    }
    if (!t->CalcFileSignature(rfile, 0, &code, remoteSig, sizeof remoteSig)) {
        std::printf("Cannot calc remote file signature (ERR:%u)", (unsigned)code);
        return 0;
    }
    return FinishFileTransfer(t, remoteSig, localSig);
}

int QLX_Cobalith::TestNetControl()
{
    // Each pair is levels and fields for TestServerEcho, and the last one marks the end. The
    // default count of 10 stops after {5, 40}, which already means 3906 objects and 156240 fields;
    // the two pairs with 6 levels need a "tc" of 11 or 12.
    static const std::uint32_t pairs[][2] = {{0, 0},  {0, 1},  {0, 3},  {0, 5},  {0, 10}, {1, 10}, {2, 10},
                                             {3, 20}, {4, 30}, {5, 40}, {6, 10}, {6, 20}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    std::uint32_t cycles = 1;
    std::uint32_t count = 10;
    m_Params.GetField("i", &cycles);
    m_Params.GetField("tc", &count);
    Connection c;
    if (!ConnectServer(&c.Iface))
        return 0;
    for (std::uint32_t cycle = 0; cycle < cycles; ++cycle) {
        std::printf("%.8u --- Net Control Test --------------------------\n\n", (unsigned)cycle);
        // The end marker limits the loop whatever "tc" says, so a count of 100 runs the 12 real
        // pairs and never reads past the table.
        for (std::uint32_t i = 0; i < count && pairs[i][0] != 0xFFFFFFFFu; ++i)
            if (!TestServerEcho(c.Transport(), pairs[i][0], pairs[i][1]))
                return 0;
        char stats[256];
        c.Transport()->BuildStatisticsString(stats, sizeof stats);
        std::printf("\nNetwork Statistics: %s\n\n", stats);
        // Pauses between cycles but not after the last: 3 cycles wait twice.
        if (cycle + 1 < cycles)
            QLX_Sleep(1000);
    }
    return 1;
}

int QLX_Cobalith::TestDirTransfer()
{
    // Holds the whole ";"-separated list, not one directory, so all inputs together share these
    // 256 bytes.
    char idir[256];
    char rdir[256];
    char odir[256];
    if (!ReadRequiredOption("idir", idir, sizeof idir, "Please specify an input directory.\n") ||
        !ReadRequiredOption("rdir", rdir, sizeof rdir, "Please specify a remote directory.\n") ||
        !ReadOption("odir", odir, sizeof odir))
        return 0;
    // Read as an optional value above, so that a missing option and a directory that does not
    // exist give the same message here.
    if (!odir[0] || !QLX_IsPathExists(odir)) {
        std::printf("Please specify an output directory.\n");
        return 0;
    }
    // The output directory is emptied before every transfer: it must not be
    // one of the inputs.
    if (IsInputDirectory(idir, odir)) {
        std::printf("The output directory cannot be an input directory - %s\n", odir);
        return 0;
    }
    std::uint32_t flags = TransferFlags(this);
    std::uint32_t cycles = 1;
    m_Params.GetField("i", &cycles);
    Connection c;
    if (!ConnectServer(&c.Iface))
        return 0;
    // So is the server directory: on a server of this computer it must not
    // be one of the inputs either.
    if (IsServerOnThisComputer(c.Transport()) && IsInputDirectory(idir, rdir)) {
        std::printf("The remote directory cannot be an input directory - %s\n", rdir);
        return 0;
    }
    for (std::uint32_t cycle = 0; cycle < cycles; ++cycle) {
        std::printf("%.8u --- Dir Transfer Test -----------------------------------------\n\n", (unsigned)cycle);
        // Reset in every cycle, so each one goes through the input list from its beginning.
        std::uint32_t pos = 0;
        char piece[256];
        while (QLX_GetToken(idir, &pos, piece, ';', sizeof piece)) {
            // Each input is tested when its turn comes, so the directories before an invalid one
            // have already been transferred.
            if (!QLX_IsPathExists(piece)) {
                std::printf("Invalid input directory - %s\n", piece);
                return 0;
            }
            // All inputs share the same remote and output directories, which are emptied for each
            // transfer. After a successful run both hold the files of the last input only.
            if (!TransferDirectory(c.Transport(), piece, odir, rdir, flags))
                return 0;
        }
        char stats[256];
        c.Transport()->BuildStatisticsString(stats, sizeof stats);
        std::printf("\nNetwork Statistics: %s\n\n", stats);
        if (cycle + 1 < cycles)
            QLX_Sleep(1000);
    }
    return 1;
}
