/*
 * Runs the command line utility in process and checks how it parses options, builds triggers from
 * them, compares trees and adds a command on a server. A test fills a QLX_Cobalith through Parse,
 * calls one of its methods, then checks the result along with stored values or captured output.
 * The add_command tests talk to a NetTestServer whose agents work on one CommandStore, so its
 * contents carry over from one connection to the next. Handlers, the drop callback and the final
 * checks take the store's lock before they touch it.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <filesystem>

#include "cli/QLX_Cobalith.h"
#include "common/files/QLX_File.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncTrigger.h"
#include "common/net/NetTestServer.h"
#include "platform/TestTempDir.h"

namespace {


// Takes args by value because argv needs writable strings. The pointers end with this call while
// the tests read option values later, so the app must not depend on them.
int Parse(QLX_Cobalith &app, std::vector<std::string> args)
{
    args.insert(args.begin(), "cobalith");
    // Collected only after the insert above, which may move the strings and leave earlier pointers
    // dangling. No null pointer ends this array; argc alone bounds it.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    return app.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Keeps an option that has no field ("<absent>") apart from one given without a value, which reads
// as an empty string.
std::string Value(QLX_Cobalith &app, const char *name)
{
    QLX_Field *f = nullptr;
    if (!app.GetParams()->GetFieldByName(name, &f) || !f)
        return "<absent>";
    return f->GetValue() ? f->GetValue() : "";
}

// Words after an option are joined with one space until the next option, and a repeated option
// adds to its earlier value: "a", then "b", gives "a b". A lone "-" is an option with an empty
// name, while a first word without a dash makes parsing return 0.
TEST(CobalithParse, OptionsAndValues)
{
    struct Case {
        std::vector<std::string> args;
        int result;
        const char *option;
        std::string value;
    } cases[] = {
        {{}, 1, "start_command", "<absent>"},
        {{"-start_command", "My", "Sync"}, 1, "start_command", "My Sync"},
        {{"-source", "a", "-dest", "x", "-source", "b"}, 1, "source", "a b"},
        {{"-debug"}, 1, "debug", ""},
        {{"-Help"}, 1, "help", "<absent>"},
        {{"show_commands"}, 0, "show_commands", "<absent>"},
        {{"-v", "15", "-u", "hours"}, 1, "v", "15"},
        {{std::string("-"), "x"}, 1, "", "x"},
    };
    for (const Case &c : cases) {
        // A new app for each row, since repeated options accumulate and values would leak from one
        // row into the next.
        QLX_Cobalith app;
        std::string row = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(Parse(app, c.args), c.result) << row;
        EXPECT_EQ(Value(app, c.option), c.value) << row;
    }
}

TEST(CobalithParse, JoinedValueLimit)
{
    // 1023 characters fit; one more is refused and the old value stays.
    QLX_Cobalith fits;
    // 511 characters, the joining space and 511 more make exactly 1023.
    EXPECT_EQ(Parse(fits, {"-n", std::string(511, 'a'), std::string(511, 'b')}), 1);
    EXPECT_EQ(Value(fits, "n").size(), 1023u);

    QLX_Cobalith over;
    testing::internal::CaptureStdout();
    // 512 + 1 + 511 = 1024, one too many: the second word is refused and the first stays alone as
    // the value.
    EXPECT_EQ(Parse(over, {"-n", std::string(512, 'a'), std::string(511, 'b')}), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Option value is too long - n"), std::string::npos);
    EXPECT_EQ(Value(over, "n"), std::string(512, 'a'));
}

TEST(CobalithParse, ReadOptionRefusesWhatDoesNotFit)
{
    QLX_Cobalith app;
    // For a 256-byte buffer, 255 characters and the closing zero just fit, and 256 characters do
    // not. Parsing accepts both; the limit belongs to ReadOption and the size it is given.
    ASSERT_EQ(Parse(app, {"-host", std::string(255, 'h'), "-user", std::string(256, 'u')}), 1);
    char buf[256];
    EXPECT_EQ(app.ReadOption("host", buf, sizeof(buf)), 1);
    EXPECT_EQ(std::string(buf), std::string(255, 'h'));
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.ReadOption("user", buf, sizeof(buf)), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Option value is too long - user"), std::string::npos);
    // The buffer still held the host name, so a refused read has to empty it, or a caller could
    // take the old text for the user.
    EXPECT_EQ(buf[0], 0);
    // An option that was not given is no error: the result is 1 and the text is empty.
    EXPECT_EQ(app.ReadOption("absent", buf, sizeof(buf)), 1);
    EXPECT_EQ(buf[0], 0);
}

TEST(CobalithParse, StateNames)
{
    struct {
        std::uint32_t state;
        const char *name;
    } cases[] = {{0, "Error"},  {24, "Error"},  {1, "Completed"}, {10, "Idle"}, {22, "Completed With Errors"},
                 {11, "Active"}, {12, "Paused"}, {14, "INV"},       {17, "Canceled"}};
    // The lookup is static and needs no app. States 0 and 24 share the name "Error".
    for (const auto &c : cases)
        EXPECT_STREQ(QLX_Cobalith::GetCommandStatusName(c.state), c.name) << c.state;
}

} // namespace

namespace {

// Spaces and empty items drop out ("2,,3" is stored as "2,3"), text after the digits is ignored
// ("3x" gives "3") and duplicates stay. One bad day refuses the whole list: "1,32" stores nothing,
// not "1". A list without a single day is refused as well.
TEST(CobalithTriggerReaders, DayListsAreStoredAsGiven)
{
    struct Case {
        bool monthly;
        const char *days;
        int result;
        const char *stored;
    } cases[] = {
        {false, "7, 1", 1, "7,1"},
        {false, "2,,3", 1, "2,3"},
        {false, "3x", 1, "3"},
        {false, "0", 0, ""},
        {false, "8", 0, ""},
        {false, ",", 0, ""},
        {true, "31,31", 1, "31,31"},
        {true, "1,32", 0, ""},
    };
    for (const Case &c : cases) {
        QLX_Cobalith app;
        // The time is valid in each row, so the day list alone decides the result.
        ASSERT_EQ(Parse(app, {"-d", c.days, "-t", "08:30"}), 1);
        QLX_SyncTrigger trigger;
        testing::internal::CaptureStdout();
        int result = c.monthly ? app.ParseMonthlyTrigger(&trigger) : app.ParseWeeklyTrigger(&trigger);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << c.days;
        EXPECT_STREQ(c.monthly ? trigger.GetMonthDays() : trigger.GetWeekDays(), c.stored) << c.days;
        if (result) {
            EXPECT_EQ(trigger.GetTime()->Hour, 8) << c.days;
        }
    }
}

} // namespace

namespace {

// A number beyond 32 bits is refused, never wrapped into the valid range
// (4294967297 would otherwise read as 1 and 4294967298 as Monday).
TEST(CobalithTriggerReaders, NumbersBeyond32BitsAreOutOfRange)
{
    // A leading space is accepted; negative numbers are not. The last row is too large even for 64
    // bits, so a reader that merely parses into a wider type would still have to notice the
    // overflow.
    struct Case {
        const char *value;
        const char *days;
        int periodic;
        int weekly;
    } cases[] = {
        {" 15", "2", 1, 1},
        {"10000", "7, 1", 1, 1},
        {"4294967297", "4294967298", 0, 0},
        {"-5", "-6", 0, 0},
        {"99999999999999999999", "99999999999999999999", 0, 0},
    };
    for (const Case &c : cases) {
        QLX_Cobalith app;
        ASSERT_EQ(Parse(app, {"-v", c.value, "-u", "hours", "-d", c.days, "-t", "08:30"}), 1);
        QLX_SyncTrigger trigger;
        testing::internal::CaptureStdout();
        EXPECT_EQ(app.ParsePeriodicTrigger(&trigger), c.periodic) << c.value;
        EXPECT_EQ(app.ParseWeeklyTrigger(&trigger), c.weekly) << c.days;
        testing::internal::GetCapturedStdout();
    }
}

// "compare" of a tree that cannot be read says so and fails; it never
// reports the trees as different.
TEST(CobalithCompare, UnreadableTreeIsNeitherIdenticalNorDifferent)
{
    TestTempDir tmp;
    std::filesystem::create_directories(tmp / "t/sub");
    std::string file = tmp.Write("t/sub/f.bin", "content");
    QLX_Cobalith app;
    // Both sides name the same tree, so the first comparison must find them identical. Between the
    // two runs only the lock on the file changes.
    ASSERT_EQ(Parse(app, {"-compare", "-source", tmp / "t", "-dest", tmp / "t"}), 1);

    testing::internal::CaptureStdout();
    EXPECT_EQ(app.Compare(), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Directories are identical."), std::string::npos);

    // Must stay in scope until the second Compare is done, since it is what keeps the file from
    // being read.
    QLX_File holder;
    std::uint32_t err = 0;
    ASSERT_TRUE(holder.Open(file.c_str(), 274, &err));  // existing file, exclusive
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.Compare(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The shortened text catches any verdict that starts this way, not just the "identical" one.
    EXPECT_EQ(out.find("Directories are"), std::string::npos) << out;
    EXPECT_NE(out.find("Cannot calc directory signatures."), std::string::npos) << out;
}

} // namespace

namespace {

// The server side of "add_command": a command list that fails one chosen step.
struct CommandStore {
    std::mutex lock;
    std::string failAt;
    std::map<std::string, std::string> sources;  // name -> source directory
    std::map<std::string, std::uint32_t> ids;    // name -> command id
    // Ids are not reused: the first command gets 7, and one that replaces it under the same name
    // gets 8.
    std::uint32_t nextId = 7;
    std::vector<std::string> deleted;
    // The step whose reply the connection drops, and whether another client
    // then deletes the command and adds one of the same name.
    std::string dropAt;
    bool replaceOnDrop = false;
    // Set by Served and read by the server's m_DropReply callback, which also decides whether it
    // is cleared.
    bool drop = false;

    // A served step: the drop, when it is dropAt.
    void Served(const char *step, const char *name)
    {
        // Expects the caller to hold the lock, because it changes the maps without taking it.
        if (dropAt != step)
            return;
        // Cleared so that the step drops once; the same request on a second connection is then
        // answered.
        dropAt.clear();
        drop = true;
        if (replaceOnDrop) {
            sources[name] = "/other";
            ids[name] = nextId++;
        }
    }
};

// Answers the client's requests from the shared store. An agent keeps nothing but the pointer,
// which it does not own, so the store must outlive it.
class CommandStoreAgent : public NetTestAgent {
public:
    explicit CommandStoreAgent(CommandStore *store) : m_Store(store) {}
    int IsCommandExists(const char *name, std::uint32_t *exists) override
    {
        std::lock_guard<std::mutex> g(m_Store->lock);
        *exists = m_Store->sources.count(name) ? 1 : 0;
        return 1;
    }
    int AddCommand(const char *name, std::uint32_t, std::uint32_t *outValue) override
    {
        std::lock_guard<std::mutex> g(m_Store->lock);
        *outValue = 1;
        if (m_Store->failAt == "AddCommand")
            return 0;
        // The source stays empty until SetCommandObj fills it, which is how a half-made command
        // can be recognised in the checks.
        m_Store->sources[name] = "";
        m_Store->ids[name] = *outValue = m_Store->nextId++;
        return 1;
    }
    int GetCommandObj(const char *name, QLX_ConfigObj **out) override
    {
        std::lock_guard<std::mutex> g(m_Store->lock);
        if (m_Store->failAt == "GetCommandObj" || !m_Store->sources.count(name))
            return 0;
        QLX_SyncCommand command(nullptr);
        command.SetName(name);
        command.SetId(m_Store->ids[name]);
        // The id was copied before this call, which may replace the entry: the reply being built
        // still describes the old command, and only a later request sees the new id.
        m_Store->Served("GetCommandObj", name);
        // Owned here until the end, so a failed Serialize frees it; release then hands it to the
        // caller.
        auto obj = std::make_unique<QLX_ConfigObj>(name);
        if (!command.Serialize(obj.get()))
            return 0;
        // A command the utility cannot read (a type it does not know).
        QLX_Field *type = nullptr;
        if (m_Store->failAt == "UnreadableCommand" && obj->GetFieldByName("Type", &type) && type)
            type->SetValue("99");
        *out = obj.release();
        return 1;
    }
    int SetCommandObj(const char *name, QLX_ConfigObj *command) override
    {
        std::lock_guard<std::mutex> g(m_Store->lock);
        char source[4096] = {};
        if (m_Store->failAt == "SetCommandObj" || !m_Store->sources.count(name) ||
            !command->GetField("SourceDirectory", source, sizeof source))
            return 0;
        m_Store->sources[name] = source;
        // Comes after the update is stored: when this reply is dropped, the client sees a failure
        // although the server has already taken the change.
        m_Store->Served("SetCommandObj", name);
        return 1;
    }
    int DeleteCommand(const char *name) override
    {
        std::lock_guard<std::mutex> g(m_Store->lock);
        // Recorded even if the name is unknown, because the tests ask whether a delete was sent,
        // not whether it removed something.
        m_Store->deleted.push_back(name);
        m_Store->ids.erase(name);
        return m_Store->sources.erase(name) ? 1 : 0;
    }

private:
    CommandStore *m_Store;
};

// `-add_command Job` against the test server: what the utility printed,
// and its result in *result.
std::string AddJob(NetTestServer &server, int *result)
{
    QLX_Cobalith app;
    EXPECT_EQ(Parse(app, {"-add_command", "Job", "-type", "fsd", "-source", "/src", "-dest", "/dst", "-host",
                          "127.0.0.1", "-port", std::to_string(server.GetPort()), "-password", "s3cret-pass"}),
              1);
    // Capturing starts after Parse, so the returned text is the output of AddCommand alone.
    testing::internal::CaptureStdout();
    *result = app.AddCommand();
    return testing::internal::GetCapturedStdout();
}

// Whichever step after the add fails, the half-made command is deleted
// again: a failed add_command leaves the server's list as it was.
TEST(CobalithAddCommand, FailedStepLeavesNoCommand)
{
    // A delete is expected only once the add has succeeded; when AddCommand itself fails, there is
    // nothing to take back.
    struct Case {
        const char *failAt;
        int result;
        const char *message;
        bool deleteSent;
    } cases[] = {
        {"", 1, "Job - sync command added.", false},
        {"AddCommand", 0, "Cannot add command - Job", false},
        {"GetCommandObj", 0, "Cannot access command - Job", true},
        {"UnreadableCommand", 0, "Cannot access command - Job", true},
        {"SetCommandObj", 0, "Cannot update sync command", true},
    };
    for (const Case &c : cases) {
        // Declared before the server and so destroyed after it, as the agents hold a pointer to
        // it.
        CommandStore store;
        store.failAt = c.failAt;
        NetTestServer server;
        server.m_Make = [&store] { return new CommandStoreAgent(&store); };
        int result = -1;
        std::string out = AddJob(server, &result);
        EXPECT_EQ(result, c.result) << c.failAt << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.failAt << "\n" << out;
        std::lock_guard<std::mutex> g(store.lock);
        if (c.result) {
            // A missing "Job" would be created here with an empty source, which still fails the
            // comparison.
            EXPECT_EQ(store.sources["Job"], "/src") << c.failAt;
        } else {
            EXPECT_TRUE(store.sources.empty()) << c.failAt << ": a half-made command stayed";
        }
        EXPECT_EQ(!store.deleted.empty(), c.deleteSent) << c.failAt;
    }
}

// A connection that drops after the add cannot carry the delete: a second
// one deletes the command, but only while it is still the one this call
// made (same id), and a command that may have stayed is named.
TEST(CobalithAddCommand, DroppedConnectionDeletesOnlyItsOwnCommand)
{
    // In the replaced row the name now belongs to another client's command with source "/other",
    // which must survive. In the last row no delete gets through, so the command remains with the
    // empty source it had after the add.
    struct Case {
        const char *dropAt;
        bool replaced;
        bool reconnect;
        const char *message;
        std::string left;  // source of "Job" on the server afterwards, "-" for none
    } cases[] = {
        {"GetCommandObj", false, true, "Cannot access command - Job", "-"},
        {"SetCommandObj", false, true, "Cannot update sync command", "-"},
        {"GetCommandObj", true, true, "Cannot access command - Job", "/other"},
        {"GetCommandObj", false, false, "Cannot delete command - Job", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dropAt) + (c.replaced ? " replaced" : "") + (c.reconnect ? "" : " no reconnect"));
        CommandStore store;
        store.dropAt = c.dropAt;
        store.replaceOnDrop = c.replaced;
        NetTestServer server;
        server.m_Make = [&store] { return new CommandStoreAgent(&store); };
        // Without a reconnect every later connection finds the server gone.
        server.m_DropReply = [&store, &c] {
            // Served sets the flag while a handler holds this same lock, so the callback can only
            // go on once that handler has returned.
            std::lock_guard<std::mutex> g(store.lock);
            bool drop = store.drop;
            // Left set, the flag drops each later reply too, which is how the row without a
            // reconnect keeps the server out of reach.
            if (c.reconnect)
                store.drop = false;
            return drop;
        };
        int result = -1;
        std::string out = AddJob(server, &result);
        EXPECT_EQ(result, 0) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Both sides are booleans: the message about the failed delete must appear in the row
        // without a reconnect and in no other.
        EXPECT_EQ(out.find("Cannot delete command") == std::string::npos, c.reconnect) << out;
        std::lock_guard<std::mutex> g(store.lock);
        EXPECT_EQ(store.sources.count("Job") ? store.sources["Job"] : "-", c.left);
        // A replaced command must not even be asked for deletion, hence 0 there; with the server
        // out of reach no request arrives either.
        EXPECT_EQ(store.deleted.size(), c.replaced || !c.reconnect ? 0u : 1u);
    }
}

} // namespace
