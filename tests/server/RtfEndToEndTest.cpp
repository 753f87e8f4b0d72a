// The real-time file engine end to end: a real server on loopback runs RTF
// commands over temporary trees while the test changes the source.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "SrvClient.h"
#include "SrvHarness.h"
#include "SharedServerTest.h"
#include "common/model/QLX_SyncCommand.h"

using namespace srvtest;
namespace fs = std::filesystem;

namespace {

// Runs RTF commands on a live server and checks three things: that a destination follows a storm
// of changes, that a locked source file is retried and then given up, and that an existing tree is
// brought over at the start. A test adds its command, starts it, changes the source, waits for
// idle and compares the trees through Tree and Diff before it stops and deletes the command. Start
// must return before the source changes if the monitor is to see them. Retry settings belong to
// the user configuration and not to one command, so the test that shortens them sets them again at
// its end.
class RtfServer : public SharedServerTest {
protected:
    // Adds an RTF command over src and dst, then edit(command) before it is stored.
    template <typename Edit>
    bool AddCommand(const char *name, const std::string &src, const std::string &dst, Edit edit)
    {
        std::uint32_t id = 0;
        if (m_Client->AddCommand(name, 0, &id) != 1)
            return false;
        // The caller's edit runs last and can therefore override any of the settings made here.
        return EditCommand(m_Client.get(), name, [&](QLX_SyncCommand &cmd) {
            cmd.SetSourceDirectory(src.c_str());
            cmd.SetDestDirectory(dst.c_str());
            cmd.SetSyncMode(0);
            cmd.SetSyncWorkers(4);
            edit(cmd);
        });
    }

