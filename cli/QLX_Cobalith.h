#pragma once
#include <cstdint>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_Object.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"

class QLX_CobalithInterface;
class QLX_Cobalith;
class QLX_SyncTrigger;

// Environment variables that may carry the passwords so that they need not
// appear in the process list. An option given on the command line wins.
inline constexpr const char QLX_ENV_PASSWORD[] = "COBALITH_PASSWORD";
inline constexpr const char QLX_ENV_SMTP_PASSWORD[] = "COBALITH_SMTP_PASSWORD";

// One entry of the command table: the option that selects the command (and
// carries its main argument) and its handler.
struct tagQLX_CLI_COMMAND {
    char Keyword[256];
    int (QLX_Cobalith::*Handler)();
};

// The command-line utility: one command per process. Run parses the command
// line into the option object "Params", loads the configurations, prints the
// banner and runs the handler of the first table entry whose keyword is an
// option. Handlers print their results and errors on stdout and give 1 for
// success, 0 for failure; internal errors go through the report function
// (stderr when no callback is installed).
//
// Handlers that talk to the server start with ConnectServer and delete the
// interface it hands them before they return.
//
// The diagnostic handlers (TestRtf .. Compare) live in
// cli/QLX_CobalithTests.cpp; they may use every member below.
//
// Threads: main thread only.
class QLX_Cobalith : public QLX_Object {
public:
    QLX_Cobalith();
    ~QLX_Cobalith() override;

    // The handler's result; 0 on every failure before a handler runs and
    // when no command keyword is among the options.
    int Run(int argc, char **argv);
    // Every argument into "Params": "-name" selects (or creates) an option,
    // other words are appended to its value with one blank. 0 for a word
    // before the first option, or a joined value beyond 1023 characters
    // (refused with a message, never cut).
    int ParseCommandLine(int argc, char **argv);

    // Connects and logs in with the options "host", "port", "user" and
    // "password"; on success *out is the caller's (delete it), the server's
    // host name, version and product type are stored, and 1 is returned.
    // 0 after a message, with *out null. announce 0 leaves out the
    // "Connected To" line (a second connection of the same command).
    int ConnectServer(QLX_CobalithInterface **out, int announce = 1);
    // Run state -> "Error" (0, 24), "Completed", "Completed With Errors",
    // "Canceled", "Idle" (never run), "Active", "Paused" or "INV".
    static const char *GetCommandStatusName(std::uint32_t state);

    // The usage text on stdout.
    static void PrintUsage();

    QLX_ConfigObj *GetParams() { return &m_Params; }

    // ---- handlers of the command table, in table order ----
    int ServerStatus();
    int SaveStatusReport();
    int ShowCommands();
    int AddCommand();
    int StartCommand();
    int PauseCommand();
    int ResumeCommand();
    int StopCommand();
    int CommandStatus();
    int CommandDebugStatus();
    int CommandTriggers();
    int CommandAddTrigger();
    int CommandEnableTrigger();
    int CommandDisableTrigger();
    int CommandEnableTriggers();
    int CommandDisableTriggers();
    int CommandDeleteTrigger();
    int CommandDeleteTriggers();
    int DeleteCommand();
    int SetupSmtpServer();
    int SmtpServer();
    int TestSmtpServer();
    // Diagnostic commands: cli/QLX_CobalithTests.cpp.
    int TestRtf();
    int TestRtd();
    int TestRtx();
    int TestFsd();
    int TestSts();
    int TestRfs();
    int TestAes();
    int TestAes2();
    int TestParseDir();
    int TestFileSig();
    int TestDownloadFile();
    int TestUploadFile();
    int TestNetControl();
    int TestDirTransfer();
    int Compare();
    int About();
    int Help();
    int Version();

    // Per-type trigger readers: fill trigger from the options "v", "u",
    // "d", "t". 0 after a message.
    int ParsePeriodicTrigger(QLX_SyncTrigger *trigger);
    int ParseDailyTrigger(QLX_SyncTrigger *trigger);
    int ParseWeeklyTrigger(QLX_SyncTrigger *trigger);
    int ParseMonthlyTrigger(QLX_SyncTrigger *trigger);
    int ParseSingleTrigger(QLX_SyncTrigger *trigger);

    // ---- option access ----
    // 1 when "name" is an option (any value).
    int HasOption(const char *name) const;
    // Copies the option's value into buffer (empty when absent). 0, after
    // the message "Option value is too long - <name>", when the value does
    // not fit: a value is never cut.
    int ReadOption(const char *name, char *buffer, std::uint32_t size) const;
    // As ReadOption; an empty value falls back to the environment variable
    // env (when set and not empty). For secrets.
    int ReadSecretOption(const char *name, const char *env, char *buffer, std::uint32_t size) const;
    // As ReadOption and ReadSecretOption, and 0 after printing missing (a
    // plain text, not a format) when the value is empty.
    // A port number option: *port stays as it is when the option is absent
    // or empty; 0 after "Invalid port number - <text>" for a text that is no
    // number from 0 to 65535.
    int ReadPortOption(const char *name, std::uint16_t *port) const;
    int ReadRequiredOption(const char *name, char *buffer, std::uint32_t size, const char *missing) const;
    int ReadRequiredSecret(const char *name, const char *env, char *buffer, std::uint32_t size,
                           const char *missing) const;

protected:
    // Every direct field of obj as one line: the name padded to width, the
    // separator, the value.
    static void PrintFields(const QLX_ConfigObj *obj, int width, const char *separator);
    // Level-5 report of a request the server did not carry out, for the
    // failures that print nothing of their own on stdout. what may be null.
    static void ReportRequestFailed(const char *request, const char *what);
    // Connects, fetches the server's status object and prints its fields
    // padded to width ("about", "server_status").
    int PrintServerStatus(int width);

    QLX_OrvConfig m_ProductConfig;
    QLX_SyncConfigUser m_UserConfig;
    QLX_ConfigObj m_Params;
    std::uint32_t m_DebugFlag = 0;
    std::uint32_t m_ConnectTimeout = 1000;
    std::uint32_t m_ProductId = QLX_PRODUCT_TYPE_COBALITH;
    char m_ServerHostName[256] = {};
    char m_ServerVersion[256] = {};

private:
    int LoadConfigurations();
    // Shared body of start/pause/resume/stop/delete.
    int RunCommandAction(std::uint32_t action);
    // Shared body of the trigger commands: action 0 list, 1 add, 2..4
    // enable/disable/delete one, 5..7 enable/disable/delete all.
    int RunTriggerCommand(std::uint32_t action);
    int ParseDayListTrigger(QLX_SyncTrigger *trigger, std::uint32_t maxDay, int monthly);
    int ReadTriggerTime(QLX_SyncTrigger *trigger);
    // After add_command's connection dropped behind a successful add:
    // connects once more and deletes the command name if it still has the
    // id the add gave. 0 after "Cannot delete command - <name>" when it may
    // still be there.
    int DeleteAddedCommand(const char *name, std::uint32_t id);
};
