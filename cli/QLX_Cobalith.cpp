/*
 * Carries out one command line of the utility: the arguments become named fields in m_Params, the
 * product and user configurations are loaded, and the first table keyword found among the fields
 * selects the handler. Run keeps that order, because loading already looks at an option. The
 * ReadOption family takes values back out of m_Params, and ConnectServer uses it to find the host,
 * port and login before it hands an open link to its caller, who must destroy it. Results are 1
 * for success and 0 for failure; a failure is mostly reported where it is found, so callers just
 * pass the 0 on.
 */
#include "cli/QLX_Cobalith.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/net/QLX_CobalithInterface.h"
#include "common/config/QLX_ConfigRoot.h"
#include "common/config/QLX_DefaultLogin.h"
#include "common/base/QLX_Report.h"
#include "common/base/QLX_String.h"
#include "common/base/QLX_System.h"
#include "common/base/QLX_Version.h"
#include "common/model/QLX_RunState.h"
#include "platform/PlatErrors.h"
#include "platform/PlatInstanceLock.h"
#include "platform/PlatSystem.h"

namespace {

// Room for a joined option value: at most 1023 characters.
constexpr std::size_t kValueBuffer = 1024;

// The local computer as the default server host.
constexpr const char kLocalHost[] = "localhost";

// PrintUsage writes the entries in order with fputs, which adds no line end, so each entry carries
// its own. The command table also has keywords without a help text here, such as pause_command.
const char *const kUsage[] = {
    "\nCobalith Command Line Utility Usage:\n\n",
    "cobalith -show_commands\n\n",
    "Shows configured file synchronization commands.\n\n",
    "cobalith -add_command <Command Name> -type <Command Type> -source <Source Dir> -dest <Dest Dir>\n\n",
    "Adds a new file synchronization command.\n\n",
    "The command type should be set to one of the following values:\n\n",
    "FSD - Periodic File Synchronization Command\n",
    "RTF - Real-Time File Synchronization Command\n",
    "RTD - Real-Time Directory Synchronization Command\n\n",
    "cobalith -start_command <Command Name>\n\n",
    "Starts the specified file synchronization command.\n\n",
    "cobalith -stop_command <Command Name>\n\n",
    "Stops the specified file synchronization command.\n\n",
    "cobalith -command_status <Command Name>\n\n",
    "Shows the current status of the specified command.\n\n",
    "cobalith -delete_command <Command Name>\n\n",
    "Deletes the specified file synchronization command.\n\n",
    "cobalith -command_triggers <Command Name>\n\n",
    "Shows file synchronization command triggers.\n\n",
    "cobalith -command_add_trigger <Command Name> -type <Trigger Type> <Options>\n\n",
    "Adds a file synchronization command trigger.\n\n",
    "The trigger type may be set to one of the following values:\n\n",
    "PERIODIC - Triggers the sync command according to the specified time interval.\n",
    "cobalith -command_add_trigger <Command Name> -type PERIODIC -v <Time Value> -u <HOURS | MINUTES>\n\n",
    "DAILY - Triggers the sync command every day at the specified time.\n",
    "cobalith -command_add_trigger <Command Name> -type DAILY -t <HH:MM>\n\n",
    "WEEKLY - Triggers the sync command on selected days of week at the specified time.\n",
    "cobalith -command_add_trigger <Command Name> -type WEEKLY -d <1,2,3...7> -t <HH:MM>\n\n",
    "MONTHLY - Triggers the sync command on selected days of month at the specified time.\n",
    "cobalith -command_add_trigger <Command Name> -type MONTHLY -d <1,2,3...31> -t <HH:MM>\n\n",
    "SINGLE - Triggers the sync command one time only at the specified date and time.\n",
    "cobalith -command_add_trigger <Command Name> -type SINGLE -d <YYYY/MM/DD> -t <HH:MM>\n\n",
    "cobalith -command_enable_trigger <Command Name> -id <Trigger ID>\n\n",
    "Enables the specified sync command trigger.\n\n",
    "cobalith -command_disable_trigger <Command Name> -id <Trigger ID>\n\n",
    "Disables the specified sync command trigger.\n\n",
    "cobalith -command_enable_triggers <Command Name>\n\n",
    "Enables all sync command triggers.\n\n",
    "cobalith -command_disable_triggers <Command Name>\n\n",
    "Disables all sync command triggers.\n\n",
    "cobalith -command_delete_trigger <Command Name> -id <Trigger ID>\n\n",
    "Deletes the specified sync command trigger.\n\n",
    "cobalith -command_delete_triggers <Command Name>\n\n",
    "Deletes all sync command triggers.\n\n",
    "cobalith -save_status_report <File Name>\n\n",
    "Saves file synchronization statistics and status report.\n\n",
    "cobalith -about\n\n",
    "Shows version information about the Cobalith server.\n\n",
    "cobalith -v\n\n",
    "Shows version information about the Cobalith command line utility.\n\n",
};

// Fills the command table; the end entry has an empty keyword.
void BuildCommandTable(tagQLX_CLI_COMMAND *table)
{
    struct Def {
        const char *keyword;
        int (QLX_Cobalith::*handler)();
    };
    // The order is a priority, since Run takes the first entry whose keyword was given. "v" has to
    // stay behind command_add_trigger: a PERIODIC trigger passes its time value as -v, and with
    // "v" earlier that command line would only show the version. Keywords are written without the
    // dash, as ParseCommandLine stores them.
    static const Def defs[] = {
        {"server_status", &QLX_Cobalith::ServerStatus},
        {"save_status_report", &QLX_Cobalith::SaveStatusReport},
        {"show_commands", &QLX_Cobalith::ShowCommands},
        {"add_command", &QLX_Cobalith::AddCommand},
        {"start_command", &QLX_Cobalith::StartCommand},
        {"pause_command", &QLX_Cobalith::PauseCommand},
        {"resume_command", &QLX_Cobalith::ResumeCommand},
        {"stop_command", &QLX_Cobalith::StopCommand},
        {"command_status", &QLX_Cobalith::CommandStatus},
        {"command_debug_status", &QLX_Cobalith::CommandDebugStatus},
        {"command_triggers", &QLX_Cobalith::CommandTriggers},
        {"command_add_trigger", &QLX_Cobalith::CommandAddTrigger},
        {"command_enable_trigger", &QLX_Cobalith::CommandEnableTrigger},
        {"command_disable_trigger", &QLX_Cobalith::CommandDisableTrigger},
        {"command_enable_triggers", &QLX_Cobalith::CommandEnableTriggers},
        {"command_disable_triggers", &QLX_Cobalith::CommandDisableTriggers},
        {"command_delete_trigger", &QLX_Cobalith::CommandDeleteTrigger},
        {"command_delete_triggers", &QLX_Cobalith::CommandDeleteTriggers},
        {"delete_command", &QLX_Cobalith::DeleteCommand},
        {"setup_smtp_server", &QLX_Cobalith::SetupSmtpServer},
        {"smtp_server", &QLX_Cobalith::SmtpServer},
        {"test_smtp_server", &QLX_Cobalith::TestSmtpServer},
        {"test_rtf", &QLX_Cobalith::TestRtf},
        {"test_rtd", &QLX_Cobalith::TestRtd},
        {"test_rtx", &QLX_Cobalith::TestRtx},
        {"test_fsd", &QLX_Cobalith::TestFsd},
        {"test_sts", &QLX_Cobalith::TestSts},
        {"test_rfs", &QLX_Cobalith::TestRfs},
        {"test_aes", &QLX_Cobalith::TestAes},
        {"test_aes2", &QLX_Cobalith::TestAes2},
        {"test_parse_dir", &QLX_Cobalith::TestParseDir},
        {"test_file_sig", &QLX_Cobalith::TestFileSig},
        {"test_download_file", &QLX_Cobalith::TestDownloadFile},
        {"test_upload_file", &QLX_Cobalith::TestUploadFile},
        {"test_net_control", &QLX_Cobalith::TestNetControl},
        {"test_dir_transfer", &QLX_Cobalith::TestDirTransfer},
        {"compare", &QLX_Cobalith::Compare},
        {"about", &QLX_Cobalith::About},
        {"help", &QLX_Cobalith::Help},
        {"v", &QLX_Cobalith::Version},
    };
    std::size_t i = 0;
    for (const Def &d : defs) {
        QLX_StrCopy(table[i].Keyword, d.keyword, sizeof(table[i].Keyword));
        table[i].Handler = d.handler;
        ++i;
    }
    // The empty keyword is what ends the loop in Run; it takes the extra slot after the last
    // command.
    table[i].Keyword[0] = 0;
    table[i].Handler = nullptr;
}

// Must match the number of entries in defs. Run sizes its table as this plus one for the end
// entry, and BuildCommandTable fills it without a bounds check, so a new command needs this raised
// as well.
constexpr std::size_t kCommandCount = 40;

} // namespace

