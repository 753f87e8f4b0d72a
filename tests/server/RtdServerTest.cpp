// The directory engine end to end: a real server on loopback runs an RTD
// command while the source changes; the destination must end up equal, and
// removing the source root must end the run as failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "SrvClient.h"
#include "SrvHarness.h"
#include "common/model/QLX_SyncCommand.h"
#include "platform/PlatDir.h"
#include "platform/PlatFile.h"

using namespace srvtest;
namespace fs = std::filesystem;

namespace {

// Runs one RTD command on a real server while about 10 000 random operations change its source
// tree, then checks that both trees agree and that losing the source ends the command. Configure
// stores the command's settings, StatusOf polls it, and Tree turns each side into a map that can
// be compared with one EXPECT_EQ. Dump and Errors only supply text for a failed comparison. The
// command has to be in state 11 before the first change, and the comparison has to wait until
// nothing has been pending for a while.
std::map<std::string, std::string> Tree(const std::string &root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    // With an error code, a failed open or step turns the iterator into the end iterator, so the
    // loop stops instead of throwing.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = it->path().lexically_relative(root).string();
        if (it->is_directory()) {
            // Directories count by presence alone; their own times change whenever an entry is
            // added or removed.
            out[rel] = "D";
            continue;
        }
        PlatStat st;
        std::uint32_t err = 0;
        PlatLstat(it->path().c_str(), &st, &err);
        // Content and modification time must both match. Times are cut to whole milliseconds, so
        // 1600000005 s gives "@1600000005000" and finer differences are ignored.
        out[rel] = ReadFile(it->path().string()) + "@" + std::to_string(st.MtimeNs / 1000000);
    }
    return out;
}

void Write(const std::string &path, const std::string &text, std::int64_t sec)
{
    WriteFile(path, text);
    std::uint32_t err = 0;
    // Seconds become nanoseconds in 64 bits: 1600000000 gives 1.6e18, well below the limit of
    // about 9.2e18.
    PlatSetTimes(path.c_str(), sec * 1000000000LL, sec * 1000000000LL, &err);
}

struct Status {
    std::uint32_t State = 0, Errors = 0, Pending = 0;
};

Status StatusOf(QLX_CobalithInterface *c, const char *name)
{
    Status s;
    c->GetCommandStatusEx(name, &s.State, &s.Errors, &s.Pending);
    return s;
}

bool Configure(QLX_CobalithInterface *c, const char *name, const std::string &src, const std::string &dst)
{
    return EditCommand(c, name, [&](QLX_SyncCommand &cmd) {
        cmd.SetSourceDirectory(src.c_str());
        cmd.SetDestDirectory(dst.c_str());
        cmd.SetSyncMode(0);
        // The idle window of 1500 ms at the end of the test must stay longer than this pending
        // time.
        cmd.SetSyncPendingTime(1000);
        cmd.SetSyncPendingChanges(1000);
        cmd.SetSyncLevels(1);
    });
}

std::string Dump(const QLX_Field *f)
{
    // Building a std::string from a null pointer is undefined, so null names and values become
    // empty. A field A=1 with a child B=2 prints as "A=1 {B=2}".
    std::string out = std::string(f->GetName() ? f->GetName() : "") + "=" + (f->GetValue() ? f->GetValue() : "");
    for (std::uint32_t i = 0; i < f->GetFieldCount(); ++i) {
        QLX_Field *child = nullptr;
        if (f->GetFieldByIndex(i, &child))
            out += " {" + Dump(child) + "}";
    }
    return out;
}

std::string Errors(QLX_CobalithInterface *c, const char *name)
{
    QLX_ConfigObj *raw = nullptr;
    if (!c->GetCommandErrors(name, &raw))
        return "";
    Obj errors(raw);
    return Dump(errors.get());
}

}  // namespace

