#pragma once
#include <QDialog>
#include <cstdint>

class QTreeWidget;
class QLX_DebugLog;

// The message console: every message of a message log, newest last, with
// "Clear" (empties the log) and "Close". It refreshes while open, so
// messages that arrive meanwhile show up.
class QLX_DebugLogDlg : public QDialog {
    Q_OBJECT
public:
    // mode: reserved (the client passes 5).
    QLX_DebugLogDlg(QWidget *parent, const char *title, QLX_DebugLog *log, std::uint32_t mode);
    QTreeWidget *List() { return m_pList; }
    // Rebuilds the rows from the log.
    void Refresh();

public slots:
    void ClearLog();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    QLX_DebugLog *m_pLog;
    QTreeWidget *m_pList;
    std::uint32_t m_ShownLastId = 0xFFFFFFFFu;
    int m_TimerId = 0;
};
