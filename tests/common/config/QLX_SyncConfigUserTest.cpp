/*
 * Takes a user configuration through its life: filled, saved to a profile on disk, loaded back,
 * sent to a client and merged on return, and saved while other threads want its lock. The tests
 * select the profile with Init before they load or save. A load that fails reports why through
 * GetLoadError, and a profile that such a load leaves in place must survive any later save. The
 * tests share a fixture that provides the home directory and a product configuration with default
 * values.
 */
#include "common/base/QLX_ConfigObj.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_SyncTriggerList.h"
#include "platform/PlatFile.h"
#include "tests/common/QLX_ModelTestHome.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

class SyncConfigUser : public ModelTestHome {
protected:
    void SetUp() override
    {
        // product is already constructed when SetUp runs; its defaults are filled in only after
        // the base has prepared the home.
        ModelTestHome::SetUp();
        product.InitDefConfig();
    }

    // A configuration with every kind of content: settings, secrets,
    // advanced option, a command with a trigger and an excluded directory.
    void Fill(QLX_SyncConfigUser &cfg)
    {
        ASSERT_TRUE(cfg.Init(nullptr));
        // The defaults come first so that the values set below are the ones that stay.
        ASSERT_TRUE(cfg.InitDefConfig());
        cfg.SetFirstStart(0);
        cfg.SetServerPassword("s3cret-login");
        cfg.SetEmailPassword("s3cret-mail");
        cfg.SetEmailServer("smtp.example");
        cfg.SetMaxRetryCount(7);
        cfg.SetAdvancedOption(QLX_OPTION_STS_TRANSFERS, 0);
        std::uint32_t id = 0;
        ASSERT_TRUE(cfg.GetCommandList()->AddCommand("Nightly", 2, &id));
        // cmd points at the entry inside the list, not at a copy, so what is set through it is
        // saved along with cfg.
        QLX_SyncCommand *cmd = nullptr;
        ASSERT_TRUE(cfg.GetCommandList()->GetCommand("Nightly", &cmd));
        cmd->SetSourceDirectory("/data/src");
        cmd->AddExcludeDir("/data/src/tmp");
        QLX_SyncTrigger *t = nullptr;
        ASSERT_TRUE(cmd->GetSyncTriggers()->AddTrigger(QLX_TRIGGER_DAILY, &t));
        ASSERT_TRUE(t->SetTime("08:30"));
    }

    // Compares the serialized forms, so a difference shows only in what Serialize writes. The
    // return type is void because the ASSERT macros need it.
    static void ExpectSame(QLX_SyncConfigUser &a, QLX_SyncConfigUser &b)
    {
        QLX_ConfigObj oa("UserConfig"), ob("UserConfig");
        ASSERT_TRUE(a.Serialize(&oa));
        ASSERT_TRUE(b.Serialize(&ob));
        EXPECT_TRUE(oa.Compare(&ob));
    }

    // The configurations receive this object's address; as a fixture member it outlives the locals
    // of a test body.
    QLX_OrvConfig product{QLX_PRODUCT_TYPE_COBALITH};
};

