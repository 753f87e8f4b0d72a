/*
 * Watches and controls one command through the client interface. StartPolling makes a first status
 * request and, if that works, starts a 200 ms timer whose ticks run UpdateStatus; Sync, Pause and
 * Stop send their request and then run UpdateStatus at once. The state remembered in m_LastStatus
 * decides whether a reply only refreshes values or rebuilds the list and the button states. A
 * failed status request ends in OnCommError, which stops the timer, shows a message and rejects
 * the dialog. The client is the caller's and must outlive the dialog.
 */
#include "client/widgets/QLX_GuiIcon.h"
#include "client/dialogs/QLX_SyncProcessDlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <memory>
#include <string>

#include "client/QLX_CobalithGui.h"
#include "client/widgets/QLX_GuiPrompt.h"
#include "client/widgets/QLX_ToolButton.h"
#include "client/dialogs/QLX_ProcessLogDlg.h"
#include "client/widgets/QLX_StatusLabel.h"
#include "client/widgets/QLX_StatusList.h"
#include "common/base/QLX_String.h"
#include "common/log/QLX_ProcessLog.h"
#include "common/net/QLX_CobalithInterface.h"
#include "common/model/QLX_RunState.h"

// A macro, not a function, so that __LINE__ is the line of the reporting statement. It expands to
// the report function only; the level and the format follow in their own parentheses.
#define PROCESS_REPORT QLX_GetReportFunction("QLX_SyncProcessDlg", __LINE__)

