// Command management and trigger commands of the utility.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/QLX_Cobalith.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/model/QLX_ParseTrigger.h"
#include "common/base/QLX_String.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/base/QLX_Report.h"
#include "common/model/QLX_SyncTrigger.h"
#include "common/model/QLX_SyncTriggerList.h"
#include "common/base/QLX_Time.h"

namespace {

// Run states that IsRefused compares with the value GetCommandStatus hands back, so both numbers
// have to match what the server reports.
enum : std::uint32_t {
    kStateActive = 11,
    kStatePaused = 12,
};

// Leading decimal digits after optional blanks and sign, as an unsigned
// 32-bit number read the way a 32-bit strtoul reads it: a magnitude beyond
// 32 bits is 0xFFFFFFFF (never wrapped back into a valid range), and a
// negative number wraps above every range that applies.
std::uint32_t DecimalValue(const char *text)
{
    // strtoull sets errno only on failure and never clears it, so a stale ERANGE from an earlier
    // call would make a good number look too large.
    errno = 0;
    unsigned long long magnitude = std::strtoull(text, nullptr, 10);
    // Skips the same leading blanks as strtoull, so the sign is looked for where the conversion
    // saw it.
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = *p == '-';
    // strtoull has already negated a negative number; undo that to see its size.
    if (negative && magnitude)
        magnitude = 0 - magnitude;
    // Clamping instead of casting matters: 4294967301 cast to 32 bits would become 5 and pass as a
    // valid day, while 0xFFFFFFFF fails every upper limit checked here.
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull)
        return 0xFFFFFFFFu;
    // Text without digits gives 0, which the period and day readers reject. A text of "-5" has
    // magnitude 5 and comes out as 0xFFFFFFFB, far above the limits of 10000, 31 and 7.
    std::uint32_t value = static_cast<std::uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

// Start, pause, resume, stop and delete: which states refuse, and the texts.
struct ActionDef {
    // Option that selects the command; its value is the command name.
    const char *keyword;
    // Format printed when IsRefused turns the action down before any request is sent. Like the
    // next two, it takes exactly one %s, the command name.
    const char *refusal;
    // Format printed when the server did not carry out the request. For a start it is used only
    // when no refusal reason came back.
    const char *failure;
    // Format printed after the server accepted the request.
    const char *success;
};

// These values index kActions, so the order here and the order of the table rows must change
// together. RunCommandAction does no bounds check on them.
enum : std::uint32_t { kStart, kPause, kResume, kStop, kDelete };

// One row per action in enum order, each holding keyword, refusal, failure and success. The texts
// go to printf as formats, so a literal percent sign in them would have to be doubled.
const ActionDef kActions[] = {
    {"start_command", "%s - command is already running.\n", "Unable to start command: %s\n",
     "%s - command started.\n\n"},
    {"pause_command", "%s - command is not active.\n", "Unable to pause command - %s\n", "%s - command paused.\n\n"},
    {"resume_command", "%s - command is not active.\n", "Unable to resume command - %s\n",
     "%s - command resumed.\n\n"},
    {"stop_command", "%s - command is not active.\n", "Unable to stop command: %s\n", "%s - command stopped.\n\n"},
    {"delete_command", "Cannot delete active command - %s\nStop the command and try again.\n",
     "Unable to delete command: %s\n", "%s - command deleted.\n\n"},
};

// Decides from the state just fetched whether an action makes sense. With state 12 (paused), start
// and pause are refused, while resume, stop and delete go on to the server; with state 11
// (active), only pause and stop go on.
bool IsRefused(std::uint32_t action, std::uint32_t state)
{
    switch (action) {
    case kStart:
        return state == kStateActive || state == kStatePaused;
    case kPause:
        return state != kStateActive;
    case kResume:
        return state != kStatePaused;
    case kStop:
        return state != kStateActive && state != kStatePaused;
    default: // delete: a paused command is left to the server
        return state == kStateActive;
    }
}

// Trigger commands.
enum : std::uint32_t {
    // The order carries meaning: values index kTriggerKeywords, everything from kEnableTriggers on
    // acts on the whole list, and each enable/disable/delete run must stay contiguous because
    // RunTriggerCommand subtracts its first value to pick the success text.
    kListTriggers,
    kAddTrigger,
    kEnableTrigger,
    kDisableTrigger,
    kDeleteTrigger,
    kEnableTriggers,
    kDisableTriggers,
    kDeleteTriggers,
};

// Option keyword for each trigger action, indexed by the enum above; action 3, for example, reads
// its command name from "command_disable_trigger".
const char *const kTriggerKeywords[] = {
    "command_triggers",        "command_add_trigger",      "command_enable_trigger",  "command_disable_trigger",
    "command_delete_trigger",  "command_enable_triggers",  "command_disable_triggers", "command_delete_triggers",
};

// The position is the type number given to AddTrigger and used to choose the reader in
// RunTriggerCommand. The names are upper case because the option value is upper-cased before the
// comparison.
const char *const kTriggerTypes[] = {"PERIODIC", "DAILY", "WEEKLY", "MONTHLY", "SINGLE"};

} // namespace

