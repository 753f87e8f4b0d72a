/*
 * Checks sync commands and the list that holds them: names, ids and order, round trips through
 * config objects and XML, refusal of bad content, and finding which commands a returned list
 * changes. FillCommand supplies a command with varied content, and ExpectSame compares two
 * commands by what they serialize, so a new field takes part as soon as Serialize writes it. Many
 * tests also check the state after a refused call, since a refusal must leave the target as it
 * was.
 */
#include "common/base/QLX_ConfigObj.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/rules/QLX_SearchRuleFactory.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/rules/QLX_SearchRuleName.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "tests/common/QLX_ModelTestHome.h"

#include <string>
#include <vector>

namespace {

// Gives the names in list order, so a test can check moves as well as content.
std::vector<std::string> Names(QLX_SyncCommandList *list)
{
    std::vector<std::string> out;
    for (auto *p = list->GetHead(); p; p = p->GetNext())
        out.push_back(p->GetName());
    return out;
}

// A command with content in every section.
void FillCommand(QLX_SyncCommand *cmd)
{
    cmd->SetSourceDirectory("/src");
    cmd->SetDestDirectory("/dst");
    cmd->SetDestHostName("peer:9152");
    cmd->SetType(QLX_COMMAND_STS);
    cmd->SetSyncMode(QLX_SYNC_MODE_TWO_WAY);
    cmd->SetCopyMetaData(QLX_COPY_ATTRIBUTES | QLX_COPY_DIR_TIMES | QLX_COPY_VERIFY_BLOCKS);
    // 2^40 does not fit in 32 bits, so a round trip that narrows the value is noticed.
    cmd->SetTotalSpace(1ull << 40);
    // Holds &, < and >, which have to be escaped in the XML export and come back unchanged.
    cmd->SetPostSyncAction("notify & done <now>");
    // A failed ASSERT returns from this function alone; the calling test goes on with a partly
    // filled command.
    ASSERT_TRUE(cmd->AddExcludeDir("/src/cache"));
    ASSERT_TRUE(cmd->AddExcludeDir("/src/tmp"));
    QLX_SearchRuleFactory factory;
    QLX_SearchRule *rule = nullptr;
    ASSERT_TRUE(cmd->GetSearchRules()->AddRule(&factory, "NAME", &rule));
    // The cast relies on the factory having made this rule for "NAME"; changing that string means
    // changing the type here.
    static_cast<QLX_SearchRuleName *>(rule)->SetNamePattern("*.txt");
    QLX_SyncTrigger *t = nullptr;
    ASSERT_TRUE(cmd->GetSyncTriggers()->AddTrigger(QLX_TRIGGER_WEEKLY, &t));
    t->SetWeekDays("7,1");
    ASSERT_TRUE(t->SetTime("08:30"));
    ASSERT_TRUE(cmd->GetSyncTriggers()->AddTrigger(QLX_TRIGGER_PERIODIC, &t));
    t->SetTimeValue(15);
    // The weekly trigger had id 1 and the periodic one has 2. Deleting the first leaves a gap,
    // which shows whether ids are kept or renumbered later.
    ASSERT_TRUE(cmd->GetSyncTriggers()->DeleteTrigger(1));
}

// Both objects get the same name, so a difference can come from the content alone. The order of
// the arguments does not matter.
void ExpectSame(const QLX_SyncCommand &a, const QLX_SyncCommand &b)
{
    QLX_ConfigObj oa("Command"), ob("Command");
    ASSERT_TRUE(a.Serialize(&oa));
    ASSERT_TRUE(b.Serialize(&ob));
    EXPECT_TRUE(oa.Compare(&ob));
}

TEST(SyncCommandList, OperationsCountersAndDuplicates)
{
    QLX_SyncCommandList list;
    // The counter's start value is read rather than assumed; the checks look at how far it moves,
    // one step for each successful add.
    std::uint32_t id = 0, status = list.GetCommandsStatus();
    ASSERT_TRUE(list.AddCommand("a", QLX_COMMAND_FSD, &id));
    EXPECT_EQ(id, 1u);
    ASSERT_TRUE(list.AddCommand("b", QLX_COMMAND_RTF, &id));
    ASSERT_TRUE(list.AddCommand("c", QLX_COMMAND_RTD, nullptr));
    EXPECT_EQ(list.GetCommandsStatus(), status + 3);

    QLX_SyncCommand *cmd = nullptr;
    ASSERT_TRUE(list.GetCommand("a", &cmd));
    EXPECT_EQ(cmd->GetScanWorkers(), QLX_DEFAULT_SCAN_WORKERS);
    EXPECT_EQ(cmd->GetSyncWorkers(), QLX_DEFAULT_SYNC_WORKERS);

    // Every refusal leaves the list and its counter as they were.
    status = list.GetCommandsStatus();
    // The calls run while the array is being built, in the order written, so all refusals are over
    // before the loop reports them. The counter and the names are compared afterwards, which
    // covers the whole group at once.
    struct Refusal {
        const char *what;
        int result;
    } refusals[] = {
        {"add duplicate", list.AddCommand("a", QLX_COMMAND_FSD, &id)},
        {"add empty", list.AddCommand("", QLX_COMMAND_FSD, &id)},
        {"add bad type", list.AddCommand("d", 4, &id)},
        {"add too long", list.AddCommand(std::string(256, 'x').c_str(), 2, &id)},
        {"add blank", list.AddCommand("   ", QLX_COMMAND_FSD, &id)},
        {"add tab", list.AddCommand("x\ty", QLX_COMMAND_FSD, &id)},
        {"add newline", list.AddCommand("x\n", QLX_COMMAND_FSD, &id)},
        {"add escape", list.AddCommand("\x1b[2J", QLX_COMMAND_FSD, &id)},
        {"add delete byte", list.AddCommand("x\x7f", QLX_COMMAND_FSD, &id)},
        {"copy to blank", list.CopyCommand("a", " ")},
        {"copy to control", list.CopyCommand("a", "d\r")},
        {"rename to blank", list.RenameCommand("a", "  ")},
        {"rename to control", list.RenameCommand("a", "\x01")},
        {"copy to existing", list.CopyCommand("a", "b")},
        {"copy missing", list.CopyCommand("zz", "d")},
        {"rename to existing", list.RenameCommand("a", "c")},
        {"rename missing", list.RenameCommand("zz", "d")},
        {"delete missing", list.DeleteCommand("zz")},
        {"move missing", list.MoveCommandUp("zz")},
    };
    for (const Refusal &r : refusals)
        EXPECT_EQ(r.result, 0) << r.what;
    EXPECT_EQ(list.GetCommandsStatus(), status);
    EXPECT_EQ(Names(&list), (std::vector<std::string>{"a", "b", "c"}));

    // a, b, c becomes b, a, c, and moving "c" up then gives b, c, a.
    ASSERT_TRUE(list.MoveCommandDown("a"));
    ASSERT_TRUE(list.MoveCommandUp("c"));
    EXPECT_EQ(Names(&list), (std::vector<std::string>{"b", "c", "a"}));
    ASSERT_TRUE(list.MoveCommandUp("b")); // the head stays
    // Inner and outer blanks and non-ASCII text are names like any other.
    EXPECT_EQ(QLX_SyncCommandList::IsNewNameValid(" Nightly Backup "), 1);
    // The bytes are UTF-8 for an accented letter. Values above 0x7f must not be taken for control
    // characters, unlike the 0x7f refused above.
    EXPECT_EQ(QLX_SyncCommandList::IsNewNameValid("Sauvegarde \xc3\xa9t\xc3\xa9"), 1);
    ASSERT_TRUE(list.RenameCommand("b", "b2"));
    ASSERT_TRUE(list.GetCommand("b2", &cmd));
    EXPECT_STREQ(cmd->GetName(), "b2");
    ASSERT_TRUE(list.CopyCommand("b2", "copy"));
    QLX_SyncCommand *copy = nullptr;
    ASSERT_TRUE(list.GetCommand("copy", &copy));
    // Three adds took ids 1 to 3 and the rename took none, so the copy gets 4. Its type is that of
    // its source.
    EXPECT_EQ(copy->GetId(), 4u);
    EXPECT_EQ(copy->GetType(), QLX_COMMAND_RTF);

    // The id is read before the delete, and cmd is not used after it.
    std::uint32_t deletedId = cmd->GetId();
    ASSERT_TRUE(list.DeleteCommand("b2"));
    EXPECT_FALSE(list.IsCommandExists(deletedId));
    // A null name is answered as not found. The cast selects the overload that takes a name.
    EXPECT_FALSE(list.IsCommandExists(static_cast<const char *>(nullptr)));
    // Ids are not reused.
    ASSERT_TRUE(list.AddCommand("e", QLX_COMMAND_FSD, &id));
    // Id 2 is free after the delete, but the new command gets the one after the highest given out,
    // 4.
    EXPECT_EQ(id, 5u);
    ASSERT_TRUE(list.ClearAll());
    ASSERT_TRUE(list.AddCommand("f", QLX_COMMAND_FSD, &id));
    // ClearAll empties the list without setting the id counter back, so an old id can't come to
    // mean a new command.
    EXPECT_EQ(id, 6u);
}

TEST(SyncCommand, SerializeCloneAndListRoundTripKeepEverything)
{
    QLX_SyncCommandList list;
    ASSERT_TRUE(list.AddCommand("Nightly", QLX_COMMAND_FSD, nullptr));
    QLX_SyncCommand *cmd = nullptr;
    ASSERT_TRUE(list.GetCommand("Nightly", &cmd));
    FillCommand(cmd);

    QLX_ConfigObj obj("Command");
    ASSERT_TRUE(cmd->Serialize(&obj));
    QLX_SyncCommand back(nullptr);
    ASSERT_TRUE(back.Deserialize(&obj));
    ExpectSame(*cmd, back);
    EXPECT_EQ(back.GetSearchRules()->GetRuleCount(), 1u);
    ASSERT_EQ(back.GetSyncTriggers()->Count(), 1u);
    QLX_SyncTrigger *t = nullptr;
    // Id 2 must come back as 2, although it is now the sole trigger and numbering from scratch
    // would give 1.
    EXPECT_TRUE(back.GetSyncTriggers()->GetTrigger(2, &t)); // the id survives
    // A new trigger takes an id above every id in use.
    ASSERT_TRUE(back.GetSyncTriggers()->AddTrigger(QLX_TRIGGER_DAILY, &t));
    // The next id is worked out from the triggers read: the highest is 2, so this one gets 3.
    // Using the count of 1 instead would give 2 a second time.
    EXPECT_EQ(t->GetId(), 3u);

    QLX_SyncCommand *clone = cmd->Clone();
    ASSERT_NE(clone, nullptr);
    ExpectSame(*cmd, *clone);
    // The clone is deep: changing it leaves the source alone.
    clone->GetSyncTriggers()->ClearAll();
    clone->GetSearchRules()->ClearRules();
    EXPECT_EQ(cmd->GetSyncTriggers()->Count(), 1u);
    EXPECT_EQ(cmd->GetSearchRules()->GetRuleCount(), 1u);
    // The clone is in no list, so the caller has to end it with Destroy.
    clone->Destroy();

    QLX_ConfigObj listObj("CommandListObj");
    ASSERT_TRUE(list.Serialize(&listObj));
    QLX_SyncCommandList other;
    ASSERT_TRUE(other.Deserialize(&listObj));
    QLX_SyncCommand *again = nullptr;
    // Looked up by id, so this also shows that the list keeps command ids on the way.
    ASSERT_TRUE(other.GetCommand(cmd->GetId(), &again));
    ExpectSame(*cmd, *again);
}

TEST(SyncCommand, BadContentChangesNothing)
{
    QLX_SyncCommand cmd(nullptr);
    FillCommand(&cmd);
    // The state before the bad input, compared with the command after each refusal.
    QLX_ConfigObj good("Command");
    ASSERT_TRUE(cmd.Serialize(&good));

    // A null value stands for the 5000-character path, which is built below the table.
    struct Case {
        const char *what;
        const char *field;
        const char *value;
    } cases[] = {
        {"type above 3", "Type", "4"},
        {"sync mode above 4", "SyncMode", "5"},
        {"number with letters", "SyncWorkers", "8x"},
        {"path too long", "SourceDirectory", nullptr},
    };
    std::string longPath(5000, 'p');
    for (const Case &c : cases) {
        // Each object joins one bad field with a section that is valid by itself. Deserialize must
        // check the whole object before it applies a part of it, or the command would lose its
        // trigger although the call failed.
        QLX_ConfigObj bad("Command");
        bad.AddField(c.field, c.value ? c.value : longPath.c_str());
        bad.AddConfigObj("Triggers"); // would empty the triggers
        EXPECT_FALSE(cmd.Deserialize(&bad)) << c.what;
        QLX_ConfigObj now("Command");
        ASSERT_TRUE(cmd.Serialize(&now));
        EXPECT_TRUE(now.Compare(&good)) << c.what;
    }

    QLX_SyncCommandList list;
    // The ids differ and the names are equal, so the name alone is the reason for the refusal. The
    // list must then still hold what it had, not the first of the two commands.
    QLX_ConfigObj twice("List");
    QLX_ConfigObj *a = twice.AddConfigObj("Command");
    a->AddField("Id", 1u);
    a->AddField("Name", "same");
    QLX_ConfigObj *b = twice.AddConfigObj("Command");
    b->AddField("Id", 2u);
    b->AddField("Name", "same");
    ASSERT_TRUE(list.AddCommand("kept", QLX_COMMAND_FSD, nullptr));
    EXPECT_FALSE(list.Deserialize(&twice));
    EXPECT_TRUE(list.IsCommandExists("kept"));
}

using SyncCommandXml = ModelTestHome;

TEST_F(SyncCommandXml, ExportImportRoundTripAndDoctypeRefused)
{
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    QLX_SyncCommand cmd(nullptr);
    cmd.SetName("Export Me");
    // Both commands get id 7 beforehand, so the comparison does not depend on how the import
    // treats ids.
    cmd.SetId(7);
    FillCommand(&cmd);
    std::string path = home + "/cmd.xml";
    ASSERT_TRUE(cmd.ExportXml(&product, path.c_str()));

    QLX_SyncCommand imported(nullptr);
    imported.SetId(7);
    ASSERT_TRUE(imported.ImportXml(&product, path.c_str()));
    ExpectSame(cmd, imported);

    // Read before the loop overwrites the file; the first case reuses the valid export.
    std::string xml = ReadAll(path);
    // The first case puts a doctype in front of an otherwise valid export, so the doctype alone
    // can cause its refusal. The others are text that is no XML, well-formed XML with another root
    // element, and the right root with a type outside the range 0 to 3.
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"doctype with entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n" +
             xml.substr(xml.find("<Object"))},
        {"not xml", "garbage"},
        {"other root", "<Command name=\"SyncCommand\"/>"},
        {"bad value", "<Object name=\"SyncCommand\"><Field name=\"Type\">9</Field></Object>"},
    };
    for (const Case &c : cases) {
        // The unnamed stream is destroyed at the end of this statement, which writes and closes
        // the file before ImportXml opens it.
        std::ofstream(path, std::ios::trunc) << c.text;
        QLX_SyncCommand target(nullptr);
        target.SetName("unchanged");
        EXPECT_FALSE(target.ImportXml(&product, path.c_str())) << c.what;
        EXPECT_STREQ(target.GetName(), "unchanged") << c.what;
    }
}

