// Form bodies as browsers send them: every field in order, empty ones too
// (a cleared field must reach the page as empty, not as missing); uploads
// that outlive no answer.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/PlatHttp.h"
#include "TestLoopback.h"
#include "TestTempDir.h"

TEST(PlatHttpForm, FieldsArriveInOrderWithEmptyOnesKept)
{
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char *body;
        Fields want;
    } cases[] = {
        {"a=&b=2&c=", {{"a", ""}, {"b", "2"}, {"c", ""}}},
        {"flag", {{"flag", ""}}},
        {"&&a=1&", {{"a", "1"}}},
        {"n=a+b%2Fc%zz%4", {{"n", "a b/c%zz%4"}}},
        {"k=v=w", {{"k", "v=w"}}},
        {"%41=%e2%82%ac", {{"A", "\xe2\x82\xac"}}},
        {"g=1&g=2", {{"g", "1"}, {"g", "2"}}},
        {"", {}},
    };
    for (const Case &c : cases) {
        std::vector<PlatHttpField> got;
        PlatHttpParseForm(c.body, &got);
        Fields pairs;
        for (auto &f : got)
            pairs.emplace_back(f.Name, f.Value);
        EXPECT_EQ(pairs, c.want) << c.body;
    }
}

namespace {

struct UploadSeen {
    std::string Dir;
    std::string Path;  // where the part was streamed, as the handler saw it
};

unsigned AdmitToDir(void *ctx, const PlatHttpRequest &, PlatHttpBodyLimit *limit)
{
    limit->FileDir = static_cast<UploadSeen *>(ctx)->Dir;
    limit->MaxBytes = 1 << 20;
    return 0;
}

// Answers with far more than the socket buffers hold, so the reply is
// still being sent while the client reads its first bytes.
void BigReply(void *ctx, const PlatHttpRequest &rq, PlatHttpReply &reply)
{
    for (const PlatHttpPart &p : rq.Parts)
        if (!p.FilePath.empty())
            static_cast<UploadSeen *>(ctx)->Path = p.FilePath;
    reply.ContentType = "text/plain";
    reply.Body.assign(32u << 20, 'r');
}

} // namespace

TEST(PlatHttpServer, AnUploadIsGoneOnceItsAnswerBegins)
{
    TestTempDir tmp;
    UploadSeen seen{tmp.Path(), ""};
    PlatHttpOptions opt;
    opt.LoopbackOnly = true;
    opt.Admit = AdmitToDir;
    PlatHttpServer srv;
    int err = 0;
    ASSERT_TRUE(srv.Start(0, opt, BigReply, &seen, &err)) << err;

    std::string part(100 << 10, 'x');
    std::string body = "--b0\r\nContent-Disposition: form-data; name=\"f\"; filename=\"u.bin\"\r\n\r\n" + part +
                       "\r\n--b0--\r\n";
    std::string head = "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b0\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    int fd = ConnectLoopbackV4(srv.GetPort());
    ASSERT_GE(fd, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    std::string out = head + body;
    for (std::size_t sent = 0; sent < out.size();) {
        ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
    }
    char first[16] = {};
    ASSERT_EQ(::recv(fd, first, 12, MSG_WAITALL), 12);
    EXPECT_EQ(std::string(first, 12), "HTTP/1.1 200");
    EXPECT_FALSE(seen.Path.empty());
    // The reply is still on its way (the client has read a few bytes of
    // 32 MiB), and the upload is already gone.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
    ::close(fd);
    srv.Stop();
}