// Asks for the number of commands, then fetches name and state with one request per index. Every
// path destroys the link before returning; a request that fails midway gives 0 although earlier
// rows have already been printed.
int QLX_Cobalith::ShowCommands()
{
    QLX_CobalithInterface *link = nullptr;
    if (!ConnectServer(&link))
        return 0;
    std::uint32_t count = 0;
    if (!link->GetCommandCount(&count)) {
        link->Destroy();
        ReportRequestFailed("GetCommandCount", nullptr);
        return 0;
    }
    if (count == 0) {
        link->Destroy();
        // An empty server is a valid answer, so this counts as success.
        std::printf("No file synchronization commands defined.\n\n");
        return 1;
    }
    // The cast matches %ld, as uint32_t need not be a long. The suffix gives "1 File
    // Synchronization Command:" but "2 File Synchronization Commands:".
    std::printf("%ld File Synchronization Command%s:\n\n", static_cast<long>(count), count == 1 ? "" : "s");
    for (std::uint32_t i = 0; i < count; ++i) {
        char name[256] = {};
        std::uint32_t state = 0;
        if (!link->GetCommandInfo(i, name, &state)) {
            link->Destroy();
            ReportRequestFailed("GetCommandInfo", nullptr);
            return 0;
        }
        std::printf("%-32s %-10s\n", name, GetCommandStatusName(state));
    }
    link->Destroy();
    return 1;
}