TEST(SyncCommand, TextsOfTypesModesAndStates)
{
    QLX_SyncCommand cmd(nullptr);
    // SetType takes a value out of range, unlike AddCommand and Deserialize, so the name functions
    // must have a text for it.
    cmd.SetType(4);
    EXPECT_STREQ(cmd.GetShortTypeName(), "INV");
    EXPECT_STREQ(cmd.GetTypeName(), "INV");
    cmd.SetCopyMetaData(QLX_COPY_ATTRIBUTES | QLX_COPY_VERIFY);
    EXPECT_EQ(cmd.AreAdminPrivilegesRequired(), 0);
    // Copying the SACL needs administrator rights, while attributes and verifying do not.
    cmd.SetCopyMetaData(QLX_COPY_SACL);
    EXPECT_EQ(cmd.AreAdminPrivilegesRequired(), 1);
    EXPECT_STREQ(QLX_GetRunStateName(24), "Failed");
    // A number that is no run state gives "INV", not a null pointer.
    EXPECT_STREQ(QLX_GetRunStateName(13), "INV");
    EXPECT_STREQ(QLX_GetCopyMetaDataName(0x100), "Sync Directory Times");
}

TEST(SyncCommand, StatusInfoAvoidsTaskAndEngineFieldNames)
{
    QLX_SyncCommand cmd(nullptr);
    QLX_ConfigObj status("Status");
    ASSERT_TRUE(cmd.GetStatusInfo(&status));
    // None of these names may appear in a command's status. A field added to GetStatusInfo under
    // one of them fails here and needs another name.
    for (const char *taken :
         {"TaskId", "Status", "StatusString", "TaskStatus", "SyncStatus", "MonitorStatus", "ScanThreads",
          "SyncThreads", "TotalActions", "TotalErrors", "TotalDirs", "TotalFiles", "TotalSpace", "SyncDirs",
          "SyncFiles", "SyncSpace", "SyncErrors", "ConsErrors", "PendingChanges", "PendingActions",
          "PostponedActions"})
        EXPECT_FALSE(status.IsFieldExists(taken)) << taken;
    // Shows that the object was filled; an empty one would pass the loop above.
    EXPECT_TRUE(status.IsFieldExists("CommandName"));
}