// The configurations are not loaded here but in Run, after the command line is parsed, because the
// no_user_config option decides whether the user configuration is loaded at all.
QLX_Cobalith::QLX_Cobalith()
    : m_ProductConfig(QLX_PRODUCT_TYPE_NONE), m_UserConfig(&m_ProductConfig), m_Params("Params")
{
    m_Valid = m_UserConfig.IsValid() && m_Params.IsValid();
}

QLX_Cobalith::~QLX_Cobalith() = default;

void QLX_Cobalith::PrintUsage()
{
    for (const char *line : kUsage)
        std::fputs(line, stdout);
}

// True also for an option with an empty value, which is what a keyword without words, such as
// -about, looks like after parsing. Fields that hold a config object do not count.
int QLX_Cobalith::HasOption(const char *name) const
{
    QLX_Field *field = nullptr;
    return m_Params.GetFieldByName(name, &field) && field && !field->IsConfigObj();
}

// Returns 0 only for a value that does not fit. An option that is absent or empty gives 1 and an
// empty buffer, so callers test buffer[0] to see whether there is a value. The size must be at
// least 1.
int QLX_Cobalith::ReadOption(const char *name, char *buffer, std::uint32_t size) const
{
    buffer[0] = 0;
    QLX_Field *field = nullptr;
    if (!m_Params.GetFieldByName(name, &field) || !field || !field->GetValue())
        return 1;
    if (!QLX_StrCopy(buffer, field->GetValue(), size)) {
        // Emptied again so that a caller never works with a cut value.
        buffer[0] = 0;
        std::printf("Option value is too long - %s\n", name);
        return 0;
    }
    return 1;
}

