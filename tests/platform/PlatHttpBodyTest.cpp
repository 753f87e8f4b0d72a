// Request bodies fed as they come off the wire, in pieces of every size: a
// delimiter split across pieces, quoted boundaries, parts without headers,
// limits that refuse before the bytes are kept, uploads streamed to disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestTempDir.h"
#include "platform/PlatHttpBody.h"

namespace {

// The boundary must match the "--XyZ" written by Part and the closing "--XyZ--" in the bodies.
const char kMultipart[] = "multipart/form-data; boundary=XyZ";

// Each header line brings its own CRLF, and the CRLF added after them is the empty line that ends
// the headers. The one after the data belongs to the next delimiter, not to the data.
std::string Part(const std::string &headers, const std::string &data)
{
    return "--XyZ\r\n" + headers + "\r\n" + data + "\r\n";
}

// Feeds the body in pieces as a socket would, the last one shorter: 10 bytes in pieces of 3 go as
// 3, 3, 3 and 1. The first refusal ends the loop and is returned as it is. Finish is called only
// when every piece was accepted, and that is where a body that stops too early can be told from a
// complete one.
PlatHttpBodyDecoder::Result Decode(PlatHttpBodyDecoder &d, const std::string &body, std::size_t piece)
{
    PlatHttpBodyDecoder::Result r = PlatHttpBodyDecoder::OK;
    for (std::size_t at = 0; at < body.size() && r == PlatHttpBodyDecoder::OK; at += piece)
        r = d.Feed(body.data() + at, std::min(piece, body.size() - at));
    return r == PlatHttpBodyDecoder::OK ? d.Finish() : r;
}

// Limits of 1 MiB and 100 fields, far above what the small bodies need. Tests that are about a
// limit lower it from here.
PlatHttpBodyLimit Roomy()
{
    PlatHttpBodyLimit l;
    l.MaxBytes = l.MaxMemoryBytes = 1 << 20;
    l.MaxFields = 100;
    return l;
}

} // namespace

TEST(PlatHttpBody, MultipartPartsInOrderWhateverThePieces)
{
    // The first value contains "\r\n--Xy", the start of a delimiter that then breaks off. The
    // decoder has to hold such bytes back until it can decide, then hand them on as data. The
    // second value starts with a NUL, so its length is given explicitly.
    const std::string body = "preamble\r\n" +
                             Part("Content-Disposition: form-data; name=\"a\"\r\n", "one\r\n--Xy\r\n-") +
                             Part("Content-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n"
                                  "Content-Type: application/octet-stream\r\n",
                                  std::string("\0\r\n-", 4)) +
                             Part("Content-Disposition: form-data; name=\"e\"\r\n", "") + "--XyZ--\r\nepilogue";
    // Pieces of 1 byte split every delimiter at every place, while 4096 takes the whole body in a
    // single call.
    for (std::size_t piece : {1u, 2u, 5u, 7u, 64u, 4096u}) {
        PlatHttpBodyDecoder d(kMultipart, Roomy());
        ASSERT_EQ(PlatHttpBodyDecoder::OK, Decode(d, body, piece)) << piece;
        ASSERT_EQ(3u, d.Parts.size()) << piece;
        EXPECT_EQ("one\r\n--Xy\r\n-", d.Parts[0].Data) << piece;
        EXPECT_EQ("x.bin", d.Parts[1].FileName);
        EXPECT_EQ("application/octet-stream", d.Parts[1].ContentType);
        EXPECT_EQ(std::string("\0\r\n-", 4), d.Parts[1].Data) << piece;
        ASSERT_EQ(2u, d.Fields.size()) << "file parts are no fields";
        EXPECT_EQ("a", d.Fields[0].Name);
        // Fields leaves out the file part, so the indexes differ from those of Parts: "e" is the
        // third part but the second field.
        EXPECT_EQ("e", d.Fields[1].Name);
        EXPECT_EQ("", d.Fields[1].Value);
    }
}