TEST_F(SyncConfigUser, SavedProfileLoadsBackEqualAndHoldsNoClearSecret)
{
    QLX_SyncConfigUser saved(&product);
    Fill(saved);
    ASSERT_TRUE(saved.SaveConfig());

    QLX_SyncConfigUser loaded(&product);
    ASSERT_TRUE(loaded.Init(nullptr));
    ASSERT_TRUE(loaded.LoadConfig(&product));
    ExpectSame(saved, loaded);
    // Two equal serialized forms would also result if Serialize left a member out, so some values
    // are read back directly.
    EXPECT_STREQ(loaded.GetServerPassword(), "s3cret-login");
    EXPECT_EQ(loaded.GetAdvancedOption(QLX_OPTION_STS_TRANSFERS), 0);
    QLX_SyncCommand *cmd = nullptr;
    ASSERT_TRUE(loaded.GetCommandList()->GetCommand("Nightly", &cmd));
    EXPECT_EQ(cmd->GetSyncTriggers()->Count(), 1u);

    // The product configuration is written too, so that the scan below covers its file as well as
    // the profile.
    ASSERT_TRUE(product.Init(nullptr));
    ASSERT_TRUE(product.SaveConfig());
    // The profile is readable and writable for its owner, with no permission for group or others.
    EXPECT_EQ(fs::status(loaded.GetProfilePath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const auto &entry : fs::recursive_directory_iterator(home)) {
        std::string data = ReadAll(entry.path());
        for (const char *secret : {"s3cret-login", "s3cret-mail", QLX_DEFAULT_LOGIN_PASSWORD})
            EXPECT_EQ(data.find(secret), std::string::npos) << entry.path() << " holds " << secret;
    }
}

TEST_F(SyncConfigUser, MissingProfileIsFirstStartWithDefaults)
{
    QLX_SyncConfigUser cfg(&product);
    ASSERT_TRUE(cfg.Init(nullptr));
    // Loading succeeds although there is nothing to read: a profile with the defaults is written,
    // which the next check finds.
    ASSERT_TRUE(cfg.LoadConfig(&product));
    EXPECT_TRUE(fs::exists(cfg.GetProfilePath()));
    EXPECT_STREQ(cfg.GetServerUserName(), QLX_DEFAULT_LOGIN_USER);
    EXPECT_STREQ(cfg.GetServerPassword(), QLX_DEFAULT_LOGIN_PASSWORD);
    EXPECT_EQ(cfg.GetAdvancedOption(QLX_OPTION_STS_TRANSFERS), 0);
    EXPECT_EQ(cfg.GetCommandList()->Count(), 0u);
}

// A profile cut in half fails to load as corrupt and is moved aside under a new name. That frees
// the original name, so the reset can save defaults there, and the damaged bytes are still kept.
TEST_F(SyncConfigUser, TruncatedProfileIsKeptAsideAndDefaultsWork)
{
    {
        QLX_SyncConfigUser cfg(&product);
        Fill(cfg);
        ASSERT_TRUE(cfg.SaveConfig());
    }
    std::string profile = home + "/cblith.profile";
    std::string bytes = ReadAll(profile);
    // More than 20 bytes means that the halved file still has at least 10, so this is a damaged
    // profile and not an empty one.
    ASSERT_GT(bytes.size(), 20u);
    fs::resize_file(profile, bytes.size() / 2);

    QLX_SyncConfigUser cfg(&product);
    ASSERT_TRUE(cfg.Init(nullptr));
    EXPECT_FALSE(cfg.LoadConfig(&product));
    EXPECT_EQ(cfg.GetLoadError(), QLX_LOAD_CORRUPT);
    // The start-up reset: select, defaults, save.
    ASSERT_TRUE(cfg.Init(nullptr));
    ASSERT_TRUE(cfg.InitDefConfig());
    ASSERT_TRUE(cfg.SaveConfig());

    int aside = 0;
    for (const auto &entry : fs::directory_iterator(home))
        if (entry.path().filename().string().rfind("cblith.profile.corrupt-", 0) == 0) {
            ++aside;
            // The file set aside must hold exactly the bytes that were left after the cut.
            EXPECT_EQ(ReadAll(entry.path()), bytes.substr(0, bytes.size() / 2));
        }
    // One load failed, so there is one copy; the later save must not add another.
    EXPECT_EQ(aside, 1);
    QLX_SyncConfigUser reloaded(&product);
    ASSERT_TRUE(reloaded.Init(nullptr));
    ASSERT_TRUE(reloaded.LoadConfig(&product));
    EXPECT_EQ(reloaded.GetCommandList()->Count(), 0u);
}

// A reader that must not move a profile it cannot decode (it may be a
// running server's under another key) leaves it in place and cannot save.
TEST_F(SyncConfigUser, CorruptProfileLeftInPlaceIsNeverOverwritten)
{
    std::string profile = home + "/cblith.profile";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load.
    std::ofstream(profile) << "not a profile";

    QLX_SyncConfigUser cfg(&product);
    ASSERT_TRUE(cfg.Init(nullptr));
    // The last argument 0 keeps the load from moving the profile aside, as it did in the truncated
    // case.
    EXPECT_FALSE(cfg.LoadConfig(&product, 0, 0));
    EXPECT_EQ(cfg.GetLoadError(), QLX_LOAD_CORRUPT);
    ASSERT_TRUE(cfg.Init(nullptr));
    ASSERT_TRUE(cfg.InitDefConfig());
    // Selecting and filling the configuration works in memory, but the save is refused because the
    // undecodable file still occupies the name.
    EXPECT_FALSE(cfg.SaveConfig());
    EXPECT_EQ(ReadAll(profile), "not a profile");
    for (const auto &entry : fs::directory_iterator(home))
        EXPECT_EQ(entry.path().filename().string().find("corrupt"), std::string::npos);
}

// Puts a directory, then a dangling link, where the profile should be. Both must count as a system
// error, neither as a missing nor as a corrupt profile, and both must still be there after an
// attempt to save.
TEST_F(SyncConfigUser, UnreadableProfileIsNeverOverwritten)
{
    // Neither can be read, even by root; a link to nowhere is no first start.
    std::string profile = home + "/cblith.profile";
    // The parent directory is missing too, so its absence later proves that nothing was created
    // through the link.
    std::string gone = home + "/elsewhere/gone.profile";
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "link to nowhere" : "directory");
        if (link) {
            fs::create_symlink(gone, profile);
        } else {
            fs::create_directory(profile);
            // The file inside shows afterwards that the directory was neither emptied nor
            // replaced.
            std::ofstream(profile + "/keep") << "x";
        }
        // With 1 a missing profile may be created, with 0 not; the result must be the same here,
        // since the name is taken.
        for (int writeMissing : {1, 0}) {
            QLX_SyncConfigUser cfg(&product);
            ASSERT_TRUE(cfg.Init(nullptr));
            EXPECT_FALSE(cfg.LoadConfig(&product, writeMissing));
            EXPECT_EQ(cfg.GetLoadError(), QLX_LOAD_SYSTEM_ERROR);
            ASSERT_TRUE(cfg.Init(nullptr));
            ASSERT_TRUE(cfg.InitDefConfig());
            EXPECT_FALSE(cfg.SaveConfig());
        }
        if (link) {
            EXPECT_EQ(fs::read_symlink(profile), gone);
            EXPECT_FALSE(fs::exists(fs::path(gone).parent_path()));
        } else {
            EXPECT_TRUE(fs::is_directory(profile));
            EXPECT_TRUE(fs::exists(profile + "/keep"));
        }
        for (const auto &entry : fs::directory_iterator(home))
            EXPECT_EQ(entry.path().filename().string().find("corrupt"), std::string::npos);
        // Removes the link itself or the directory with its content, which frees the name for the
        // next round.
        fs::remove_all(profile);
    }
}