// The option wins and the environment variable is only the fallback. With neither set the result
// is still 1 with an empty buffer, as in ReadOption.
int QLX_Cobalith::ReadSecretOption(const char *name, const char *env, char *buffer, std::uint32_t size) const
{
    if (!ReadOption(name, buffer, size))
        return 0;
    if (buffer[0])
        return 1;
    std::string value = PlatGetEnv(env);
    if (value.empty())
        return 1;
    if (!QLX_StrCopy(buffer, value.c_str(), size)) {
        buffer[0] = 0;
        // Names the variable, not the option, since the long value came from there.
        std::printf("Option value is too long - %s\n", env);
        return 0;
    }
    return 1;
}

// Leaves *port as it was when the option is absent or empty, so the caller sets its default
// beforehand; ConnectServer starts with 0.
int QLX_Cobalith::ReadPortOption(const char *name, std::uint16_t *port) const
{
    char text[256];
    if (!ReadOption(name, text, sizeof(text)))
        return 0;
    // The text serves to tell a missing option from a bad one and to quote it in the message; the
    // number itself comes from GetField.
    if (text[0] && !m_Params.GetField(name, port)) {
        std::printf("Invalid port number - %s\n", text);
        return 0;
    }
    return 1;
}

// Treats an empty value like a missing option and prints the caller's text for both. The text goes
// through fputs, so it needs its own line end. A value that is too long was already reported by
// ReadOption and does not print the missing text.
int QLX_Cobalith::ReadRequiredOption(const char *name, char *buffer, std::uint32_t size, const char *missing) const
{
    if (!ReadOption(name, buffer, size))
        return 0;
    if (!buffer[0]) {
        std::fputs(missing, stdout);
        return 0;
    }
    return 1;
}