TEST(PlatHttpBody, RefusedBodies)
{
    PlatHttpBodyLimit small = Roomy();
    // The malformed multipart bodies below are 52, 51 and 60 bytes long. They stay under 64 so
    // that the answer is BAD and not TOO_BIG; keep that in mind when changing them.
    small.MaxBytes = small.MaxMemoryBytes = 64;
    small.MaxFields = 3;
    struct Case {
        const char *what;
        std::string type, body;
        PlatHttpBodyDecoder::Result want;
    } cases[] = {
        {"form over its bytes", "application/x-www-form-urlencoded", "a=" + std::string(80, 'x'),
         PlatHttpBodyDecoder::TOO_BIG},
        {"form over its fields", "application/x-www-form-urlencoded", "a=1&a=1&a=1&a=1", PlatHttpBodyDecoder::TOO_BIG},
        {"form at its fields", "application/x-www-form-urlencoded", "a=1&a=1&a=1", PlatHttpBodyDecoder::OK},
        {"multipart over its parts", kMultipart,
         Part("Content-Disposition: form-data; name=a\r\n", "") + Part("Content-Disposition: form-data; name=b\r\n", "") +
             Part("Content-Disposition: form-data; name=c\r\n", "") + Part("Content-Disposition: form-data; name=d\r\n", ""),
         PlatHttpBodyDecoder::TOO_BIG},
        {"no closing boundary", kMultipart, Part("Content-Disposition: form-data; name=a\r\n", "x"),
         PlatHttpBodyDecoder::BAD},
        {"part without a name", kMultipart, Part("Content-Disposition: form-data\r\n", "x") + "--XyZ--",
         PlatHttpBodyDecoder::BAD},
        {"no boundary", "multipart/form-data", "--\r\n", PlatHttpBodyDecoder::BAD},
        {"raw over its bytes", "application/octet-stream", std::string(65, 'r'), PlatHttpBodyDecoder::TOO_BIG},
        {"NUL in a form value", "application/x-www-form-urlencoded", "p=tulip%00junk", PlatHttpBodyDecoder::BAD},
        {"NUL in a form name", "application/x-www-form-urlencoded", "p%00x=1", PlatHttpBodyDecoder::BAD},
        {"NUL in a plain part", kMultipart,
         Part("Content-Disposition:form-data;name=p\r\n", std::string("tu\0x", 4)) + "--XyZ--",
         PlatHttpBodyDecoder::BAD},
    };
    for (const Case &c : cases) {
        PlatHttpBodyDecoder d(c.type, small);
        EXPECT_EQ(c.want, Decode(d, c.body, 3)) << c.what;
        if (c.want != PlatHttpBodyDecoder::OK) {
            // Fields decoded before the refusal must be dropped too, so that a caller cannot act
            // on half a form.
            EXPECT_TRUE(d.Fields.empty() && d.Body.empty()) << c.what << ": a refused body keeps nothing";
            // Once refused, always refused.
            EXPECT_EQ(c.want, d.Feed("a", 1)) << c.what;
        }
    }
}

TEST(PlatHttpBody, FilePartsStreamToAPrivateFileThatGoesWithTheDecoder)
{
    TestTempDir dir;
    PlatHttpBodyLimit limit = Roomy();
    limit.FileDir = dir.Path();
    // MaxBytes still admits the whole body of about 100 KB. Only the memory limit is small, so the
    // upload succeeds only if its data goes to disk as it arrives.
    limit.MaxMemoryBytes = 256;  // the file is far larger than what memory may hold
    limit.MaxBytes = 1 << 20;
    std::string payload(100000, 'p');
    const std::string body =
        Part("Content-Disposition: form-data; name=\"backup_file\"; filename=\"b.tmb\"\r\n", payload) + "--XyZ--\r\n";
    std::string path;
    {
        PlatHttpBodyDecoder d(kMultipart, limit);
        ASSERT_EQ(PlatHttpBodyDecoder::OK, Decode(d, body, 1000));
        ASSERT_EQ(1u, d.Parts.size());
        // The path is copied out because the decoder, and its parts with it, is gone by the time
        // the file's removal is checked.
        path = d.Parts[0].FilePath;
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(dir.Path(), std::filesystem::path(path).parent_path().string());
        EXPECT_EQ(payload.size(), d.Parts[0].FileSize);
        // A part streamed to disk is described by FilePath and FileSize, and its Data stays empty.
        EXPECT_TRUE(d.Parts[0].Data.empty());
        std::ifstream in(path, std::ios::binary);
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(payload, got.str());
        auto perms = std::filesystem::status(path).permissions();
        // An upload may hold private data, so neither the group nor others may have any right on
        // the file.
        EXPECT_EQ(std::filesystem::perms::none,
                  perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // Without a directory the same part would have to fit in memory.
    PlatHttpBodyLimit inMemory = limit;
    inMemory.FileDir.clear();
    PlatHttpBodyDecoder d(kMultipart, inMemory);
    // The body is the same and still within MaxBytes, but with no FileDir its 100000 bytes count
    // against the 256 allowed in memory.
    EXPECT_EQ(PlatHttpBodyDecoder::TOO_BIG, Decode(d, body, 1000));
}