// The form sent to a client carries its secrets as empty strings, and an empty secret coming back
// means unchanged. A client can therefore edit other settings without ever receiving a password.
TEST_F(SyncConfigUser, ClientFormHidesSecretsAndEmptySecretKeepsStoredOne)
{
    QLX_SyncConfigUser server(&product);
    Fill(server);
    QLX_ConfigObj sent("UserConfig");
    ASSERT_TRUE(server.SerializeForClient(&sent));
    // settings points into sent, so the edit made through it below is part of what Deserialize
    // receives.
    QLX_ConfigObj *settings = sent.GetConfigObj("Settings");
    ASSERT_NE(settings, nullptr);
    char value[256];
    for (const char *field : {"ServerPassword", "EmailPassword", "ConnectPassword", "OdbcPassword"}) {
        ASSERT_TRUE(settings->GetField(field, value, sizeof value)) << field;
        EXPECT_STREQ(value, "") << field;
    }
    EXPECT_EQ(sent.GetConfigObj("SyncHistory"), nullptr);

    // A client changes a setting and sends the form back with empty secrets.
    QLX_Field *f = nullptr;
    ASSERT_TRUE(settings->GetFieldByName("EmailServer", &f));
    f->SetValue("mail.example");
    ASSERT_TRUE(server.Deserialize(&product, &sent));
    EXPECT_STREQ(server.GetEmailServer(), "mail.example");
    EXPECT_STREQ(server.GetServerPassword(), "s3cret-login");
    EXPECT_STREQ(server.GetEmailPassword(), "s3cret-mail");

    // A section that is absent leaves its part alone.
    QLX_ConfigObj onlySettings("UserConfig");
    // FileType 2001 is accepted here, while 2002 at the end makes Deserialize fail.
    onlySettings.AddField("FileType", 2001u);
    onlySettings.AddConfigObj("Settings")->AddField("MaxRetryCount", 9u);
    ASSERT_TRUE(server.Deserialize(&product, &onlySettings));
    EXPECT_EQ(server.GetMaxRetryCount(), 9u);
    // The form had no command section, so the command added by Fill is still there.
    EXPECT_EQ(server.GetCommandList()->Count(), 1u);

    // Bad content changes nothing.
    QLX_ConfigObj bad("UserConfig");
    bad.AddConfigObj("Settings")->AddField("MaxRetryCount", "many");
    // "many" is not a number, so the whole form is refused and the 9 stored just before stays.
    EXPECT_FALSE(server.Deserialize(&product, &bad));
    EXPECT_EQ(server.GetMaxRetryCount(), 9u);
    QLX_ConfigObj foreign("UserConfig");
    foreign.AddField("FileType", 2002u);
    EXPECT_FALSE(server.Deserialize(&product, &foreign));
}