TEST(RtdServer, CommandFollowsAStormAndFailsWhenTheSourceGoes)
{
    // Declared before the server, so these are destroyed after it.
    TempDir home, work;
    std::string src = work.File("Src"), dst = work.File("Dst");
    fs::create_directories(src + "/a/b");
    fs::create_directories(dst);
    ServerProcess server;
    int port = FreePort();
    ASSERT_TRUE(server.Start(home.Path(), {"-console", "-control_port", std::to_string(port)}));
    ASSERT_TRUE(server.WaitForOutput("Initialization Completed", 15000)) << server.Output();
    Client client = Connect(port);
    ASSERT_TRUE(client) << server.Output();

    const char *name = "Rtd Storm";
    std::uint32_t id = 0;
    ASSERT_EQ(1, client->AddCommand(name, 1, &id));
    ASSERT_TRUE(Configure(client.get(), name, src, dst));
    ASSERT_EQ(1, client->StartCommand(name, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(StatusOf(client.get(), name).State, 11u) << server.Output();

    // 10 000 changes: new files, rewrites, file renames (also across
    // directories), deletes, new directories, directory renames and the
    // removal of whole subtrees.
    std::mt19937 rng(7);
    // Paths are relative to the source, with "" for the root. Renames edit entries in place, so
    // the first three slots keep standing for the three starting directories.
    std::vector<std::string> dirs{"", "a", "a/b"}, files;
    auto full = [&](const std::string &rel) { return rel.empty() ? src : src + "/" + rel; };
    auto join = [](const std::string &d, const std::string &n) { return d.empty() ? n : d + "/" + n; };
    auto pick = [&](std::vector<std::string> &v) -> std::string & { return v[rng() % v.size()]; };
    // The "/" in the prefix test keeps siblings apart: renaming "a/b" to "a/n7" turns "a/b/f1"
    // into "a/n7/f1" and leaves "a/bc" alone.
    auto renamePaths = [&](const std::string &from, const std::string &to) {
        for (auto *list : {&dirs, &files})
            for (std::string &p : *list)
                if (p == from || p.rfind(from + "/", 0) == 0)
                    p = to + p.substr(from.size());
    };
    std::error_code ec;
    for (int op = 0; op < 10000; ++op) {
        int kind = rng() % 100;
        // Creating a file whenever fewer than five are listed means the branches below never pick
        // from an empty list.
        if (kind < 40 || files.size() < 5) {
            // The operation number makes each name new, so a created file never lands on an
            // existing one.
            std::string rel = join(pick(dirs), "f" + std::to_string(op));
            // Sizes run from 0 to 1999 bytes, so empty files occur too. The time moves on one
            // second per operation.
            Write(full(rel), std::string(rng() % 2000, 'x'), 1600000000 + op);
            files.push_back(rel);
        } else if (kind < 60) {
            Write(full(pick(files)), "again " + std::to_string(op), 1600000000 + op);
        } else if (kind < 75) {
            // A reference into the list, so the new path can be stored in place once the rename
            // has succeeded.
            std::string &from = pick(files);
            std::string to = join(pick(dirs), "r" + std::to_string(op));
            fs::rename(full(from), full(to), ec);
            if (!ec)
                from = to;
        } else if (kind < 90) {
            std::size_t i = rng() % files.size();
            fs::remove(full(files[i]), ec);
            files.erase(files.begin() + (std::ptrdiff_t)i);
        } else if (kind < 96 || dirs.size() < 6) {
            // Also reached by higher kinds while fewer than six directories are listed, which
            // leaves the subtree removal at least three to choose from.
            std::string rel = join(pick(dirs), "d" + std::to_string(op));
            fs::create_directories(full(rel), ec);
            dirs.push_back(rel);
        } else if (kind < 99) {
            // Index 0 is the source root and is left out.
            std::size_t i = 1 + rng() % (dirs.size() - 1);
            // A copy, because renamePaths overwrites the list entry while it is still comparing
            // against this value.
            std::string from = dirs[i];
            std::string to = join(fs::path(from).parent_path().string(), "n" + std::to_string(op));
            fs::rename(full(from), full(to), ec);
            if (!ec)
                renamePaths(from, to);
        } else {
            std::size_t i = 3 + rng() % (dirs.size() - 3);
            std::string gone = dirs[i];  // never above the first three: made after them
            fs::remove_all(full(gone), ec);
            auto under = [&](const std::string &p) { return p == gone || p.rfind(gone + "/", 0) == 0; };
            for (auto *list : {&dirs, &files})
                list->erase(std::remove_if(list->begin(), list->end(), under), list->end());
        }
    }
    // Nothing pending for a while (past the pending time): the trees agree.
    auto idleSince = std::chrono::steady_clock::now(), start = idleSince;
    // Any pending change restarts the 1500 ms window. After 120 s the loop gives up and the trees
    // are compared as they are.
    while (std::chrono::steady_clock::now() - idleSince < std::chrono::milliseconds(1500) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
        Status s = StatusOf(client.get(), name);
        ASSERT_EQ(s.State, 11u);
        if (s.Pending != 0)
            idleSince = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Files rewritten in place while being copied may log a read error; the
    // next change brings them over, so only the trees are judged.
    EXPECT_EQ(Tree(dst), Tree(src)) << Errors(client.get(), name);

    fs::remove_all(src, ec);
    // Allows about five seconds for the command to leave state 11; the next check then requires
    // state 0.
    for (int i = 0; i < 100 && StatusOf(client.get(), name).State == 11; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(StatusOf(client.get(), name).State, 0u) << server.Output();
    EXPECT_TRUE(server.WaitForOutput("Source Directory Monitor Failed", 3000)) << server.Output();

    client.reset();
    server.Signal(SIGTERM);
    server.Wait(10000, nullptr);
}