// Checks all options before connecting, so a faulty command line never reaches the server. The add
// itself carries only name and type; the directories follow by fetching the new command, changing
// it locally and writing it back with SetCommand.
int QLX_Cobalith::AddCommand()
{
    char name[256];
    char type[256];
    char source[4096];
    char dest[4096];
    if (!ReadRequiredOption("add_command", name, sizeof(name), "\nSync command name is missing.\n"))
        return 0;
    // A blank name or one with control characters could not be told
    // apart in any list; the server refuses it too.
    if (!QLX_SyncCommandList::IsNewNameValid(name)) {
        std::printf("\nInvalid sync command name: it is blank or holds control characters.\n");
        return 0;
    }
    if (!ReadRequiredOption("type", type, sizeof(type), "\nSync command type is missing.\n"))
        return 0;
    // Makes the type case-insensitive: "rtf" and "RTF" both match.
    QLX_StrToUpper(type);
    static const char *const kTypes[] = {"RTF", "RTD", "FSD", "STS"};
    std::uint32_t commandType = 0;
    // The index of the match is the type number sent to the server, so the order of kTypes is
    // significant. "FSD" stops at 2; a value of 4 means that nothing matched.
    while (commandType < 4 && std::strcmp(type, kTypes[commandType]) != 0)
        ++commandType;
    if (commandType == 4) {
        std::printf("\nInvalid sync command type - %s\n", type);
        return 0;
    }
    if (!ReadRequiredOption("source", source, sizeof(source), "\nSource directory is missing.\n"))
        return 0;
    if (!ReadRequiredOption("dest", dest, sizeof(dest), "\nDestination directory is missing.\n"))
        return 0;

    QLX_CobalithInterface *link = nullptr;
    if (!ConnectServer(&link))
        return 0;
    int ok = 0;
    // Set only once the server has accepted the add. When the name already exists it stays 0,
    // which keeps the cleanup below from deleting a command that this call did not create.
    int added = 0;
    std::uint32_t exists = 0;
    // Receives the id of the new command, which DeleteAddedCommand needs to recognise it on a
    // second connection.
    std::uint32_t outValue = 0;
    QLX_SyncCommand command(&m_UserConfig);
    if (!link->IsCommandExists(name, &exists)) {
        std::printf("Cannot check command status.\n");
    } else if (exists) {
        std::printf("%s - command already exists.\n", name);
    } else if (!link->AddCommand(name, commandType, &outValue)) {
        std::printf("Cannot add command - %s\n", name);
    } else {
        added = 1;
        if (!link->GetCommand(name, &command)) {
            std::printf("Cannot access command - %s\n", name);
        } else {
            command.SetSourceDirectory(source);
            command.SetDestDirectory(dest);
            if (!link->SetCommand(name, &command)) {
                std::printf("Cannot update sync command\n");
            } else {
                std::printf("%s - sync command added.\n", name);
                ok = 1;
            }
        }
    }
    // Whatever step failed after the add, no half-made command (without
    // source and destination) stays on the server. A dropped connection
    // can carry no delete: a fresh one does.
    if (added && !ok) {
        // On a live connection the delete can go by name at once. ok stays 0 either way, so the
        // handler reports failure even when the cleanup succeeds.
        if (link->GetNetTransport()->Connected()) {
            if (!link->DeleteCommand(name))
                ReportRequestFailed("DeleteCommand", name);
        } else {
            link->Destroy();
            // Cleared because the object is gone and the final QLX_Destroy would otherwise receive
            // a dangling pointer.
            link = nullptr;
            DeleteAddedCommand(name, outValue);
        }
    }
    QLX_Destroy(link);
    return ok;
}

// Succeeds whenever the command made by the add is known to be gone: deleted here, no longer
// present, or replaced by one with another id. If the add gave id 7 and the name now has id 9,
// nothing is deleted and the result is 1.
int QLX_Cobalith::DeleteAddedCommand(const char *name, std::uint32_t id)
{
    QLX_CobalithInterface *link = nullptr;
    // Passing 0 suppresses a second "Connected To" line within the same command.
    if (!ConnectServer(&link, 0)) {
        std::printf("Cannot delete command - %s\n", name);
        return 0;
    }
    int ok = 1;
    std::uint32_t exists = 0;
    QLX_ConfigObj *raw = nullptr;
    std::uint32_t foundId = 0;
    if (!link->IsCommandExists(name, &exists)) {
        ok = 0;
    } else if (exists) {
        // Only the command this call made: another client may have deleted
        // it and added one of the same name meanwhile.
        if (!link->GetCommandObj(name, &raw) || !raw || !raw->GetField("Id", &foundId))
            ok = 0;
        else if (foundId == id && !link->DeleteCommand(name))
            ok = 0;
    }
    // The object from GetCommandObj belongs to this method and is released on every path past the
    // connect, including a failed field read.
    QLX_Destroy(raw);
    link->Destroy();
    if (!ok)
        std::printf("Cannot delete command - %s\n", name);
    return ok;
}