TEST_F(SyncConfigUser, AdvancedOptionsAndExifTags)
{
    QLX_SyncConfigUser cfg(&product);
    ASSERT_TRUE(cfg.InitDefConfig());
    QLX_ConfigObj *options = cfg.GetAdvancedOptions();
    options->AddField("Twelve", "12");
    options->AddField("Letters", "abc");
    options->AddField("Five", "5");
    struct Row {
        const char *name;
        int value;
    } rows[] = {{"Twelve", 1}, {"Letters", 0}, {"", 0}, {"Missing", 0}, {QLX_OPTION_STS_TRANSFERS, 0}};
    // Stored numbers are reduced to a switch: 12 reads as 1. Text without a number, an empty name
    // and an unknown name read as 0.
    for (const Row &r : rows)
        EXPECT_EQ(cfg.GetAdvancedOption(r.name), r.value) << r.name;
    EXPECT_EQ(cfg.GetAdvancedOption(nullptr), 0);

    // Setting an unknown option fails and does not add it.
    EXPECT_FALSE(cfg.SetAdvancedOption("Missing", 1));
    EXPECT_FALSE(options->IsFieldExists("Missing"));
    // 5 reads as on, so the first toggle turns the option off and the second turns it on again.
    ASSERT_TRUE(cfg.ToggleAdvancedOption("Five"));
    EXPECT_EQ(cfg.GetAdvancedOption("Five"), 0);
    ASSERT_TRUE(cfg.ToggleAdvancedOption("Five"));
    EXPECT_EQ(cfg.GetAdvancedOption("Five"), 1);

    QLX_ConfigObj *exif = cfg.GetExifTags();
    exif->Clear();
    EXPECT_STREQ(cfg.GetExifTagDescription(271), "Unknown");
    exif->AddField("Make", 271u);
    exif->AddField("Maker", 271u);
    // Two names carry the number 271; the one added first is returned.
    EXPECT_STREQ(cfg.GetExifTagDescription(271), "Make");
}