// Counts as missing only when neither the option nor the environment variable gives a value.
int QLX_Cobalith::ReadRequiredSecret(const char *name, const char *env, char *buffer, std::uint32_t size,
                                     const char *missing) const
{
    if (!ReadSecretOption(name, env, buffer, size))
        return 0;
    if (!buffer[0]) {
        std::fputs(missing, stdout);
        return 0;
    }
    return 1;
}

// A word with a leading dash opens an option, and the words after it are joined with single spaces
// into its value. "-add_command My Job -type FSD" gives add_command = "My Job" and type = "FSD",
// so names with spaces work without quotes. No arguments at all is not an error here.
int QLX_Cobalith::ParseCommandLine(int argc, char **argv)
{
    if (argc <= 1)
        return 1;
    QLX_Field *current = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // Each word with a leading dash is taken as a name, so a value word cannot begin with one.
        if (arg[0] == '-') {
            const char *name = arg + 1;
            QLX_Field *field = nullptr;
            // A repeated option finds its earlier field and goes on filling it: "-d 1 -d 2" leaves
            // "1 2".
            if (!m_Params.GetFieldByName(name, &field) || !field) {
                m_Params.AddField(name, "", 1);
                field = nullptr;
                // The new field is looked up again because the pointer is needed for the words
                // that follow.
                if (!m_Params.GetFieldByName(name, &field) || !field) {
                    std::printf("Internal error 1123.\n");
                    return 0;
                }
            }
            current = field;
            continue;
        }
        // A word before the first option belongs to nothing; the 0 makes Run print the usage.
        if (!current)
            return 0;
        const char *old = current->GetValue();
        std::size_t oldLen = old ? std::strlen(old) : 0;
        std::size_t wordLen = std::strlen(arg);
        // The extra 1 is the joining space: "My" and "Job" make 2 + 1 + 3 = 6. The first word of a
        // value gets no space.
        std::size_t newLen = oldLen ? oldLen + 1 + wordLen : wordLen;
        // Equal is already too long, because the terminator needs the last byte: 1023 characters
        // fit, 1024 do not.
        if (newLen >= kValueBuffer) {
            std::printf("Option value is too long - %s\n", current->GetName() ? current->GetName() : "");
            return 0;
        }
        // Built in a separate buffer because old points at the value of the very field that
        // SetValue is about to change.
        char joined[kValueBuffer];
        if (oldLen) {
            std::memcpy(joined, old, oldLen);
            joined[oldLen] = ' ';
            // The added 1 copies the word's terminator, which ends the joined text.
            std::memcpy(joined + oldLen + 1, arg, wordLen + 1);
        } else {
            std::memcpy(joined, arg, wordLen + 1);
        }
        if (!current->SetValue(joined)) {
            std::printf("Internal error 1123.\n");
            return 0;
        }
    }
    return 1;
}

