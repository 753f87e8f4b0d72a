/*
 * Edits six optional settings of a sync command, each a check box with a text beside it: two
 * notification addresses, two log directories and two actions. A table describes the rows, and the
 * constructor, IsValid, FillTab and UpdateTab loop over it, so box, edit, limit and accessors of a
 * setting share one index. A text can be edited only while its box is ticked; EnableEdits brings
 * the edits in line after every load or click.
 */
#include "client/dialogs/QLX_SyncCommandTabM.h"

#include <QCheckBox>
#include <QLineEdit>

#include "client/widgets/QLX_GuiPrompt.h"
#include "common/model/QLX_SyncCommand.h"

namespace {

// Describes one row. The four function pointers reach the row's flag and text in a command, so the
// loops need no code for a particular setting.
struct MiscRow {
    const char *box;
    const char *message;
    const char *what; // for the too-long refusal
    int maxBytes;
    int (*getFlag)(const QLX_SyncCommand *);
    void (*setFlag)(QLX_SyncCommand *, int);
    const char *(*getText)(const QLX_SyncCommand *);
    void (*setText)(QLX_SyncCommand *, const char *);
};

// Builds a row from the accessors' name stems: SendNotifications becomes GetSendNotifications and
// SetSendNotifications. The lambdas capture nothing, which is what lets them convert to plain
// function pointers.
#define MISC_ROW(box, message, what, maxBytes, Flag, Text)                                                             \
    {                                                                                                                  \
        box, message, what, maxBytes, [](const QLX_SyncCommand *c) { return c->Get##Flag(); },                         \
            [](QLX_SyncCommand *c, int v) { c->Set##Flag(v); }, [](const QLX_SyncCommand *c) { return c->Get##Text(); }, \
            [](QLX_SyncCommand *c, const char *t) { c->Set##Text(t); }                                                 \
    }

// The order is the display order and must match the handlers array in the constructor. The sync
// log row has to stay at index ROW_SYNC_LOG, by which its slot finds the box.
const MiscRow kRows[QLX_SyncCommandTabM::ROWS] = {
    MISC_ROW("Send Error Notifications To:", "Please, specify an E-Mail address to send error notifications to.",
             "The error notification address", 255, SendNotifications, DestAddress),
    MISC_ROW("Send Status Notifications To:", "Please, specify an E-Mail address to send status notifications to.",
             "The status notification address", 255, SendStatusNotifications, StatusNotificationsAddress),
    MISC_ROW("Save Error Log in:", "Please, specify a directory to save error logs to.", "The error log directory",
             4095, SaveErrorLog, ErrorLogDirectory),
    MISC_ROW("Save Sync Log in:", "Please, specify a directory to save sync logs to.", "The sync log directory", 4095,
             SaveSyncLog, SyncLogDirectory),
    MISC_ROW("Execute Pre-Sync Action:", "Please, specify a pre-sync action command to execute.",
             "The pre-sync action", 255, ExecPreSyncAction, PreSyncAction),
    MISC_ROW("Execute Post-Sync Action:", "Please, specify a post-sync action command to execute.",
             "The post-sync action", 255, ExecPostSyncAction, PostSyncAction),
};

#undef MISC_ROW

} // namespace

QLX_SyncCommandTabM::QLX_SyncCommandTabM(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user)
    : QLX_SyncCommandTab(parent), m_pProduct(product), m_pUser(user)
{
    setLayout(&m_Layout);
    // SLOT yields a string, so the slots can sit in an array and be connected by row index in the
    // loop.
    const char *handlers[ROWS] = {SLOT(SendNotificationsClicked()), SLOT(SendStatusNotificationsClicked()),
                                  SLOT(SaveErrorLogClicked()),      SLOT(SaveSyncLogClicked()),
                                  SLOT(PreSyncActionClicked()),     SLOT(PostSyncActionClicked())};
    for (int row = 0; row < ROWS; row++) {
        m_pBox[row] = new QCheckBox(QString::fromUtf8(kRows[row].box), this);
        m_pBox[row]->setFixedHeight(24);
        m_pEdit[row] = new QLineEdit(this);
        m_pEdit[row]->setFixedHeight(24);
        m_pEdit[row]->setMaxLength(kRows[row].maxBytes);
        // clicked() comes from the user's action, not from setChecked. Loading a command therefore
        // does not raise the sync log question, but FillTab has to call EnableEdits itself.
        connect(m_pBox[row], SIGNAL(clicked()), this, handlers[row]);
        m_Layout.addWidget(m_pBox[row], row, 0);
        m_Layout.addWidget(m_pEdit[row], row, 1);
    }
    m_Layout.setRowStretch(ROWS, 1);
    EnableEdits();
}

int QLX_SyncCommandTabM::IsValid()
{
    for (int row = 0; row < ROWS; row++) {
        // An empty text matters only while the box is ticked.
        if (m_pBox[row]->isChecked() && m_pEdit[row]->text().isEmpty()) {
            QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Warning, QStringLiteral("Warning"),
                                          QString::fromUtf8(kRows[row].message));
            return 0;
        }
        // Checked for unticked rows too, because UpdateTab stores their text as well. The size is
        // in UTF-8 bytes, whereas the edit's limit counts characters.
        if (m_pEdit[row]->text().toUtf8().size() > kRows[row].maxBytes) {
            QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Warning, QStringLiteral("Warning"),
                                          QStringLiteral("%1 is too long (at most %2 bytes).")
                                              .arg(QString::fromUtf8(kRows[row].what))
                                              .arg(kRows[row].maxBytes));
            return 0;
        }
    }
    return 1;
}

int QLX_SyncCommandTabM::FillTab(QLX_SyncCommand *command)
{
    for (int row = 0; row < ROWS; row++) {
        m_pBox[row]->setChecked(kRows[row].getFlag(command) != 0);
        m_pEdit[row]->setText(QString::fromUtf8(kRows[row].getText(command)));
    }
    EnableEdits();
    return 1;
}

int QLX_SyncCommandTabM::UpdateTab(QLX_SyncCommand *command)
{
    for (int row = 0; row < ROWS; row++) {
        kRows[row].setFlag(command, m_pBox[row]->isChecked() ? 1 : 0);
        // The text is stored even when the box is off, so an address or directory is still there
        // when the setting is switched on again.
        const QByteArray text = m_pEdit[row]->text().toUtf8();
        if (text.size() <= kRows[row].maxBytes) // IsValid has refused longer ones
            kRows[row].setText(command, text.constData());
    }
    return 1;
}

int QLX_SyncCommandTabM::EnableEdits()
{
    for (int row = 0; row < ROWS; row++)
        m_pEdit[row]->setEnabled(m_pBox[row]->isChecked());
    return 1;
}

void QLX_SyncCommandTabM::SendNotificationsClicked()
{
    // The box has already changed its state when clicked() arrives, so reading it again is enough.
    EnableEdits();
}

void QLX_SyncCommandTabM::SendStatusNotificationsClicked()
{
    EnableEdits();
}

void QLX_SyncCommandTabM::SaveErrorLogClicked()
{
    EnableEdits();
}

void QLX_SyncCommandTabM::SaveSyncLogClicked()
{
    QCheckBox *box = m_pBox[ROW_SYNC_LOG];
    // The question is asked only when the box has just been ticked; clearing it skips the prompt.
    if (box->isChecked() && QLX_GuiPrompt::Get()->Message(
                                this, QLX_GuiPrompt::Warning, QStringLiteral("Warning"),
                                QStringLiteral("All file synchronization actions will be logged\nin the specified "
                                               "directory. Are you sure?"),
                                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        // Any answer but Yes takes the tick back. setChecked does not emit clicked(), so this slot
        // is not entered again and the edit has to be disabled here.
        box->setChecked(false);
        EnableEdits();
        return;
    }
    EnableEdits();
}

void QLX_SyncCommandTabM::PreSyncActionClicked()
{
    EnableEdits();
}

void QLX_SyncCommandTabM::PostSyncActionClicked()
{
    EnableEdits();
}