// Runs one action in a fixed order: read the name, connect, fetch the state, refuse locally if the
// state does not fit, then send the request. action must be one of kStart to kDelete, as it
// indexes kActions directly.
int QLX_Cobalith::RunCommandAction(std::uint32_t action)
{
    const ActionDef &def = kActions[action];
    char name[256];
    if (!ReadRequiredOption(def.keyword, name, sizeof(name), "\nCommand name is missing.\n"))
        return 0;
    QLX_CobalithInterface *link = nullptr;
    if (!ConnectServer(&link))
        return 0;
    std::uint32_t state = 0;
    std::uint32_t errors = 0;
    if (!link->GetCommandStatus(name, &state, &errors)) {
        link->Destroy();
        std::printf("Cannot get command status.\n");
        return 0;
    }
    // The state may change between this check and the request, so it mainly serves to give a
    // precise message; the result of the request still decides.
    if (IsRefused(action, state)) {
        link->Destroy();
        std::printf(def.refusal, name);
        return 0;
    }
    int sent = 0;
    switch (action) {
    case kStart:
        // Start is the only action that passes m_DebugFlag along.
        sent = link->StartCommand(name, m_DebugFlag);
        break;
    case kPause:
        sent = link->PauseCommand(name);
        break;
    case kResume:
        sent = link->ResumeCommand(name);
        break;
    case kStop:
        sent = link->StopCommand(name);
        break;
    default:
        sent = link->DeleteCommand(name);
        break;
    }
    // A refused start says why, as the server recorded it.
    char reason[512] = {};
    // Must run before the link is destroyed, as the reason is fetched over it. For other actions,
    // or when no reason is given, the buffer stays empty and the general text is printed.
    if (!sent && action == kStart)
        link->GetStartRefusal(name, reason, sizeof reason);
    link->Destroy();
    if (reason[0])
        std::printf("Unable to start command: %s - %s\n", name, reason);
    else
        std::printf(sent ? def.success : def.failure, name);
    return sent ? 1 : 0;
}

int QLX_Cobalith::StartCommand() { return RunCommandAction(kStart); }
int QLX_Cobalith::PauseCommand() { return RunCommandAction(kPause); }
int QLX_Cobalith::ResumeCommand() { return RunCommandAction(kResume); }
int QLX_Cobalith::StopCommand() { return RunCommandAction(kStop); }
int QLX_Cobalith::DeleteCommand() { return RunCommandAction(kDelete); }

int QLX_Cobalith::CommandStatus()
{
    char name[256];
    if (!ReadRequiredOption("command_status", name, sizeof(name), "\nCommand name is missing.\n"))
        return 0;
    QLX_CobalithInterface *link = nullptr;
    if (!ConnectServer(&link))
        return 0;
    std::uint32_t state = 0;
    std::uint32_t errors = 0;
    // The result is kept in a variable so that the link can be destroyed once, ahead of both the
    // failure and the success path.
    int ok = link->GetCommandStatus(name, &state, &errors);
    link->Destroy();
    if (!ok) {
        std::printf("Cannot get command status.\n");
        return 0;
    }
    std::printf("%s - command is - %s\n\n", name, GetCommandStatusName(state));
    return 1;
}

// Prints every direct field of the server's status object instead of only the state name. The
// object belongs to this method and is used after the link is gone.
int QLX_Cobalith::CommandDebugStatus()
{
    char name[256];
    if (!ReadRequiredOption("command_debug_status", name, sizeof(name), "\nCommand name is missing.\n"))
        return 0;
    QLX_CobalithInterface *link = nullptr;
    if (!ConnectServer(&link))
        return 0;
    QLX_ConfigObj *status = nullptr;
    int ok = link->GetCommandStatusObj(name, &status);
    link->Destroy();
    // A reported success with a null object is treated as failure too, since PrintFields needs an
    // object to read.
    if (!ok || !status) {
        QLX_Destroy(status);
        ReportRequestFailed("GetCommandStatusObj", name);
        return 0;
    }
    PrintFields(status, 20, ": ");
    status->Destroy();
    return 1;
}

// ---- triggers ----

int QLX_Cobalith::ReadTriggerTime(QLX_SyncTrigger *trigger)
{
    char text[256];
    if (!ReadRequiredOption("t", text, sizeof(text), "Sync trigger time is missing.\n"))
        return 0;
    // Parsed into a local first, so an invalid text leaves the time of the trigger untouched.
    tagQLX_TIME time{};
    if (!QLX_ParseTriggerTime(text, &time)) {
        std::printf("Sync trigger time is invalid.\n");
        return 0;
    }
    trigger->SetTime(&time);
    return 1;
}