// Loads the product configuration first, since loading the user profile takes it as input. The
// profile then gets up to two reads: one that leaves the file alone, and one under the server's
// lock that may end in a reset to the defaults.
int QLX_Cobalith::LoadConfigurations()
{
    // The utility only reads: missing files give the defaults in memory, and
    // nothing is created (only a corrupt profile that no server holds is
    // reset, below).
    if (!m_ProductConfig.Init("cblith") || !m_ProductConfig.LoadConfig(0)) {
        // Only chooses the message: a type that is neither NONE, the starting value, nor COBALITH
        // means the file belongs to something else, while the other two mean that loading itself
        // failed.
        std::uint32_t type = m_ProductConfig.GetProductType();
        if (type != QLX_PRODUCT_TYPE_NONE && type != QLX_PRODUCT_TYPE_COBALITH)
            QLX_GetReportFunction("QLX_CobalithInit", __LINE__)(5, "Product configuration file is invalid.");
        else
            QLX_GetReportFunction("QLX_CobalithInit", __LINE__)(5, "Unable to load product configuration.");
        return 0;
    }
    // A load that succeeds can still bring another type, or NONE, so the type is checked on its
    // own.
    if (m_ProductConfig.GetProductType() != QLX_PRODUCT_TYPE_COBALITH) {
        QLX_GetReportFunction("QLX_CobalithInit", __LINE__)(5, "Product configuration file is invalid.");
        return 0;
    }
    // Skips only the user profile; the product configuration has already been loaded and checked
    // by now.
    if (HasOption("no_user_config"))
        return 1;
    if (!m_UserConfig.Init(nullptr)) {
        QLX_GetReportFunction("QLX_CobalithInit", __LINE__)(5, "Unable to load user configuration file.");
        return 0;
    }
    // First read without touching the file: a profile this process cannot
    // decode may be a running server's, written under another profile key.
    if (m_UserConfig.LoadConfig(&m_ProductConfig, 0, 0))
        return 1;
    // Only a profile that could not be decoded is reset; one that cannot be
    // read for a system reason is left alone.
    if (m_UserConfig.GetLoadError() != QLX_LOAD_CORRUPT) {
        QLX_GetReportFunction("QLX_CobalithInit", __LINE__)(5, "Unable to load user configuration file.");
        return 0;
    }
    // The reset runs only with the server's lock on the root held here, so
    // no server runs on the profile now nor starts on it meanwhile.
    char root[4096];
    // Declared at function level so that it lives through the second read and the reset. In a
    // narrower scope it would be gone before SaveConfig.
    PlatInstanceLock rootLock;
    std::uint32_t holder = 0;
    std::uint32_t lockError = 0;
    if (!QLX_GetConfigRoot(root, sizeof(root)) ||
        !rootLock.Acquire(root, QLX_SERVER_LOCK_NAME, &holder, &lockError)) {
        // If the root could not be determined, Acquire was not called and lockError is still 0, so
        // this message does not print an unset root or holder.
        if (lockError == CBL_ERR_CANNOT_OPEN_NOW)
            QLX_GetReportFunction("QLX_CobalithInit", __LINE__)(
                5,
                "A Cobalith server (process %" PRIu32
                ") is running on the configuration root - %s; its user profile is left as it is.",
                holder, root);
        QLX_GetReportFunction("QLX_CobalithInit", __LINE__)(5, "Unable to load user configuration file.");
        return 0;
    }
    // Read again under the lock, now keeping a profile that fails aside.
    if (m_UserConfig.LoadConfig(&m_ProductConfig, 0))
        return 1;
    // Checked again because the second read is a new attempt and may fail for another reason than
    // the first. Only a profile that is still undecodable goes on to the reset.
    if (m_UserConfig.GetLoadError() != QLX_LOAD_CORRUPT) {
        QLX_GetReportFunction("QLX_CobalithInit", __LINE__)(5, "Unable to load user configuration file.");
        return 0;
    }
    QLX_GetReportFunction("QLX_CobalithInit", __LINE__)(
        4, "User configuration file is corrupted.\nReseting the current user profile to the default configuration.");
    // The chain stops at the first failure, so SaveConfig is reached only with a complete set of
    // defaults in memory.
    if (!m_UserConfig.Init(nullptr) || !m_UserConfig.InitDefConfig() || !m_UserConfig.SaveConfig()) {
        QLX_GetReportFunction("QLX_CobalithInit", __LINE__)(5, "Unable to reset user configuration file.");
        return 0;
    }
    return 1;
}

