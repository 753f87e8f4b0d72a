/*
 * Checks the process log with its entries and the debug log, both of which keep a bounded list,
 * drop the oldest entry when it is full and go on counting. The tests fill a small log past its
 * limit, read it back by position or id, and pass it through config objects or text into a second
 * log. Two further tests add from several threads while the main thread serializes, and check
 * totals and order after the threads are joined.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base/QLX_ConfigObj.h"
#include "common/log/QLX_DebugLog.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/log/QLX_ProcessOp.h"
#include "common/base/QLX_StringList.h"

namespace fs = std::filesystem;

namespace {

// Zero-initialises the struct first, so fields not set here hold zero. The message is cut to its
// buffer by snprintf.
tagQLX_ERROR_DESCR Msg(std::uint32_t level, const char *text)
{
    tagQLX_ERROR_DESCR d{};
    d.Level = level;
    std::strcpy(d.Date, "2026/12/18");
    std::strcpy(d.Time, "10:11:12");
    std::snprintf(d.Message, sizeof d.Message, "%s", text);
    return d;
}

// Collects the "Text" field of each nested object in list order. Plain fields at the top level are
// skipped, so the result holds messages alone.
std::vector<std::string> Texts(const QLX_ConfigObj &obj)
{
    std::vector<std::string> out;
    for (const QLX_Field *f = obj.GetFieldList()->GetHead(); f; f = f->GetNext())
        if (f->IsConfigObj()) {
            char text[64];
            static_cast<const QLX_ConfigObj *>(f)->GetField("Text", text, sizeof text);
            out.push_back(text);
        }
    return out;
}

// The test's name plus a random number keeps tests and parallel runs out of each other's
// directories. The caller removes the directory when done.
fs::path TempDir()
{
    fs::path dir = fs::temp_directory_path() /
                   ("cbl_core_log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                    "_" + std::to_string(std::random_device{}()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Gives an empty string when the file can't be opened, so a search in the result then fails.
std::string ReadFile(const fs::path &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(QLX_ProcessOp, TextsAndTypeNames)
{
    const char *names[] = {"SCN", "FIM", "DRV", "REG", "SFT", "ERR"};
    for (std::uint32_t t = 0; t < 6; ++t)
        EXPECT_STREQ(QLX_ProcessOp::GetTypeDescr(t), names[t]);
    QLX_ProcessOp op;
    EXPECT_STREQ(op.GetName(), "");
    op.SetName("file");
    // An empty name must replace "file", not be ignored; a null description below also reads back
    // as empty text.
    op.SetName("");
    EXPECT_STREQ(op.GetName(), "");
    op.SetDescription(nullptr);
    EXPECT_STREQ(op.GetDescription(), "");
    // The date is cut to 11 characters, one more than yyyy/mm/dd takes.
    op.SetDate("2026/12/18-and-more");
    EXPECT_STREQ(op.GetDate(), "2026/12/18-");
}

TEST(QLX_ProcessLog, BoundTextAndRoundTrip)
{
    QLX_ProcessLog log(3);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(log.AddError(1, "/src/f", "Cannot Open File - %d", i), 1);
    // The counter counts adds, not entries kept: 5 against the 3 in the list.
    EXPECT_EQ(log.GetErrorCount(), 5u);
    EXPECT_EQ(log.GetOperationList()->Count(), 3u); // oldest dropped
    QLX_ProcessOp *oldest = nullptr;
    // Adds 0 and 1 were dropped to make room, which leaves 2 at the head and 4 at the tail.
    log.GetOperationList()->GetHeadItem(&oldest);
    EXPECT_STREQ(oldest->GetDescription(), "Cannot Open File - 2");
    EXPECT_EQ(std::strlen(oldest->GetDate()), 10u);

    QLX_StringList lines;
    ASSERT_EQ(log.ExportTextReport(&lines), 1);
    ASSERT_EQ(lines.Count(), 3u);
    std::string first = lines.GetHead()->GetItem();
    // Type 1 is written as FIM. The search starts at that part, so what the line holds before it
    // may vary.
    EXPECT_NE(first.find(" FIM /src/f - Cannot Open File - 2"), std::string::npos) << first;

    QLX_ConfigObj obj("ProcessLog");
    ASSERT_EQ(log.Serialize(&obj), 1);
    // The size is asked for after the log has filled the object, as the buffer must fit the
    // finished content.
    std::vector<std::uint8_t> wire(obj.GetDataSize());
    obj.Serialize(wire.data(), static_cast<std::uint32_t>(wire.size()));
    QLX_ConfigObj back("x");
    ASSERT_EQ(back.Deserialize(wire.data(), wire.size()), 1);
    QLX_ProcessLog client;
    ASSERT_EQ(client.Deserialize(&back), 1);
    // The count travels as a value of its own: counting the three entries received would give 3.
    EXPECT_EQ(client.GetErrorCount(), 5u);
    ASSERT_EQ(client.GetOperationList()->Count(), 3u);
    QLX_ProcessOp *last = nullptr;
    client.GetOperationList()->GetTailItem(&last);
    EXPECT_STREQ(last->GetDescription(), "Cannot Open File - 4");
    EXPECT_STREQ(last->GetName(), "/src/f");
    EXPECT_EQ(last->GetType(), 1u);

    EXPECT_EQ(log.Clear(), 1);
    EXPECT_EQ(log.GetErrorCount(), 0u);
    EXPECT_EQ(log.GetOperationList()->Count(), 0u);
}

TEST(QLX_ProcessLog, ConcurrentAddsFromSeveralThreads)
{
    // The limit lies far above the 16000 adds, so nothing is dropped and a lost entry shows in the
    // counts.
    QLX_ProcessLog log(100000);
    const int threads = 8, each = 2000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&log, t] {
            // The lambda can use each without capturing it because it is a const int with a
            // constant initialiser.
            for (int i = 0; i < each; ++i)
                log.AddError(0, "dir", "t%d-%d", t, i);
        });
    // a reader walks and serialises meanwhile
    for (int r = 0; r < 20; ++r) {
        // The content is not checked, since how many entries exist at this moment depends on
        // scheduling.
        QLX_ConfigObj obj("p");
        log.Serialize(&obj);
    }
    // The totals are final, and the list can be walked without a writer, once the threads have
    // been joined.
    for (auto &th : pool)
        th.join();
    EXPECT_EQ(log.GetErrorCount(), std::uint32_t(threads * each));
    EXPECT_EQ(log.GetOperationList()->Count(), std::uint32_t(threads * each));
    // each thread's entries stay in its own order
    std::vector<int> next(threads, 0);
    // next[t] is the number expected next from thread t. Threads may interleave, so t0-0, t3-0,
    // t0-1 passes, but t0-1 ahead of t0-0 fails.
    for (auto *p = log.GetOperationList()->GetHead(); p; p = p->GetNext()) {
        int t, i;
        ASSERT_EQ(std::sscanf(p->GetItem()->GetDescription(), "t%d-%d", &t, &i), 2);
        EXPECT_EQ(i, next[t]++);
    }
}

TEST(QLX_ProcessLog, SaveTextReport)
{
    fs::path dir = TempDir();
    QLX_ProcessLog log;
    log.AddError(0, "/a", "%s", "first");
    log.AddError(2, "/b", "%s", "second");
    fs::path file = dir / "errors.txt";
    ASSERT_EQ(log.SaveTextReport(file.c_str()), 1);
    std::string text = ReadFile(file);
    EXPECT_NE(text.find("SCN /a - first\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DRV /b - second\n"), std::string::npos) << text;
    // Compared for equality, so a permission bit for group or others fails as well as a missing
    // owner bit.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // A missing parent directory is not created; the save returns 0.
    EXPECT_EQ(log.SaveTextReport((dir / "missing" / "x.txt").c_str()), 0);
    fs::remove_all(dir);
}

TEST(QLX_DebugLog, IdsSessionsAndBound)
{
    QLX_DebugLog log(3);
    std::uint32_t session = log.GetSessionId();
    EXPECT_EQ(log.GetLastMessageId(), 0u);
    const char *texts[] = {"a", "b", "c", "d", "e"};
    // "b" alone has level 5, the others 3. It is the second of five and gets dropped, yet the
    // error count stays 1.
    for (int i = 0; i < 5; ++i) {
        auto m = Msg(i == 1 ? 5 : 3, texts[i]);
        ASSERT_EQ(log.AddMessage(&m, 0xFFFFFFFF), 1);
    }
    EXPECT_EQ(log.GetLastMessageId(), 5u);
    EXPECT_EQ(log.GetMessageCount(), 3u);
    EXPECT_EQ(log.GetErrorCount(), 1u);
    tagQLX_ERROR_DESCR out;
    std::uint32_t id = 0;
    // Position 0 is the oldest message kept. "a" and "b" are gone, so it is "c" with the id 3 it
    // got when added.
    ASSERT_EQ(log.GetMessageByPos(0, &out, &id), 1);
    EXPECT_STREQ(out.Message, "c");
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(log.GetMessageByPos(3, &out), 0);

    // reading after an id
    QLX_ConfigObj after("DebugLog");
    // The given id is excluded: after 3 come 4 ("d") and 5 ("e"). The last argument limits how
    // many are written.
    ASSERT_EQ(log.SerializeAfter(&after, 3, 100), 1);
    EXPECT_EQ(Texts(after), (std::vector<std::string>{"d", "e"}));
    QLX_ConfigObj byPos("DebugLog");
    // Here the arguments are a position and a count: one message from position 1 of c, d, e.
    ASSERT_EQ(log.Serialize(&byPos, 1, 1), 1);
    EXPECT_EQ(Texts(byPos), (std::vector<std::string>{"d"}));

    // a clear keeps the ids growing and changes the session
    EXPECT_EQ(log.Clear(), 1);
    EXPECT_EQ(log.GetMessageCount(), 0u);
    EXPECT_EQ(log.GetErrorCount(), 0u);
    // Ids go on over a clear, so the changed session id is what tells a reader that the messages
    // are gone.
    EXPECT_NE(log.GetSessionId(), session);
    auto m = Msg(3, "f");
    log.AddMessage(&m, 0xFFFFFFFF);
    ASSERT_EQ(log.GetMessageByPos(0, &out, &id), 1);
    EXPECT_EQ(id, 6u);
    EXPECT_EQ(log.GetLastMessageId(), 6u);

    // the client side reads back what the server wrote
    QLX_ConfigObj wire("DebugLog");
    log.Serialize(&wire, 0, 500);
    QLX_DebugLog client(1000);
    ASSERT_EQ(client.Deserialize(&wire), 1);
    EXPECT_EQ(client.GetSessionId(), log.GetSessionId());
    EXPECT_EQ(client.GetLastMessageId(), 6u);
    ASSERT_EQ(client.GetMessageByPos(0, &out, &id), 1);
    EXPECT_STREQ(out.Message, "f");
    EXPECT_EQ(id, 6u);
}

TEST(QLX_DebugLog, ConcurrentReportsAndReaders)
{
    // 4 threads add 3000 messages each, so ids reach 12000 however many messages the limit of 500
    // or the clear removes.
    QLX_DebugLog log(500);
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
        pool.emplace_back([&log] {
            for (int i = 0; i < 3000; ++i) {
                auto m = Msg(5, "x");
                log.AddMessage(&m, 0xFFFFFFFF);
            }
        });
    for (int r = 0; r < 50; ++r) {
        QLX_ConfigObj obj("DebugLog");
        // The message with this id may already have been dropped, so the read must cope with a
        // start before the oldest one.
        log.SerializeAfter(&obj, log.GetLastMessageId() / 2, 100);
        if (r == 25)
            log.Clear();
    }
    for (auto &th : pool)
        th.join();
    // On a busy machine the clear can come after the last report: a full
    // log's worth more fills it again either way.
    for (int i = 0; i < 500; ++i) {
        auto m = Msg(5, "y");
        log.AddMessage(&m, 0xFFFFFFFF);
    }
    // 12000 + 500. A clear that reset the ids, or two adds sharing one, would end lower.
    EXPECT_EQ(log.GetLastMessageId(), 12500u);
    EXPECT_EQ(log.GetMessageCount(), 500u);
    std::uint32_t prev = 0, id = 0;
    tagQLX_ERROR_DESCR out;
    // A position past the last message returns 0 and ends the loop. Ids must rise strictly, but
    // need not start at 1.
    for (std::uint32_t pos = 0; log.GetMessageByPos(pos, &out, &id); ++pos) {
        EXPECT_GT(id, prev);
        prev = id;
    }
    EXPECT_EQ(prev, 12500u);
}

} // namespace