namespace {

QLX_ToolButton *Button(QWidget *parent, const char *text, const char *icon, int width)
{
    auto *b = new QLX_ToolButton(parent, text, width);
    // A null icon leaves a plain text button, as for Close.
    if (icon) {
        b->setIcon(QIcon(icon));
        b->setIconSize(QSize(16, 16));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    return b;
}

} // namespace

QLX_SyncProcessDlg::QLX_SyncProcessDlg(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user,
                                       QLX_ConfigObj *params, QLX_CobalithInterface *client, const char *name)
    : QDialog(parent), m_pProduct(product), m_pUser(user), m_pParams(params), m_pClient(client)
{
    QLX_StrCopy(m_Name, name ? name : "", sizeof(m_Name));
    m_pLayout = new QVBoxLayout(this);
    m_pStatusLabel = new QLX_StatusLabel(this);
    m_pStatusLabel->SetFontSize(13);
    m_pStatusLabel->setFixedHeight(48);
    m_pStatusLabel->SetStatusString(0, "Please Wait, Inquiring Command Status ...");
    m_pLayout->addWidget(m_pStatusLabel, 0);
    m_pStatusList = new QLX_StatusList(this, 180, 0);
    m_pLayout->addWidget(m_pStatusList, 1);
    auto *line = new QFrame(this);
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    line->setFixedHeight(10);
    m_pLayout->addWidget(line);
    auto *row = new QHBoxLayout();
    m_pSync = Button(this, "Sync", ":/images/start_16px.png", 60);
    m_pPause = Button(this, "Pause", ":/images/pause_16px.png", 66);
    m_pStop = Button(this, "Stop", ":/images/stop_16px.png", 60);
    m_pPerf = new QComboBox(this);
    m_pPerf->addItems({"Full Speed", "Medium Speed", "Low Speed"});
    m_pPerf->setFixedHeight(24);
    m_pErrors = Button(this, "Errors", ":/images/errors_16px.png", 64);
    m_pClose = Button(this, "Close", nullptr, 60);
    row->addWidget(m_pSync);
    row->addWidget(m_pPause);
    row->addWidget(m_pStop);
    row->addWidget(m_pPerf, 1);
    row->addWidget(m_pErrors);
    row->addWidget(m_pClose);
    m_pLayout->addLayout(row);
    connect(m_pSync, &QToolButton::clicked, this, &QLX_SyncProcessDlg::StartProcess);
    connect(m_pPause, &QToolButton::clicked, this, &QLX_SyncProcessDlg::PauseProcess);
    connect(m_pStop, &QToolButton::clicked, this, &QLX_SyncProcessDlg::StopProcess);
    // The string form picks the int version of currentIndexChanged, which is overloaded in Qt 5.
    connect(m_pPerf, SIGNAL(currentIndexChanged(int)), this, SLOT(PerfModeChanged(int)));
    connect(m_pErrors, &QToolButton::clicked, this, &QLX_SyncProcessDlg::ShowErrors);
    connect(m_pClose, &QToolButton::clicked, this, &QLX_SyncProcessDlg::CloseDialog);
    // Everything but Close stays disabled until UpdateStatus knows the state and enables what fits
    // it.
    m_pSync->setEnabled(false);
    m_pPause->setEnabled(false);
    m_pStop->setEnabled(false);
    m_pErrors->setEnabled(false);
    m_pPerf->setEnabled(false);
    setModal(true);
    setWindowTitle(QString::fromUtf8(m_Name));
    // Fixed: a window manager then draws no resize handle under the buttons.
    setFixedSize(480, 272);
    m_pClose->setFocus();
}

QLX_SyncProcessDlg::~QLX_SyncProcessDlg() { StopTimer(); }

// Looks the state up in a fixed table. The level goes to the status label and may be left out by
// passing null. An unknown state still gives a text, with level 5 like a failed or aborted run, so
// callers need no null check.
const char *QLX_SyncProcessDlg::GetStatusText(std::uint32_t state, std::uint32_t *level)
{
    struct Row {
        std::uint32_t State;
        const char *Text;
        std::uint32_t Level;
    };
    static const Row rows[] = {
        {QLX_RUN_FAILED, "File Synchronization Failed", 5},
        {QLX_RUN_COMPLETED, "File Synchronization Successfully Completed", 1},
        {QLX_RUN_IDLE, "Press the 'Sync' Button to Start Operation", 0},
        {QLX_RUN_ACTIVE, "File Synchronization is Active", 4},
        {QLX_RUN_PAUSED, "File Synchronization is Paused", 4},
        {QLX_RUN_PENDING, "File Synchronization is Pending", 4},
        {QLX_RUN_CANCELED, "File Synchronization Canceled", 4},
        {QLX_RUN_COMPLETED_WITH_ERRORS, "File Synchronization Completed With Errors", 4},
        {QLX_RUN_ABORTED, "File Synchronization Aborted", 5},
    };
    for (const Row &r : rows)
        if (r.State == state) {
            if (level)
                *level = r.Level;
            return r.Text;
        }
    if (level)
        *level = 5;
    return "Invalid Task Status";
}

int QLX_SyncProcessDlg::StartPolling()
{
    // The first request comes before the timer: when it fails, the user has already seen the
    // message and the dialog is rejected, so 0 is returned with no timer running.
    if (!UpdateStatus())
        return 0;
    // Call this once per StopTimer, since only one timer id is remembered.
    m_TimerId = startTimer(200);
    return 1;
}

// Matches by name: the label in column 1 is the field looked up in the reply, so the rows must
// exist first. A label without a value in the reply keeps its text, which is "NA" on a new row.
void QLX_SyncProcessDlg::FillValues(QLX_ConfigObj *values)
{
    if (!values)
        return;
    for (int r = 0; r < m_pStatusList->topLevelItemCount(); r++) {
        QTreeWidgetItem *item = m_pStatusList->topLevelItem(r);
        QByteArray title = item->text(1).toUtf8();
        char value[256];
        if (values->GetField(title.constData(), value, sizeof(value)))
            item->setText(2, QString::fromUtf8(value));
    }
}

int QLX_SyncProcessDlg::UpdateStatus()
{
    std::uint32_t session = 0, state = 0, perf = 0, errors = 0;
    char statusName[256] = {};
    QLX_ConfigObj *values = nullptr;
    if (!m_pClient ||
        !m_pClient->GetCommandStatusFull(m_Name, &session, &state, statusName, &perf, &errors, &values)) {
        // Starting from null makes this delete valid whether or not the failed call had set the
        // pointer.
        delete values;
        OnRequestFailed();
        return 0;
    }
    // Frees the values on every return below, including the one for a failed labels request.
    std::unique_ptr<QLX_ConfigObj> own(values);
    // An unchanged state skips the labels request and the rebuild. For the replies idle, active,
    // active, the second rebuilds the list and the third only refreshes the values. A failed state
    // takes the rebuild branch each time.
    if (state == m_LastStatus && state != QLX_RUN_FAILED) {
        if (state == QLX_RUN_ACTIVE)
            FillValues(values);
    } else {
        m_pStatusList->clear();
        QLX_ConfigObj *labels = nullptr;
        // A successful call that delivers no labels object counts as a failure too.
        if (!m_pClient->GetCommandStatusLabels(m_Name, &labels) || !labels) {
            delete labels;
            PROCESS_REPORT(5, "Cannot get command status labels");
            OnRequestFailed();
            return 0;
        }
        QList<QTreeWidgetItem *> rows;
        for (std::uint32_t i = 0; i < labels->GetFieldCount(); i++) {
            QLX_Field *f = nullptr;
            // Only plain fields become rows; nested objects are passed over.
            if (!labels->GetFieldByIndex(i, &f) || f->IsConfigObj())
                continue;
            auto *item = new QTreeWidgetItem();
            // The field's value names the icon file and its name is the label: a value of "x.png"
            // loads ":/images/x.png".
            item->setIcon(0, QLX_GuiIcon((std::string(":/images/") + (f->GetValue() ? f->GetValue() : "")).c_str()));
            item->setText(1, QString::fromUtf8(f->GetName() ? f->GetName() : ""));
            item->setText(2, "NA");
            rows.append(item);
        }
        delete labels;
        // The list owns the items from here on, so the local pointers are not deleted.
        m_pStatusList->addTopLevelItems(rows);
        m_LastStatus = state;
        std::uint32_t level = 0;
        const char *text = GetStatusText(state, &level);
        m_pStatusLabel->SetStatusString(level, text);
        // Paused, for example, leaves Sync, Stop and the speed box enabled and Pause disabled.
        m_pSync->setEnabled(state != QLX_RUN_ACTIVE);
        m_pPause->setEnabled(state == QLX_RUN_ACTIVE);
        m_pStop->setEnabled(state == QLX_RUN_ACTIVE || state == QLX_RUN_PAUSED);
        m_pErrors->setEnabled(errors > 0);
        m_pPerf->setEnabled(state == QLX_RUN_ACTIVE || state == QLX_RUN_PAUSED);
        // Has to follow addTopLevelItems, because FillValues walks the rows already in the list.
        // It runs for any state here, so a command that is no longer active shows its values too.
        FillValues(values);
    }
    // The box has the indexes 0 to 2; a mode of 3 or more leaves it as it is.
    if (m_pPerf->currentIndex() != static_cast<int>(perf) && perf < 3) {
        m_SettingPerf = 1;
        m_pPerf->setCurrentIndex(static_cast<int>(perf));
        m_SettingPerf = 0;
    }
    return 1;
}

// Switches the reply timeout between the one for actions and the one for polling. The transport
// keeps the setting, so each call with true needs one with false before the next status request.
void QLX_SyncProcessDlg::LongRequests(bool on)
{
    if (m_pClient)
        m_pClient->GetNetTransport()->SetReplyTimeout(on ? QLX_GUI_ACTION_TIMEOUT_MS : QLX_GUI_POLL_TIMEOUT_MS);
}

void QLX_SyncProcessDlg::StartProcess()
{
    LongRequests(true);
    if (!m_pClient->StartCommand(m_Name, m_StartFlags)) {
        // The buffer is zeroed and the reason used only if one is delivered; otherwise the report
        // gives just the command's name.
        char reason[512] = {};
        if (m_pClient->GetStartRefusal(m_Name, reason, sizeof reason))
            PROCESS_REPORT(5, "Cannot start command - %s - %s", m_Name, reason);
        else
            PROCESS_REPORT(5, "Cannot start command - %s", m_Name);
    }
    LongRequests(false);
    // Shows the new state at once instead of at the next tick.
    UpdateStatus();
}

// A refused request is only reported and the dialog stays open; the state shown afterwards is the
// one the server returns, whether or not the pause took effect.
void QLX_SyncProcessDlg::PauseProcess()
{
    LongRequests(true);
    if (!m_pClient->PauseCommand(m_Name))
        PROCESS_REPORT(5, "Cannot pause command - %s", m_Name);
    LongRequests(false);
    UpdateStatus();
}

void QLX_SyncProcessDlg::StopProcess()
{
    LongRequests(true);
    if (!m_pClient->StopCommand(m_Name))
        PROCESS_REPORT(5, "Cannot stop command - %s", m_Name);
    LongRequests(false);
    UpdateStatus();
}

// The control interface has no request to change a running command's
// performance mode; the box only shows it.
void QLX_SyncProcessDlg::PerfModeChanged(int) {}

void QLX_SyncProcessDlg::ShowErrors()
{
    QLX_ProcessLog log(500);
    if (!m_pClient->GetCommandErrors(m_Name, &log)) {
        PROCESS_REPORT(5, "Cannot get error log for command - %s", m_Name);
        return;
    }
    // The viewer gets a pointer to the local log, so it has to be finished before this method
    // returns.
    QLX_ProcessLogDlg dlg(this, &log);
    dlg.UpdateLogView();
    QLX_GuiPrompt::Get()->Exec(&dlg);
}

void QLX_SyncProcessDlg::StopTimer()
{
    // An id of -1 means that no timer runs, so the error path, the close handler and the
    // destructor can each call this, in any order.
    if (m_TimerId != -1) {
        killTimer(m_TimerId);
        m_TimerId = -1;
    }
}

void QLX_SyncProcessDlg::OnCommError(const char *message)
{
    // Stopped before the message: a tick handled while it is open would send another request and
    // could open a second message.
    StopTimer();
    if (message)
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Critical, "Error", message);
    reject();
}