// Returns the handler's result. A 0 also stands for a bad command line, a failed load, or no known
// keyword among the options.
int QLX_Cobalith::Run(int argc, char **argv)
{
    tagQLX_CLI_COMMAND table[kCommandCount + 1];
    BuildCommandTable(table);
    // Has to come before LoadConfigurations, which asks for an option. The usage is printed only
    // for a line that cannot be parsed; an unknown option passes here as an ordinary field.
    if (!ParseCommandLine(argc, argv)) {
        PrintUsage();
        return 0;
    }
    if (!LoadConfigurations())
        return 0;
    m_Params.GetField("debug", &m_DebugFlag);
    std::printf("\nCobalith Command Line Utility v%s\n\n", QLX_VERSION_STRING);
    for (const tagQLX_CLI_COMMAND *c = table; c->Keyword[0]; ++c) {
        // The remaining fields stay in m_Params as the handler's arguments. A second keyword on
        // the same line is not run.
        if (HasOption(c->Keyword))
            return (this->*(c->Handler))();
    }
    return 0;
}

// Gives a fixed text that the caller must not free. Failed and aborted runs share "Error", and a
// state not listed gives "INV" rather than null, so the result can be printed directly.
const char *QLX_Cobalith::GetCommandStatusName(std::uint32_t state)
{
    switch (state) {
    case QLX_RUN_FAILED:
    case QLX_RUN_ABORTED:
        return "Error";
    case QLX_RUN_COMPLETED:
        return "Completed";
    case QLX_RUN_IDLE:
        return "Idle";
    case QLX_RUN_ACTIVE:
        return "Active";
    case QLX_RUN_PAUSED:
        return "Paused";
    case QLX_RUN_CANCELED:
        return "Canceled";
    case QLX_RUN_COMPLETED_WITH_ERRORS:
        return "Completed With Errors";
    default:
        return "INV";
    }
}

// On success *out is an open, logged-in link that the caller must destroy. On each failure *out
// stays null, a link already made is destroyed here, and the reason has been printed.
int QLX_Cobalith::ConnectServer(QLX_CobalithInterface **out, int announce)
{
    *out = nullptr;
    char host[256];
    char user[256];
    char password[256];
    if (!ReadOption("host", host, sizeof(host)) || !ReadOption("user", user, sizeof(user)) ||
        !ReadSecretOption("password", QLX_ENV_PASSWORD, password, sizeof(password)))
        return 0;
    if (!host[0])
        QLX_StrCopy(host, kLocalHost, sizeof(host));
    if (!user[0])
        QLX_StrCopy(user, QLX_DEFAULT_LOGIN_USER, sizeof(user));
    if (!password[0])
        QLX_StrCopy(password, QLX_DEFAULT_LOGIN_PASSWORD, sizeof(password));
    std::uint16_t port = 0;
    if (!ReadPortOption("port", &port))
        return 0;
    // 0 stands for a port that was not given, and the product's control port takes its place.
    if (!port)
        port = QLX_GetServerControlPort(QLX_PRODUCT_TYPE_COBALITH);

    QLX_CobalithInterface *link = new (std::nothrow) QLX_CobalithInterface();
    if (!link || !link->IsValid()) {
        std::printf("Cannot create Cobalith interface object.\n");
        // The link may be null here, because new with nothrow returns null instead of throwing.
        // The later failure paths know it is not null and call its own Destroy.
        QLX_Destroy(link);
        return 0;
    }
    std::uint32_t err = 0;
    if (!link->Connect(host, port, m_ConnectTimeout, &err)) {
        char why[256];
        std::printf("\nCannot connect to Cobalith Server @ %s:%ld (ERR:%" PRIu32 " - %s)\n", host,
                    static_cast<long>(port), err, QLX_GetErrorDescr(err, why, sizeof why));
        link->Destroy();
        return 0;
    }
    char localHost[256];
    QLX_GetHostName(localHost, sizeof(localHost));
    std::uint32_t accepted = 0;
    // Gives two separate answers: the result tells whether the request went through, accepted
    // whether the server took the user and password. They lead to different messages below.
    int sent = link->Login(localHost, user, password, &accepted, nullptr, nullptr);
    std::memset(password, 0, sizeof(password));
    if (!sent) {
        std::printf("\nCannot login to Cobalith Server - %s@%s\n", user, host);
        link->Destroy();
        return 0;
    }
    // Anything but 1 counts as a refusal, including the 0 set beforehand.
    if (accepted != 1) {
        QLX_GetReportFunction("QLX_CobalithTools", __LINE__)(5, "Cobalith Server authentication failed.");
        QLX_GetReportFunction("QLX_CobalithTools", __LINE__)(5, "Please, login with a valid user name and password.");
        link->Destroy();
        return 0;
    }
    char reserved[256] = {};
    std::uint32_t reserved1 = 0;
    // Fills the members with the server's name, version and product, so they hold usable values
    // only after a successful connect. The two reserved values are received and dropped.
    if (!link->GetServerInfo(m_ServerHostName, m_ServerVersion, &m_ProductId, &reserved1, reserved)) {
        QLX_GetReportFunction("QLX_CobalithTools", __LINE__)(5, "Cannot get Cobalith Server info");
        link->Destroy();
        return 0;
    }
    if (announce)
        std::printf("Connected To: Cobalith Server v%s\n\n", m_ServerVersion);
    *out = link;
    return 1;
}