// Takes a count from "v" and a unit from "u", and sets them on the trigger only after both are
// valid. With "-v 90 -u minutes" the trigger gets units 0 and value 90.
int QLX_Cobalith::ParsePeriodicTrigger(QLX_SyncTrigger *trigger)
{
    char text[256];
    if (!ReadRequiredOption("v", text, sizeof(text), "Sync trigger time value is missing.\n"))
        return 0;
    std::uint32_t value = DecimalValue(text);
    // Accepts 1 to 10000 whichever unit follows. Zero also covers text without digits.
    if (value == 0 || value > 10000) {
        std::printf("Sync trigger time value is invalid.\n");
        return 0;
    }
    if (!ReadRequiredOption("u", text, sizeof(text), "Sync trigger time units is missing.\n"))
        return 0;
    QLX_StrToUpper(text);
    std::uint32_t units = 0;
    if (std::strcmp(text, "MINUTES") == 0) {
        units = 0;
    } else if (std::strcmp(text, "HOURS") == 0) {
        units = 1;
    } else {
        std::printf("Sync trigger time units is invalid.\n");
        return 0;
    }
    trigger->SetTimeUnits(units);
    trigger->SetTimeValue(value);
    return 1;
}

// A daily trigger needs nothing beyond the time of day from option "t".
int QLX_Cobalith::ParseDailyTrigger(QLX_SyncTrigger *trigger)
{
    return ReadTriggerTime(trigger);
}

// Shared reader for the weekly and monthly types: checks each comma-separated day against
// 1..maxDay and rebuilds the list from the parsed numbers. For a month, "1,05,31" is stored as
// "1,5,31"; order and repeated days are kept. One bad entry rejects the whole list.
int QLX_Cobalith::ParseDayListTrigger(QLX_SyncTrigger *trigger, std::uint32_t maxDay, int monthly)
{
    const char *missing = monthly ? "Sync trigger days of month are missing.\n" : "Sync trigger days of week are missing.\n";
    const char *invalid = monthly ? "Sync trigger days of month are invalid.\n" : "Sync trigger days of week are invalid.\n";
    char text[256];
    if (!ReadRequiredOption("d", text, sizeof(text), missing))
        return 0;
    std::string days;
    std::uint32_t pos = 0;
    char piece[256];
    while (QLX_GetToken(text, &pos, piece, ',', sizeof(piece))) {
        std::uint32_t day = DecimalValue(piece);
        if (day < 1 || day > maxDay) {
            // fputs rather than printf, because the message is chosen at run time and is plain
            // text, not a format.
            std::fputs(invalid, stdout);
            return 0;
        }
        if (!days.empty())
            days += ',';
        days += std::to_string(day);
    }
    // A list of nothing but separators selects no day at all.
    if (days.empty()) {
        std::fputs(invalid, stdout);
        return 0;
    }
    // Read before the days are stored, so a missing or invalid time leaves the day list of the
    // trigger unset.
    if (!ReadTriggerTime(trigger))
        return 0;
    if (monthly)
        trigger->SetMonthDays(days.c_str());
    else
        trigger->SetWeekDays(days.c_str());
    return 1;
}

int QLX_Cobalith::ParseWeeklyTrigger(QLX_SyncTrigger *trigger)
{
    // Days of the week are numbered 1 to 7; 0 and 8 are refused.
    return ParseDayListTrigger(trigger, 7, 0);
}

int QLX_Cobalith::ParseMonthlyTrigger(QLX_SyncTrigger *trigger)
{
    // The limit is 31 for every month; shorter months are not considered here.
    return ParseDayListTrigger(trigger, 31, 1);
}

// Needs both a date from "d" and a time from "t". The date is stored last, after the time has been
// accepted.
int QLX_Cobalith::ParseSingleTrigger(QLX_SyncTrigger *trigger)
{
    char text[256];
    if (!ReadRequiredOption("d", text, sizeof(text), "Sync trigger date is missing.\n"))
        return 0;
    tagQLX_DATE date{};
    if (!QLX_ParseTriggerDate(text, &date)) {
        std::printf("Sync trigger date is invalid.\n");
        return 0;
    }
    if (!ReadTriggerTime(trigger))
        return 0;
    trigger->SetDate(&date);
    return 1;
}