// The server refuses a name it no longer has just as a lost connection fails:
// only asking whether the command exists tells the two apart.
void QLX_SyncProcessDlg::OnRequestFailed()
{
    // Starts at 1 so that "does not exist" needs a successful answer saying so; without a client,
    // or when this query fails too, the communication message is shown.
    std::uint32_t exists = 1;
    if (m_pClient && m_pClient->IsCommandExists(m_Name, &exists) && !exists) {
        const std::string text = std::string(m_Name) + " - command does not exist";
        OnCommError(text.c_str());
        return;
    }
    OnCommError("Cannot communicate with Cobalith Server");
}

// A null message stops the timer and rejects the dialog without showing anything.
void QLX_SyncProcessDlg::CloseDialog() { OnCommError(nullptr); }

void QLX_SyncProcessDlg::timerEvent(QTimerEvent *event)
{
    // After StopTimer the remembered id is -1, which no timer has, so a late tick sends no
    // request.
    if (event->timerId() == m_TimerId)
        UpdateStatus();
}

// Keys are not passed on to QDialog, so Escape does not reject the dialog and Enter triggers no
// default button.
void QLX_SyncProcessDlg::keyPressEvent(QKeyEvent *) {}

// The window's own close button comes here and not through OnCommError, so the timer has to be
// stopped here as well. QDialog's handler, which would call reject, is not run.
void QLX_SyncProcessDlg::closeEvent(QCloseEvent *event)
{
    StopTimer();
    event->accept();
}