// Fetches the status, closes the connection and only then prints, so the link is not held open
// during the output.
int QLX_Cobalith::PrintServerStatus(int width)
{
    QLX_CobalithInterface *link = nullptr;
    if (!ConnectServer(&link))
        return 0;
    QLX_ConfigObj *status = nullptr;
    int ok = link->GetStatusObj(&status);
    // Destroyed before the result is looked at, so that success and failure both release it.
    link->Destroy();
    if (!ok || !status) {
        // Reached with a null status, or with one that was set although the request failed, so it
        // is released without assuming either.
        QLX_Destroy(status);
        ReportRequestFailed("GetStatusObj", nullptr);
        return 0;
    }
    PrintFields(status, width, " ");
    status->Destroy();
    return 1;
}

int QLX_Cobalith::About()
{
    return PrintServerStatus(20);
}

// Pads each name on the right to width, then adds the separator and the value. With width 20 a
// name of 4 characters gets 16 spaces; a longer name is printed whole and shifts its value to the
// right. A null name or value prints as empty.
void QLX_Cobalith::PrintFields(const QLX_ConfigObj *obj, int width, const char *separator)
{
    for (std::uint32_t i = 0; i < obj->GetFieldCount(); ++i) {
        QLX_Field *f = nullptr;
        if (obj->GetFieldByIndex(i, &f) && f)
            std::printf("%-*s%s%s\n", width, f->GetName() ? f->GetName() : "", separator,
                        f->GetValue() ? f->GetValue() : "");
    }
}

// The detail is optional: null or empty text leaves out the dash and what follows. The request
// name tells the failures apart, because __LINE__ is taken here and not at the caller.
void QLX_Cobalith::ReportRequestFailed(const char *request, const char *what)
{
    if (what && what[0])
        QLX_GetReportFunction("QLX_CobalithTools", __LINE__)(5, "Cobalith Server request %s failed - %s", request, what);
    else
        QLX_GetReportFunction("QLX_CobalithTools", __LINE__)(5, "Cobalith Server request %s failed", request);
}

int QLX_Cobalith::Help()
{
    PrintUsage();
    return 1;
}

// Nothing is left to print, because Run writes the line with the version before it calls a
// handler.
int QLX_Cobalith::Version()
{
    return 1;
}