TEST(SyncCommand, SessionsCountAndRecordTheLastSync)
{
    // Each open raises the session id by one, so two opens give 2 even with no close between them.
    QLX_SyncCommand cmd(nullptr);
    ASSERT_TRUE(cmd.OpenSession());
    ASSERT_TRUE(cmd.OpenSession());
    EXPECT_EQ(cmd.GetSessionId(), 2u);
    // The arguments are files, then space, and they become the command's totals.
    ASSERT_TRUE(cmd.CloseSession(12, 3456));
    EXPECT_EQ(cmd.GetTotalFiles(), 12u);
    EXPECT_EQ(cmd.GetTotalSpace(), 3456u);
    // The date is that of the day the test runs, so its length is checked and not its value.
    EXPECT_EQ(std::string(cmd.GetLastSyncDate()).size(), 10u);
}

// A list sent back changes only the commands it drops or edits; a client's
// older copy of the run counters is no change.
TEST(SyncCommandList, ChangedCommandsOfASentList)
{
    // edit is a plain function pointer, so the lambdas can't capture. changed lists the expected
    // ids: in each case A is 1 and B is 2.
    struct Case {
        const char *name;
        void (*edit)(QLX_SyncCommandList *sent);
        std::vector<std::uint32_t> changed;
    } cases[] = {
        {"the same list", [](QLX_SyncCommandList *) {}, {}},
        {"older run counters",
         [](QLX_SyncCommandList *l) {
             QLX_SyncCommand *c = nullptr;
             l->GetCommand("B", &c);
             // The stored B has 12 files, 3456 bytes and session 1. All three differ here, and
             // still B must not be reported.
             c->SetTotalFiles(1);
             c->SetTotalSpace(2);
             c->SetSessionId(0);
         },
         {}},
        {"a new destination",
         [](QLX_SyncCommandList *l) {
             QLX_SyncCommand *c = nullptr;
             l->GetCommand("B", &c);
             c->SetDestDirectory("/elsewhere");
         },
         {2}},
        {"a new trigger",
         [](QLX_SyncCommandList *l) {
             QLX_SyncCommand *c = nullptr;
             QLX_SyncTrigger *t = nullptr;
             l->GetCommand("A", &c);
             // A change inside a nested section counts for the command that holds it.
             c->GetSyncTriggers()->AddTrigger(QLX_TRIGGER_DAILY, &t);
         },
         {1}},
        {"a renamed command", [](QLX_SyncCommandList *l) { l->RenameCommand("A", "A2"); }, {1}},
        {"a dropped command", [](QLX_SyncCommandList *l) { l->DeleteCommand("B"); }, {2}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Built anew for each case, so one edit can't affect the next and the ids start at 1
        // again.
        QLX_SyncCommandList stored;
        std::uint32_t id = 0;
        QLX_SyncCommand *c = nullptr;
        ASSERT_TRUE(stored.AddCommand("A", QLX_COMMAND_RTD, &id));
        ASSERT_TRUE(stored.GetCommand("A", &c));
        FillCommand(c);
        ASSERT_TRUE(stored.AddCommand("B", QLX_COMMAND_FSD, &id));
        ASSERT_TRUE(stored.GetCommand("B", &c));
        c->SetSourceDirectory("/b");
        c->SetDestDirectory("/b-copy");
        // Gives B real counters; without a finished session there would be nothing for an older
        // copy to differ from.
        ASSERT_TRUE(c->OpenSession());
        ASSERT_TRUE(c->CloseSession(12, 3456));

        QLX_ConfigObj wire("Commands");
        ASSERT_TRUE(stored.Serialize(&wire));
        // Plays the client: it reads the stored list from its serialized form, edits its own copy
        // and sends that back. The stored list itself is not edited.
        QLX_SyncCommandList sent;
        ASSERT_TRUE(sent.Deserialize(&wire));
        k.edit(&sent);
        QLX_ConfigObj back("Commands");
        ASSERT_TRUE(sent.Serialize(&back));
        // Starts with an id no command has, so a call that appends without clearing the vector
        // fails, even when nothing changed.
        std::vector<std::uint32_t> changed{99};
        ASSERT_TRUE(stored.GetChangedCommands(&back, &changed));
        EXPECT_EQ(changed, k.changed);
    }
}

} // namespace
