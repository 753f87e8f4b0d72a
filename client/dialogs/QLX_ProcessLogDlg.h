#pragma once
#include <QDialog>

class QTreeWidget;
class QLX_ProcessLog;

// The error log of a run: one row per failed operation (type, path, what
// went wrong, date and time).
class QLX_ProcessLogDlg : public QDialog {
    Q_OBJECT
public:
    QLX_ProcessLogDlg(QWidget *parent, QLX_ProcessLog *log);
    void UpdateLogView();
    QTreeWidget *List() { return m_pList; }

private:
    QLX_ProcessLog *m_pLog;
    QTreeWidget *m_pList;
};
