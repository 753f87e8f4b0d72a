#pragma once
#include <QTreeWidget>
#include <cstdint>

class QLX_DebugLog;

// The lower pane of the main window: the server's message log as the status
// poll fetches it, newest last, at most 1000 rows. Its context menu's
// "Clear Log" emits ClearLog().
class QLX_ClientLogView : public QTreeWidget {
    Q_OBJECT
public:
    explicit QLX_ClientLogView(QWidget *parent);
    // Appends the messages of log and advances *lastId to the newest id
    // seen. A session id other than the last one seen empties the view first
    // (the server's log was cleared).
    void Update(QLX_DebugLog *log, std::uint32_t sessionId, std::uint32_t *lastId);
    void ClearDebugLog();

signals:
    void ClearLog();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    std::uint32_t m_SessionId = 0xFFFFFFFFu;
};

// Icon of a report level (3 information, 4 warning, 5 error, else debug).
const char *QLX_LevelIcon(std::uint32_t level);