// Edits a local copy: fetches the whole command, changes its trigger list, and sends the command
// back with SetCommand. Until that call nothing on the server has changed, so any earlier failure
// can simply return and drop the copy.
int QLX_Cobalith::RunTriggerCommand(std::uint32_t action)
{
    char name[256];
    if (!ReadRequiredOption(kTriggerKeywords[action], name, sizeof(name), "Sync command name is missing.\n"))
        return 0;
    std::uint32_t id = 0;
    // Only the actions on a single trigger take an id. It is read before connecting, so a missing
    // one costs no connection.
    if (action == kEnableTrigger || action == kDisableTrigger || action == kDeleteTrigger) {
        char text[256];
        if (!ReadRequiredOption("id", text, sizeof(text), "Sync trigger ID is missing.\n"))
            return 0;
        id = DecimalValue(text);
    }
    std::uint32_t triggerType = 0;
    if (action == kAddTrigger) {
        char text[256];
        if (!ReadRequiredOption("type", text, sizeof(text), "Sync trigger type is missing.\n"))
            return 0;
        QLX_StrToUpper(text);
        // Ends with the type number 0 to 4, or 5 when no name matches; "weekly" becomes "WEEKLY"
        // and gives 2.
        while (triggerType < 5 && std::strcmp(text, kTriggerTypes[triggerType]) != 0)
            ++triggerType;
        if (triggerType == 5) {
            std::printf("Invalid sync trigger type - %s\n", text);
            return 0;
        }
    }

    QLX_CobalithInterface *link = nullptr;
    if (!ConnectServer(&link))
        return 0;
    QLX_SyncCommand command(&m_UserConfig);
    if (!link->GetCommand(name, &command)) {
        // The likely mistake is the name: say so rather than name a request.
        std::uint32_t exists = 1;
        // exists starts at 1, so only a successful lookup that says "no" blames the name. If the
        // lookup fails as well, the failed GetCommand is reported instead.
        if (link->IsCommandExists(name, &exists) && !exists)
            QLX_GetReportFunction("QLX_CobalithTools", __LINE__)(5, "No such sync command - %s", name);
        else
            ReportRequestFailed("GetCommand", name);
        link->Destroy();
        return 0;
    }
    // The list is part of the local command object and is not destroyed here; it must not be used
    // beyond the lifetime of command.
    QLX_SyncTriggerList *list = command.GetSyncTriggers();
    // Listing works on the fetched copy alone, so the connection is closed early. Nulling link
    // keeps the common QLX_Destroy at the end from acting on a destroyed object.
    if (action == kListTriggers)
        link->Destroy(), link = nullptr;

    int ok = 0;
    char text[256] = {};
    QLX_SyncTrigger *trigger = nullptr;
    // Adding is exempt because an empty list is its normal starting point. For the other actions
    // there is nothing to do, which counts as success.
    if (action != kAddTrigger && list->Count() == 0) {
        std::printf("No sync triggers configured for this command.\n");
        ok = 1;
    } else if (action == kListTriggers) {
        tagQLX_DATE date{};
        tagQLX_TIME time{};
        // The clock is read once for the whole listing, so the status of every row is worked out
        // against the same moment.
        std::uint64_t absTime = QLX_GetCurrentDateTime(&date, &time);
        for (auto *item = list->GetHead(); item; item = item->GetNext()) {
            QLX_SyncTrigger *t = item->GetItem();
            char description[256] = {};
            char status[256] = {};
            t->BuildDescription(description, sizeof(description));
            t->BuildStatusString(list, &date, &time, absTime, status, sizeof(status));
            std::printf("%-4" PRIu32 " %-40s %s\n", t->GetId(), description, status);
        }
        ok = 1;
    } else if (action == kAddTrigger) {
        char signature[256] = {};
        QLX_SyncTrigger *older = nullptr;
        int filled = 0;
        // The new trigger joins the local list first and is filled in place by the reader for its
        // type. If the reader fails, filled stays 0 and SetCommand is not reached, so the
        // incomplete trigger never gets to the server.
        if (!list->AddTrigger(triggerType, &trigger) || !trigger) {
            std::printf("Cannot add sync trigger object.\n");
        } else {
            switch (triggerType) {
            case 0:
                filled = ParsePeriodicTrigger(trigger);
                break;
            case 1:
                filled = ParseDailyTrigger(trigger);
                break;
            case 2:
                filled = ParseWeeklyTrigger(trigger);
                break;
            case 3:
                filled = ParseMonthlyTrigger(trigger);
                break;
            default:
                filled = ParseSingleTrigger(trigger);
                break;
            }
        }
        if (!filled) {
            // the reader has said why
        } else if (!trigger->BuildSignature(signature, sizeof(signature))) {
            // The new trigger is already in the list, so the search by signature can find the
            // trigger itself; the pointer comparison keeps that from counting as a duplicate. A
            // real duplicate is reported by its description, nothing is sent, and the result is 1.
            std::printf("Cannot build sync trigger signature.\n");
        } else if (list->GetTrigger(signature, &older) && older && older != trigger) {
            older->BuildDescription(text, sizeof(text));
            std::printf("%s - sync trigger already exists.\n", text);
            ok = 1;
        } else if (!link->SetCommand(name, &command)) {
            std::printf("Cannot update sync command - %s\n", name);
        } else {
            trigger->BuildDescription(text, sizeof(text));
            std::printf("%s - Sync Trigger Added\n", text);
            ok = 1;
        }
    } else if (action >= kEnableTriggers) {
        // Handles the three whole-list actions, 5 to 7, which the enum places last. Each one
        // changes the local list and is then sent with a single SetCommand.
        if (action == kEnableTriggers)
            list->EnableAll();
        else if (action == kDisableTriggers)
            list->DisableAll();
        else
            list->ClearAll();
        if (!link->SetCommand(name, &command)) {
            std::printf("Cannot update sync command - %s\n", name);
        } else {
            static const char *const kDone[] = {"%s - Sync Triggers Enabled\n", "%s - Sync Triggers Disabled\n",
                                                "%s - Sync Triggers Deleted\n"};
            // Subtracting the first value of the group gives the text index: kDisableTriggers is
            // 6, 6 - 5 = 1, "Sync Triggers Disabled".
            std::printf(kDone[action - kEnableTriggers], name);
            ok = 1;
        }
    } else if (!list->GetTrigger(id, &trigger) || !trigger) {
        std::printf("Invalid sync trigger ID - %" PRIu32 "\n", id);
        ok = 1;
    } else {
        // Taken before the change, because after DeleteTrigger the trigger pointer must not be
        // used, yet the success message still needs the description.
        trigger->BuildDescription(text, sizeof(text));
        if (action == kEnableTrigger)
            trigger->SetEnabled(1);
        else if (action == kDisableTrigger)
            trigger->SetEnabled(0);
        else
            list->DeleteTrigger(id);
        if (!link->SetCommand(name, &command)) {
            std::printf("Cannot update sync command - %s\n", name);
        } else {
            static const char *const kDone[] = {"%s - Sync Trigger Enabled\n", "%s - Sync Trigger Disabled\n",
                                                "%s - Sync Trigger Deleted\n"};
            // Same indexing for the single-trigger group: kDeleteTrigger is 4, 4 - 2 = 2, "Sync
            // Trigger Deleted".
            std::printf(kDone[action - kEnableTrigger], text);
            ok = 1;
        }
    }
    // Common exit for all actions once the command has been fetched; link is already null here
    // after a listing.
    QLX_Destroy(link);
    return ok;
}

int QLX_Cobalith::CommandTriggers() { return RunTriggerCommand(kListTriggers); }
int QLX_Cobalith::CommandAddTrigger() { return RunTriggerCommand(kAddTrigger); }
int QLX_Cobalith::CommandEnableTrigger() { return RunTriggerCommand(kEnableTrigger); }
int QLX_Cobalith::CommandDisableTrigger() { return RunTriggerCommand(kDisableTrigger); }
int QLX_Cobalith::CommandDeleteTrigger() { return RunTriggerCommand(kDeleteTrigger); }
int QLX_Cobalith::CommandEnableTriggers() { return RunTriggerCommand(kEnableTriggers); }
int QLX_Cobalith::CommandDisableTriggers() { return RunTriggerCommand(kDisableTriggers); }
int QLX_Cobalith::CommandDeleteTriggers() { return RunTriggerCommand(kDeleteTriggers); }