    // Starts the command and waits until its monitor watches the source.
    bool Start(const char *name)
    {
        if (m_Client->StartCommand(name, 0) != 1)
            return false;
        // Up to 100 polls with 100 ms between them, so about ten seconds before the start counts
        // as failed.
        for (int i = 0; i < 100; ++i) {
            QLX_ConfigObj *raw = nullptr;
            if (m_Client->GetCommandStatusObj(name, &raw) == 1 && raw) {
                Obj st(raw);
                // The monitor state is read from the "Status" child when there is one, else from
                // the returned object itself.
                QLX_ConfigObj *engine = st->GetConfigObj("Status");
                if (Text(engine ? engine : st.get(), "MonitorStatus") == "Active") {
                    // Leaves a short margin between the reported state and the first change a test
                    // makes.
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Waits until nothing is pending three polls in a row.
    bool WaitIdle(const char *name, int ms)
    {
        int quiet = 0;
        for (int waited = 0; waited < ms; waited += 100) {
            // Pending starts at 1 and the call's result is checked as well, so a failed poll never
            // counts as idle.
            std::uint32_t status = 0, errors = 0, pending = 1;
            if (m_Client->GetCommandStatusEx(name, &status, &errors, &pending) == 1 && pending == 0) {
                // One zero can fall between two batches of work, so a single non-zero or failed
                // poll starts the count again.
                if (++quiet == 3)
                    return true;
            } else {
                quiet = 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Gives the count alone; the texts come from GetCommandErrors.
    std::uint32_t Errors(const char *name)
    {
        std::uint32_t status = 0, errors = 0;
        m_Client->GetCommandStatus(name, &status, &errors);
        return errors;
    }

    // The command is stopped before it is deleted. Results are ignored because a test calls this
    // after its checks.
    void StopAndDelete(const char *name)
    {
        m_Client->StopCommand(name);
        m_Client->DeleteCommand(name);
    }

    // Shared by the tests that need quick retries.
    void SetRetries(const char *delay, const char *count)
    {
        QLX_ConfigObj *raw = nullptr;
        // A fatal assertion in a helper leaves the helper but not the calling test, which carries
        // on with the failure recorded.
        ASSERT_EQ(1, m_Client->GetUserConfig(&raw));
        Obj user(raw);
        QLX_ConfigObj *settings = user->GetConfigObj("Settings");
        ASSERT_NE(nullptr, settings);
        // Default and maximum get the same delay. The first entry spells out the pair type and the
        // other two are converted to it.
        for (auto [field, value] : {std::pair{"DefRetryDelay", delay}, {"MaxRetryDelay", delay},
                                    {"MaxRetryCount", count}}) {
            QLX_Field *f = settings->GetFieldList()->GetListItem(field);
            ASSERT_NE(nullptr, f) << field;
            f->SetValue(value);
        }
        // Sends back an object holding just a copy of the settings. The copy is taken after the
        // loop above, so it carries the new values.
        Obj only(new QLX_ConfigObj("UserConfig"));
        ASSERT_EQ(1, only->AddField(new QLX_ConfigObj(*settings)));
        ASSERT_EQ(1, m_Client->SetUserConfig(only.get(), 0));
    }

};

// Relative path -> content ("<dir>" for directories) of a whole tree.
std::map<std::string, std::string> Tree(const std::string &root)
{
    std::map<std::string, std::string> out;
    // Without an error code a failed walk throws and fails the test, so a partly read tree is
    // never compared.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        // Times are not part of the entry, so two files with equal content match here whatever
        // their dates.
        out[rel] = it->is_directory() ? "<dir>" : ReadFile(it->path().string());
    }
    return out;
}

// The differences of two trees, one line each (empty when equal).
std::string Diff(const std::map<std::string, std::string> &want, const std::map<std::string, std::string> &got)
{
    std::string out;
    // This pass finds missing and differing paths, and the second one finds extras. A rename that
    // did not arrive shows up in both, as a missing new name and an extra old one.
    for (const auto &[path, content] : want) {
        auto it = got.find(path);
        if (it == got.end())
            out += "missing " + path + "\n";
        else if (it->second != content)
            out += "differs " + path + ": " + it->second.substr(0, 20) + " (want " + content.substr(0, 20) + ")\n";
    }
    for (const auto &[path, content] : got)
        if (!want.count(path))
            out += "extra " + path + "\n";
    return out;
}

// Every field of an object and its children, one per line.
std::string Dump(QLX_Field *obj)
{
    // Starts with the children, so the name and value of the object passed in are not printed.
    std::string out;
    for (std::uint32_t i = 0; i < obj->GetFieldCount(); ++i) {
        QLX_Field *f = nullptr;
        if (!obj->GetFieldByIndex(i, &f) || !f)
            continue;
        out += std::string(f->GetName() ? f->GetName() : "") + "=" + (f->GetValue() ? f->GetValue() : "") + "; ";
        if (f->GetFieldCount())
            out += "{" + Dump(f) + "}\n";
    }
    return out;
}

void Write(const std::string &path, const std::string &text)
{
    // Truncates an existing file and rewrites it in place, which gives the storm a different kind
    // of change from the save through a temporary file.
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Holds an exclusive lock on a file it writes, as another program would.
class LockedFile {
public:
    LockedFile(const std::string &path, const std::string &text)
    {
        m_Fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        // The lock is advisory and holds off just those programs that ask for it too. Ok() is true
        // only when open, lock and the complete write all succeeded.
        if (m_Fd >= 0 && ::flock(m_Fd, LOCK_EX) == 0)
            m_Ok = ::write(m_Fd, text.data(), text.size()) == (ssize_t)text.size();
    }
    ~LockedFile() { Release(); }
    void Release()
    {
        // Closing the descriptor drops the lock. Setting it to -1 afterwards lets the destructor
        // run after an explicit Release without closing twice.
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = -1;
    }
    bool Ok() const { return m_Ok; }

private:
    int m_Fd = -1;
    bool m_Ok = false;
};

}  // namespace

TEST_F(RtfServer, DestinationFollowsAStormOfChanges)
{
    TempDir src, dst;
    ASSERT_TRUE(AddCommand("Rtf Storm", src.Path(), dst.Path(), [](QLX_SyncCommand &) {}));
    ASSERT_TRUE(Start("Rtf Storm")) << s_Proc->Output();

    std::mt19937 rng(7);
    std::vector<std::string> files;
    int changes = 0;
    // The comma expression counts each directory as a change, so the total is 8 before the storm
    // begins.
    for (int d = 0; d < 8; ++d)
        fs::create_directory(src.File("d" + std::to_string(d))), ++changes;
    // Returns a reference so that a rename can update the list entry. The list must not be empty.
    auto someFile = [&]() -> std::string & { return files[rng() % files.size()]; };
    // Naming a file in CBL_STORM_LOG records each operation of the loop, which helps to trace a
    // path reported by Diff. Without it, note does nothing.
    FILE *oplog = std::getenv("CBL_STORM_LOG") ? std::fopen(std::getenv("CBL_STORM_LOG"), "w") : nullptr;
    auto note = [&](const char *what, const std::string &a, const std::string &b = "") {
        if (oplog)
            std::fprintf(oplog, "%s %s %s\n", what, a.c_str(), b.c_str());
    };
    for (int i = 0; i < 10000; ++i) {
        // Until 50 files exist every step creates one. After that about 40% are new files, 20%
        // rewrites, 10% renames, 10% saves and 20% deletes.
        int op = files.size() < 50 ? 0 : (int)(rng() % 10);
        if (op <= 3) {  // new file
            std::string path = src.File("d" + std::to_string(rng() % 8) + "/f" + std::to_string(i) + ".bin");
            // Between 100 and 5099 bytes of one letter that depends on the step: step 27 writes
            // 'b'.
            Write(path, std::string(100 + rng() % 5000, (char)('a' + i % 26)));
            files.push_back(path);
            note("new", path);
        } else if (op <= 5) {  // rewrite
            std::string &f = someFile();
            Write(f, "rewritten " + std::to_string(i));
            note("rewrite", f);
        } else if (op == 6) {  // rename, maybe into another directory
            std::string &f = someFile();
            // The step number makes the target name unique, so this rename never replaces another
            // file.
            std::string to = src.File("d" + std::to_string(rng() % 8) + "/r" + std::to_string(i) + ".bin");
            fs::rename(f, to);
            // Logged before the entry is overwritten, since f still holds the old path here.
            note("rename", f, to);
            f = to;
        } else if (op == 7) {  // editor-style save: write a temporary file, rename it over
            std::string &f = someFile();
            // Kept beside its target, so the rename stays within one directory and replaces the
            // file in one step.
            std::string tmp = f + ".swp";
            Write(tmp, "saved " + std::to_string(i));
            fs::rename(tmp, f);
            note("save", f);
            // A save is two changes, the write and the rename; the other one is counted at the end
            // of the loop.
            ++changes;
        } else {  // delete
            std::size_t k = rng() % files.size();
            fs::remove(files[k]);
            note("delete", files[k]);
            files.erase(files.begin() + (std::ptrdiff_t)k);
        }
        ++changes;
    }
    // A directory renamed and another deleted with everything in it.
    if (oplog)
        std::fclose(oplog);
    // Comes after the loop because the listed paths under d1 and d2 stop being valid here.
    fs::rename(src.File("d1"), src.File("moved"));
    fs::remove_all(src.File("d2"));
    changes += 2;
    EXPECT_GE(changes, 10000);

    ASSERT_TRUE(WaitIdle("Rtf Storm", 120000));
    // Comparing the difference text with "" makes a failure print the paths concerned.
    EXPECT_EQ("", Diff(Tree(src.Path()), Tree(dst.Path())));
    if (Errors("Rtf Storm") != 0) {
        QLX_ConfigObj *raw = nullptr;
        ASSERT_EQ(1, m_Client->GetCommandErrors("Rtf Storm", &raw));
        Obj errs(raw);
        ADD_FAILURE() << "errors: " << Dump(errs.get());
    }
    StopAndDelete("Rtf Storm");
}

TEST_F(RtfServer, LockedFileIsRetriedAndGivingUpIsOneError)
{
    // Set before the command is added and started, so that giving up takes seconds.
    SetRetries("1", "3");
    TempDir src, dst;
    ASSERT_TRUE(AddCommand("Rtf Locked", src.Path(), dst.Path(), [](QLX_SyncCommand &) {}));
    ASSERT_TRUE(Start("Rtf Locked"));

    {
        // The lock lasts until the end of this block, where the destructor closes the file.
        LockedFile held(src.File("held.bin"), "first content");
        ASSERT_TRUE(held.Ok());
        // Long enough for a copy that ignored the lock to show up in the destination.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_FALSE(fs::exists(dst.File("held.bin"))) << "not copied while held";
    }
    ASSERT_TRUE(WaitIdle("Rtf Locked", 30000));
    EXPECT_EQ("first content", ReadFile(dst.File("held.bin"))) << "copied once released";
    EXPECT_EQ(0u, Errors("Rtf Locked")) << "a retry records nothing";

    {
        LockedFile held(src.File("long.bin"), "held too long");
        ASSERT_TRUE(held.Ok());
        // Three retries a second or two apart, then the copy gives up.
        for (int waited = 0; waited < 30000 && Errors("Rtf Locked") == 0; waited += 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The file is still locked during these checks, so the zero pending count comes from
        // giving up and not from a late copy.
        ASSERT_TRUE(WaitIdle("Rtf Locked", 30000));
        // Exactly one: the failed attempts before the last must not add entries of their own.
        EXPECT_EQ(1u, Errors("Rtf Locked"));
        EXPECT_FALSE(fs::exists(dst.File("long.bin")));
        QLX_ConfigObj *raw = nullptr;
        ASSERT_EQ(1, m_Client->GetCommandErrors("Rtf Locked", &raw));
        Obj errs(raw);
        std::string text = Dump(errs.get());
        EXPECT_NE(std::string::npos, text.find("Cannot Open File")) << text;
        EXPECT_NE(std::string::npos, text.find("long.bin")) << text;
    }
    StopAndDelete("Rtf Locked");
    SetRetries("5", "100");
}

TEST_F(RtfServer, InitialSyncBringsAPrebuiltTreeOver)
{
    TempDir src, dst;
    for (int d = 0; d < 5; ++d) {
        fs::create_directories(src.File("a" + std::to_string(d) + "/b"));
        // Even numbers go into the outer directory and odd ones into b, so both levels hold files.
        // Directory 2 and file 7 give a2/b/f7 with "content 207", and no two of the 200 texts are
        // equal.
        for (int f = 0; f < 40; ++f)
            Write(src.File("a" + std::to_string(d) + (f % 2 ? "/b" : "") + "/f" + std::to_string(f)),
                  "content " + std::to_string(d * 100 + f));
    }
    Write(src.File("top.txt"), "top");
    // Present on both sides with other content: the initial sync leaves it.
    Write(dst.File("top.txt"), "older");
    ASSERT_TRUE(AddCommand("Rtf Initial", src.Path(), dst.Path(), [](QLX_SyncCommand &c) {
        c.SetInitialSync(1);
        c.SetInitialSyncStopLimit(20);
        c.SetInitialSyncStartLimit(5);
    }));
    // Starts the command directly instead of through Start, because the output line below is the
    // signal this test needs.
    ASSERT_EQ(1, m_Client->StartCommand("Rtf Initial", 0));
    ASSERT_TRUE(s_Proc->WaitForOutput("Rtf Initial - initial sync completed", 60000)) << s_Proc->Output();
    // The completion line alone is not taken as proof that the copies are done, so the pending
    // count must reach zero too.
    ASSERT_TRUE(WaitIdle("Rtf Initial", 60000));
    auto want = Tree(src.Path());
    // The expected tree is the source, except for the one file whose destination content has to
    // survive.
    want["top.txt"] = "older";
    EXPECT_EQ("", Diff(want, Tree(dst.Path())));
    // The next run does not walk the tree again.
    QLX_ConfigObj *raw = nullptr;
    ASSERT_EQ(1, m_Client->GetCommandObj("Rtf Initial", &raw));
    Obj stored(raw);
    QLX_SyncCommand cmd(nullptr);
    ASSERT_TRUE(cmd.Deserialize(stored.get()));
    // The flag was stored as 1, so a 0 read back from the server shows that the run itself cleared
    // it.
    EXPECT_EQ(0, cmd.GetInitialSync());
    StopAndDelete("Rtf Initial");
}
