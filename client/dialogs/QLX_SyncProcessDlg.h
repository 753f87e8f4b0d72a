#pragma once
#include <QDialog>
#include <cstdint>

class QComboBox;
class QVBoxLayout;
class QLX_CobalithInterface;
class QLX_ConfigObj;
class QLX_OrvConfig;
class QLX_StatusLabel;
class QLX_StatusList;
class QLX_SyncConfigUser;
class QLX_ToolButton;

// The process view of one command: status line, the engine's counters, and
// Sync, Pause, Stop, the performance box (shows the engine's mode), Errors
// and Close. Polls the server every 200 ms while open; a failed request
// ends it with "Cannot communicate with Cobalith Server", or with
// "<name> - command does not exist" when the server no longer has the
// command (another client deleted it).
//
// The client interface belongs to the caller, who keeps it alive (the main
// window holds its GUI update lock while this runs).
class QLX_SyncProcessDlg : public QDialog {
    Q_OBJECT
public:
    QLX_SyncProcessDlg(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user, QLX_ConfigObj *params,
                       QLX_CobalithInterface *client, const char *name);
    ~QLX_SyncProcessDlg() override;

    // First update, then the 200 ms timer: 1; 0 when the update failed (no
    // timer; the dialog has been rejected).
    int StartPolling();
    // One update; 1 when it succeeded.
    int UpdateStatus();
    static const char *GetStatusText(std::uint32_t state, std::uint32_t *level);

    QLX_StatusLabel *StatusLabel() { return m_pStatusLabel; }
    QLX_StatusList *StatusList() { return m_pStatusList; }
    QLX_ToolButton *SyncButton() { return m_pSync; }
    QLX_ToolButton *PauseButton() { return m_pPause; }
    QLX_ToolButton *StopButton() { return m_pStop; }
    QLX_ToolButton *ErrorsButton() { return m_pErrors; }
    QLX_ToolButton *CloseButton() { return m_pClose; }
    QComboBox *PerfBox() { return m_pPerf; }
    std::uint32_t GetLastStatus() const { return m_LastStatus; }

public slots:
    void StartProcess();
    void PauseProcess();
    void StopProcess();
    void PerfModeChanged(int index);
    void ShowErrors();
    void CloseDialog();

protected:
    void timerEvent(QTimerEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void OnCommError(const char *message);
    // The end after a failed status or label request, with the box that fits.
    void OnRequestFailed();
    void StopTimer();
    void FillValues(QLX_ConfigObj *values);
    void LongRequests(bool on);

    int m_TimerId = -1;
    std::uint32_t m_LastStatus = 0xFFFFFFFFu;
    std::uint32_t m_StartFlags = 0;
    std::uint32_t m_SettingPerf = 0;
    QVBoxLayout *m_pLayout;
    QLX_OrvConfig *m_pProduct;
    QLX_SyncConfigUser *m_pUser;
    QLX_ConfigObj *m_pParams;
    QLX_CobalithInterface *m_pClient;
    char m_Name[256] = {};
    QLX_StatusLabel *m_pStatusLabel;
    QLX_StatusList *m_pStatusList;
    QLX_ToolButton *m_pSync;
    QLX_ToolButton *m_pPause;
    QLX_ToolButton *m_pStop;
    QLX_ToolButton *m_pErrors;
    QLX_ToolButton *m_pClose;
    QComboBox *m_pPerf;
};