TEST_F(SyncConfigUser, ControlPortInEffect)
{
    QLX_SyncConfigUser cfg(&product);
    ASSERT_TRUE(cfg.InitDefConfig());
    cfg.SetServerControlPort(9400);
    // The custom port 9400 is stored but has no effect until its switch is on; until then the
    // product's 9152 applies.
    EXPECT_EQ(QLX_GetServerControlPort(&product, &cfg), 9152);
    cfg.SetUseCustomControlPort(1);
    EXPECT_EQ(QLX_GetServerControlPort(&product, &cfg), 9400);
    EXPECT_EQ(QLX_GetServerControlPort(202u), 9152);
}

// The profile's write held at the disk (a flush behind a large copy).
struct HeldWrite {
    // m guards both flags. entered tells the test that a write has begun, open tells the hook that
    // it may go on.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
};
// The hook receives no context, so it finds the test's HeldWrite here. The pointer must be set
// before the hook is installed and stay valid until the held thread has finished.
HeldWrite *g_Held = nullptr;

// Runs on the saving thread in the middle of its write: it reports its arrival, then blocks until
// open is set. The return value 0 lets the write succeed.
int HoldTheWrite(int, std::size_t)
{
    std::unique_lock<std::mutex> lk(g_Held->m);
    g_Held->entered = true;
    g_Held->cv.notify_all();
    // The predicate covers a release that came before the wait as well as spurious wake-ups.
    g_Held->cv.wait(lk, [] { return g_Held->open; });
    return 0;
}

// While a save waits at the disk, readers still get the configuration lock;
// a change saved meanwhile is the one stored once both saves are done.
TEST_F(SyncConfigUser, SaveWaitingAtTheDiskLeavesTheLockToReaders)
{
    QLX_SyncConfigUser cfg(&product);
    Fill(cfg);
    HeldWrite held;
    g_Held = &held;
    PlatSetWriteFaultHook(HoldTheWrite);
    std::thread first([&] { EXPECT_TRUE(cfg.SaveConfig()); });
    {
        std::unique_lock<std::mutex> lk(held.m);
        // Once this wait ends, the first save is known to be inside its write, and it stays there
        // until release is called.
        ASSERT_TRUE(held.cv.wait_for(lk, std::chrono::seconds(20), [&] { return held.entered; }));
    }
    PlatSetWriteFaultHook(nullptr);  // only the first save's write waits
    auto release = [&] {
        std::lock_guard<std::mutex> lk(held.m);
        held.open = true;
        held.cv.notify_all();
    };

    // The time limit turns a lock held during the write into a failed check instead of a hang.
    std::uint32_t got = cfg.GetConfigLock()->Lock(2000);
    EXPECT_EQ(got, static_cast<std::uint32_t>(QLX_WAIT_OK)) << "a reader waited for the disk";
    if (got == QLX_WAIT_OK) {
        cfg.SetMaxRetryCount(9);
        cfg.GetConfigLock()->Unlock();
    }
    // The second save starts while the first is still held, and the short sleep gives it time to
    // get under way. Whichever finishes last, the file must end up with the newer value.
    std::thread second([&] { EXPECT_TRUE(cfg.SaveConfig()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release();
    first.join();
    second.join();
    // Cleared only after both joins, when no thread can still be in the hook.
    g_Held = nullptr;

    QLX_SyncConfigUser loaded(&product);
    ASSERT_TRUE(loaded.Init(nullptr));
    ASSERT_TRUE(loaded.LoadConfig(&product));
    // 9 if the lock was obtained and the change made, otherwise the 7 that Fill had set.
    EXPECT_EQ(loaded.GetMaxRetryCount(), got == QLX_WAIT_OK ? 9u : 7u);
}

} // namespace
