// The read-ahead of a file being sent: blocks in the asked order, a file
// that turns out shorter than announced, and a stop before the end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/net/QLX_NetSendFile.h"
#include "platform/PlatErrors.h"

namespace {

class TempFile {
public:
    explicit TempFile(std::size_t size)
    {
        char name[] = "/tmp/cbl_sendfile_XXXXXX";
        m_Fd = mkstemp(name);
        m_Path = name;
        for (std::size_t i = 0; i < size; ++i)
            m_Data.push_back(static_cast<char>(i * 13 + i / 251));
        if (write(m_Fd, m_Data.data(), m_Data.size()) != static_cast<ssize_t>(m_Data.size()))
            m_Data.clear();
    }
    ~TempFile()
    {
        close(m_Fd);
        unlink(m_Path.c_str());
    }
    int Fd() const { return m_Fd; }
    std::string Part(std::size_t off, std::size_t len) const { return m_Data.substr(off, len); }

private:
    int m_Fd = -1;
    std::string m_Path;
    std::string m_Data;
};

std::string Text(const std::vector<std::uint8_t> &v) { return std::string(v.begin(), v.end()); }

} // namespace

TEST(QLX_NetSendFile, BlocksComeInTheAskedOrderAndAShortFileFailsAtItsEnd)
{
    const std::uint32_t block = 1000;
    TempFile file(4500);
    struct {
        const char *what;
        std::uint64_t size;  // as announced
        std::vector<std::uint64_t> offsets;
        std::size_t good;    // blocks that arrive before the end or the failure
        std::uint32_t code;  // after them
    } rows[] = {
        {"every block, short last", 4500, {0, 1000, 2000, 3000, 4000}, 5, 0},
        {"a retry pass out of order", 4500, {4000, 1000}, 2, 0},
        {"file shorter than announced", 6000, {0, 1000, 2000, 3000, 4000, 5000}, 4, PlatErrorFromErrno(EIO)},
    };
    for (auto &r : rows) {
        QLX_NetSendFile reader;
        std::uint32_t code = 99;
        ASSERT_EQ(1, reader.Start(file.Fd(), r.size, block, r.offsets, &code)) << r.what;
        std::vector<std::uint8_t> data;
        for (std::size_t i = 0; i < r.good; ++i) {
            std::uint64_t off = 99;
            ASSERT_EQ(1, reader.Next(&data, &off, &code)) << r.what << " " << i;
            EXPECT_EQ(r.offsets[i], off) << r.what;
            EXPECT_EQ(file.Part(off, block), Text(data)) << r.what << " " << off;
        }
        std::uint64_t off = 0;
        EXPECT_EQ(0, reader.Next(&data, &off, &code)) << r.what;
        EXPECT_EQ(r.code, code) << r.what;
    }
    // A reader stopped with blocks still to read ends at once.
    QLX_NetSendFile reader;
    std::vector<std::uint64_t> many(1000, 0);
    ASSERT_EQ(1, reader.Start(file.Fd(), 4500, block, many, nullptr));
    std::vector<std::uint8_t> data;
    std::uint64_t off = 0;
    ASSERT_EQ(1, reader.Next(&data, &off, nullptr));
    reader.Stop();
}
