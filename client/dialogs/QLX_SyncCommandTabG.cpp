/*
 * Edits the main settings of a sync command, with a set of widgets that depends on the command's
 * type. The constructor creates just the widgets that type needs, and the other methods test the
 * optional pointers for null instead of asking for the type again. Text, mode and check boxes
 * travel through FillTab, IsValid and UpdateTab, in that order. Triggers take another path: the
 * slots change the list of the command kept in m_pCommand at once and then redraw the view from
 * it. Each row carries its trigger's id, which is how a row finds its trigger again.
 */
#include "client/dialogs/QLX_SyncCommandTabG.h"

#include <QSize>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVariant>

#include "client/widgets/QLX_ToolButton.h"
#include "client/widgets/QLX_GuiPrompt.h"
#include "client/dialogs/QLX_SyncTriggerDlg.h"
#include "client/dialogs/QLX_SyncTriggersView.h"
#include "common/base/QLX_Report.h"
#include "common/files/QLX_FileSys.h"
#include "common/model/QLX_SyncCommand.h"

// Expands to something callable, so the arguments written after REPORT go to what
// QLX_GetReportFunction returns. __LINE__ is the line where REPORT is used, not this one.
#define REPORT QLX_GetReportFunction("QLX_SyncCommandTabG", __LINE__)

namespace {

// The command keeps paths in 4096 bytes and names and hosts in 256.
constexpr int kPathChars = 4095;
constexpr int kHostChars = 255;

// One entry of the mode combo: the value stored in the command, the text shown and the icon's
// resource path.
struct SyncModeRow {
    std::uint32_t mode;
    const char *text;
    const char *icon;
};
// The order here is only the display order. FillTab and UpdateTab go by the mode kept as item
// data, so rows can be moved without changing what a command stores.
const SyncModeRow kSyncModes[] = {
    {0, "Sync Destination Directory", ":/images/gar_16px.png"},
    {1, "Update Destination Directory", ":/images/gar_16px.png"},
    {2, "Accumulate and Update Files in Destination", ":/images/gar_16px.png"},
    {3, "Two-Way File Synchronization", ":/images/sync_16px.png"},
    {4, "Two-Way File Sync and Accumulation", ":/images/sync_16px.png"},
};

QLabel *FixedLabel(QWidget *parent, const char *text)
{
    auto *label = new QLabel(QString::fromUtf8(text), parent);
    label->setFixedHeight(24);
    return label;
}

QLineEdit *FixedEdit(QWidget *parent, int maxChars)
{
    auto *edit = new QLineEdit(parent);
    edit->setFixedHeight(24);
    // Counts UTF-16 units, not bytes: 255 letters "é" fit the host field but take 510 bytes in
    // UTF-8. The limit in bytes is therefore checked again in IsValid and UpdateTab.
    edit->setMaxLength(maxChars);
    return edit;
}

// The normalised form of a directory field; false when it is empty or
// does not fit the command's 4096 bytes.
bool NormalizedPath(const QLineEdit *edit, char *out)
{
    const QByteArray text = edit->text().toUtf8();
    return QLX_NormalizePath(text.constData(), out, 4096, 1) != 0;
}

// The paths are the server's: a relative one would be read against this
// client's working directory, which means nothing on the server.
bool IsAbsolutePath(const QLineEdit *edit) { return edit->text().startsWith(QLatin1Char('/')); }

// The word in which is put in place of %1, so it must read well before "directory": the callers
// pass "source" and "destination".
void SayNotAbsolute(QWidget *parent, const char *which)
{
    QLX_GuiPrompt::Get()->Message(parent, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                  QStringLiteral("The %1 directory cannot be used: path is not absolute.")
                                      .arg(QLatin1String(which)));
}

} // namespace

QLX_SyncCommandTabG::QLX_SyncCommandTabG(QWidget *parent, QLX_OrvConfig *, QLX_SyncConfigUser *,
                                         QLX_SyncCommand *command)
    : QLX_SyncCommandTab(parent), m_pCommand(command)
{
    setLayout(&m_Layout);
    // The type is read once, here. A command whose type changed later would need a new tab, as no
    // widget is added or removed afterwards.
    const std::uint32_t type = command->GetType();

    m_pSourceLabel = FixedLabel(this, "Source Directory:");
    // Both directory labels get the same width of 150, because the destination row has its own
    // layout and the grid's columns cannot line the two edits up.
    m_pSourceLabel->setFixedSize(150, 24);
    m_pSource = FixedEdit(this, kPathChars);
    m_Layout.addWidget(m_pSourceLabel, 0, 0);
    m_Layout.addWidget(m_pSource, 0, 1);

    auto *destRow = new QHBoxLayout();
    m_pDestLabel = FixedLabel(this, "Destination Directory:");
    m_pDestLabel->setFixedSize(150, 24);
    m_pDest = FixedEdit(this, kPathChars);
    destRow->addWidget(m_pDestLabel);
    destRow->addWidget(m_pDest);
    if (type == QLX_COMMAND_STS) {
        m_pHostLabel = FixedLabel(this, "Host:");
        m_pHost = FixedEdit(this, kHostChars);
        destRow->addWidget(m_pHostLabel);
        destRow->addWidget(m_pHost);
    }
    // Spans both grid columns, so that the host label and edit can share the line with the
    // destination directory.
    m_Layout.addLayout(destRow, 1, 0, 1, 2);

    // Next free grid row; what follows depends on the type. RTF puts its two boxes in rows 2 and
    // 3. RTD has the mode in row 2 and the boxes in 3 and 4. FSD and STS have the mode in row 2
    // and the triggers in 3 and 4.
    int row = 2;
    if (type == QLX_COMMAND_RTD || type == QLX_COMMAND_FSD || type == QLX_COMMAND_STS) {
        m_pSyncModeLabel = FixedLabel(this, "Synchronization Mode:");
        m_pSyncMode = new QComboBox(this);
        m_pSyncMode->setFixedHeight(24);
        for (const auto &m : kSyncModes) {
            m_pSyncMode->addItem(QIcon(QString::fromUtf8(m.icon)), QString::fromUtf8(m.text),
                                 QVariant::fromValue<qulonglong>(m.mode));
            // A mode with a null hint simply gets no tooltip. The index count() - 1 is the item
            // just added.
            if (const char *hint = QLX_GetSyncModeHint(m.mode))
                m_pSyncMode->setItemData(m_pSyncMode->count() - 1, QString::fromUtf8(hint),
                                         Qt::ToolTipRole);
        }
        m_Layout.addWidget(m_pSyncModeLabel, row, 0);
        m_Layout.addWidget(m_pSyncMode, row, 1);
        row = 3;
    }
    if (type == QLX_COMMAND_RTF || type == QLX_COMMAND_RTD) {
        m_pAutoStartLabel = FixedLabel(this, "Auto Start Mode:");
        m_pAutoStart = new QCheckBox(QStringLiteral("Automatically Start Command When Computer Starts"), this);
        m_pAutoStart->setFixedHeight(24);
        m_Layout.addWidget(m_pAutoStartLabel, row, 0);
        m_Layout.addWidget(m_pAutoStart, row, 1);
        row++;
        m_pInitialSyncLabel = FixedLabel(this, "Initial Synchronization:");
        m_pInitialSync = new QCheckBox(QStringLiteral("Enable Initial Synchronization of Existing Files"), this);
        m_pInitialSync->setFixedHeight(24);
        m_Layout.addWidget(m_pInitialSyncLabel, row, 0);
        m_Layout.addWidget(m_pInitialSync, row, 1);
        row++;
    }
    if (type == QLX_COMMAND_FSD || type == QLX_COMMAND_STS) {
        m_pTriggersLabel = FixedLabel(this, "Periodic Sync Triggers:");
        m_Layout.addWidget(m_pTriggersLabel, row, 0);
        m_pAddTrigger = new QLX_ToolButton(this, "Add Trigger ...", 106);
        m_pAddTrigger->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_pAddTrigger->setIcon(QIcon(QStringLiteral(":/images/add_16px.png")));
        m_pAddTrigger->setIconSize(QSize(16, 16));
        // The slot is named by text and looked up at run time, so a renamed AddTrigger has to be
        // changed here and in the context menu by hand.
        connect(m_pAddTrigger, SIGNAL(clicked()), this, SLOT(AddTrigger()));
        m_Layout.addWidget(m_pAddTrigger, row + 1, 0, Qt::AlignTop);
        m_pTriggers = new QLX_SyncTriggersView(this, this);
        m_pTriggers->setRootIsDecorated(false);
        m_pTriggers->setUniformRowHeights(true);
        m_pTriggers->setSortingEnabled(false);
        m_pTriggers->setItemsExpandable(false);
        m_pTriggers->setAllColumnsShowFocus(true);
        m_pTriggers->setColumnCount(2);
        m_pTriggers->setColumnWidth(0, 24);
        m_pTriggers->setColumnWidth(1, 100);
        m_pTriggers->header()->hide();
        connect(m_pTriggers, SIGNAL(itemDoubleClicked(QTreeWidgetItem *, int)), this,
                SLOT(TriggerClicked(QTreeWidgetItem *, int)));
        // The view covers two grid rows: the label stands beside the first and the button beside
        // the second. The stretch on the second lets the view take the spare height while label
        // and button stay together at the top.
        m_Layout.addWidget(m_pTriggers, row, 1, 2, 1);
        m_Layout.setRowStretch(row + 1, 1);
    } else {
        // The empty row after the last widget takes the spare height and keeps the fields at the
        // top.
        m_Layout.setRowStretch(row, 1);
    }
}

// Stops at the first failing field with one message and returns 0. The order of the tests matters:
// an empty text would also fail the test for an absolute path, so it is asked about first to give
// the fitting message.
int QLX_SyncCommandTabG::IsValid()
{
    // Only scratch space for the normalised form, which UpdateTab builds again when it stores the
    // paths.
    char path[4096];
    if (m_pSource->text().isEmpty()) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("Please, specify a source directory."));
        return 0;
    }
    if (!IsAbsolutePath(m_pSource)) {
        SayNotAbsolute(this, "source");
        return 0;
    }
    // The text is known not to be empty here, so a failure is reported as one of length.
    if (!NormalizedPath(m_pSource, path)) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("The source directory is too long (at most 4095 bytes)."));
        return 0;
    }
    if (m_pDest->text().isEmpty()) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("Please, specify a destination directory."));
        return 0;
    }
    if (!IsAbsolutePath(m_pDest)) {
        SayNotAbsolute(this, "destination");
        return 0;
    }
    if (!NormalizedPath(m_pDest, path)) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("The destination directory is too long (at most 4095 bytes)."));
        return 0;
    }
    if (m_pHost && m_pHost->text().isEmpty()) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("Please, specify a destination host name or IP address."));
        return 0;
    }
    // Measured in UTF-8 bytes, since the edit's own limit counts characters: 200 letters "é" can
    // be typed but make 400 bytes and are refused.
    if (m_pHost && m_pHost->text().toUtf8().size() > kHostChars) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("The destination host name is too long (at most 255 bytes)."));
        return 0;
    }
    return 1;
}

// The fields come from the command passed in, but the triggers from m_pCommand. Callers should
// pass the command given to the constructor, so that both parts describe the same one.
int QLX_SyncCommandTabG::FillTab(QLX_SyncCommand *command)
{
    m_pSource->setText(QString::fromUtf8(command->GetSourceDirectory()));
    m_pDest->setText(QString::fromUtf8(command->GetDestDirectory()));
    if (m_pHost)
        m_pHost->setText(QString::fromUtf8(command->GetDestHostName()));
    if (m_pSyncMode) {
        // Cleared first, so that a mode missing from the table leaves the combo blank instead of
        // showing the previous choice. A stored mode of 7 matches no row and the index stays -1.
        m_pSyncMode->setCurrentIndex(-1);
        for (int i = 0; i < m_pSyncMode->count(); i++)
            if (m_pSyncMode->itemData(i, Qt::UserRole).toULongLong() == command->GetSyncMode())
                m_pSyncMode->setCurrentIndex(i);
    }
    if (m_pAutoStart)
        m_pAutoStart->setChecked(command->GetAutoStart() != 0);
    if (m_pInitialSync)
        m_pInitialSync->setChecked(command->GetInitialSync() != 0);
    if (m_pTriggers)
        FillTriggersView();
    return 1;
}

int QLX_SyncCommandTabG::UpdateTab(QLX_SyncCommand *command)
{
    // IsValid has refused what does not fit; a path that still does not
    // normalise keeps the command's stored one rather than a cut one.
    char path[4096];
    // Stores the normalised path, which may differ from the text typed.
    if (NormalizedPath(m_pSource, path))
        command->SetSourceDirectory(path);
    if (NormalizedPath(m_pDest, path))
        command->SetDestDirectory(path);
    if (m_pHost) {
        const QByteArray host = m_pHost->text().toUtf8();
        if (host.size() <= kHostChars)
            command->SetDestHostName(host.constData());
    }
    if (m_pSyncMode) {
        const int i = m_pSyncMode->currentIndex();
        // A blank combo has index -1 and no item data to read, so mode 0 is written.
        command->SetSyncMode(i < 0 ? 0 : static_cast<std::uint32_t>(m_pSyncMode->itemData(i).toULongLong()));
    }
    // Written for every type: where the boxes do not exist, as for FSD and STS, the null test
    // makes both flags 0.
    command->SetAutoStart(m_pAutoStart && m_pAutoStart->isChecked() ? 1 : 0);
    command->SetInitialSync(m_pInitialSync && m_pInitialSync->isChecked() ? 1 : 0);
    if (m_pTriggers)
        EnableSelectedTriggers();
    return 1;
}

int QLX_SyncCommandTabG::FillTriggersView()
{
    if (!m_pTriggers)
        return 0;
    // Deletes the old items, so no row pointer may be used after a call to this method.
    m_pTriggers->clear();
    QLX_SyncTriggerList *list = m_pCommand->GetSyncTriggers();
    for (auto *item = list->GetHead(); item; item = item->GetNext()) {
        QLX_SyncTrigger *trigger = item->GetItem();
        char text[256];
        trigger->BuildDescription(text, sizeof text);
        auto *row = new QTreeWidgetItem(m_pTriggers);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // Tall enough for the whole check box: a row sized to its text cuts it.
        row->setSizeHint(0, QSize(0, 20));
        row->setCheckState(0, trigger->IsEnabled() ? Qt::Checked : Qt::Unchecked);
        row->setText(1, QString::fromUtf8(text));
        // The id is the link from row to trigger. Enabling, editing and deleting look the trigger
        // up by it, so they do not depend on the row's position or on a kept pointer.
        row->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(trigger->GetId()));
    }
    return 1;
}

int QLX_SyncCommandTabG::EnableSelectedTriggers()
{
    if (!m_pTriggers)
        return 0;
    QLX_SyncTriggerList *list = m_pCommand->GetSyncTriggers();
    // Everything is switched off first, so only checked rows need a lookup. A checked row whose
    // trigger is not found ends the loop, and the triggers of later rows then stay disabled.
    list->DisableAll();
    for (int i = 0; i < m_pTriggers->topLevelItemCount(); i++) {
        QTreeWidgetItem *row = m_pTriggers->topLevelItem(i);
        if (row->checkState(0) != Qt::Checked)
            continue;
        const auto id = static_cast<std::uint32_t>(row->data(0, Qt::UserRole).toULongLong());
        QLX_SyncTrigger *trigger = nullptr;
        if (!list->GetTrigger(id, &trigger) || !trigger) {
            REPORT(5, "QLX_SyncCommandTabG::EnableSelectedTriggers: Cannot access job trigger - %lu",
                   static_cast<unsigned long>(id));
            return 0;
        }
        trigger->SetEnabled(1);
    }
    return 1;
}

int QLX_SyncCommandTabG::ShowContextMenu(QContextMenuEvent *event)
{
    // exec blocks until the menu closes, so the menu can live on the stack. Edit and delete are
    // offered even with no row chosen, because their slots check for that themselves.
    QMenu menu(this);
    menu.addAction(QIcon(QStringLiteral(":/images/add_16px.png")), QStringLiteral("Add Trigger ..."), this,
                   SLOT(AddTrigger()));
    menu.addSeparator();
    menu.addAction(QIcon(QStringLiteral(":/images/options_16px.png")), QStringLiteral("Edit Trigger ..."), this,
                   SLOT(EditTrigger()));
    menu.addSeparator();
    menu.addAction(QIcon(QStringLiteral(":/images/close_16px.png")), QStringLiteral("Delete Trigger"), this,
                   SLOT(DeleteTrigger()));
    menu.addAction(QStringLiteral("Delete All Triggers"), this, SLOT(DeleteAllTriggers()));
    menu.exec(event->globalPos());
    return 1;
}

void QLX_SyncCommandTabG::TriggerClicked(QTreeWidgetItem *, int)
{
    // The double click has already made the row current, so the same path serves as for the menu
    // entry.
    EditTrigger();
}

void QLX_SyncCommandTabG::AddTrigger()
{
    // The dialog works on a local trigger. The command's list is not touched until the dialog is
    // accepted, its values are taken over and no equal trigger is found.
    QLX_SyncTrigger copy;
    QLX_SyncTriggerDlg dlg(this, &copy, "Add Periodic File Sync Trigger");
    dlg.FillDialog();
    if (QLX_GuiPrompt::Get()->Exec(&dlg) != QDialog::Accepted)
        return;
    if (!dlg.UpdateTrigger())
        return;
    char signature[256];
    if (!copy.BuildSignature(signature, sizeof signature)) {
        REPORT(5, "QLX_SyncCommandTabG::AddTrigger: cannot build trigger signature");
        return;
    }
    QLX_SyncTriggerList *list = m_pCommand->GetSyncTriggers();
    QLX_SyncTrigger *same = nullptr;
    // This overload searches by signature, not by id. Triggers with equal signatures count as
    // identical, whatever their ids.
    if (list->GetTrigger(signature, &same)) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("An identical periodic job trigger already exists."));
        return;
    }
    QLX_SyncTrigger *added = nullptr;
    if (!list->AddTrigger(copy.GetType(), &added) || !added) {
        REPORT(5, "QLX_SyncCommandTabG::AddTrigger: cannot add new trigger object");
        return;
    }
    // The list has given the new trigger its id. It is saved before SetContent and set again
    // afterwards, so it holds whatever SetContent copies.
    const std::uint32_t id = added->GetId();
    if (!added->SetContent(&copy)) {
        REPORT(5, "QLX_SyncCommandTabG::AddTrigger: cannot update new trigger object");
        // Takes the new entry out again, so that a failed copy leaves no trigger without content
        // in the list. The pointer added must not be used after this.
        list->DeleteTrigger(id);
        return;
    }
    added->SetId(id);
    FillTriggersView();
}

void QLX_SyncCommandTabG::EditTrigger()
{
    if (!m_pTriggers)
        return;
    QTreeWidgetItem *row = m_pTriggers->currentItem();
    if (!row || !row->isSelected())
        return;
    const auto id = static_cast<std::uint32_t>(row->data(0, Qt::UserRole).toULongLong());
    QLX_SyncTriggerList *list = m_pCommand->GetSyncTriggers();
    // Points into the command's list and is used again after the dialog closes, so the trigger
    // must not be deleted while the dialog is open.
    QLX_SyncTrigger *stored = nullptr;
    if (!list->GetTrigger(id, &stored) || !stored) {
        REPORT(5, "QLX_SyncCommandTabG::EditTrigger: Cannot access sync trigger - %lu", static_cast<unsigned long>(id));
        return;
    }
    // Edits go to a copy: cancelling, a failed update or a duplicate leaves the stored trigger as
    // it was.
    QLX_SyncTrigger copy;
    if (!copy.SetContent(stored)) {
        REPORT(5, "QLX_SyncCommandTabG::EditTrigger: Cannot copy sync trigger - %lu", static_cast<unsigned long>(id));
        return;
    }
    QLX_SyncTriggerDlg dlg(this, &copy, "Edit Periodic File Sync Trigger");
    dlg.FillDialog();
    if (QLX_GuiPrompt::Get()->Exec(&dlg) != QDialog::Accepted)
        return;
    if (!dlg.UpdateTrigger())
        return;
    char signature[256];
    if (!copy.BuildSignature(signature, sizeof signature)) {
        REPORT(5, "QLX_SyncCommandTabG::EditTrigger: cannot build trigger signature");
        return;
    }
    QLX_SyncTrigger *same = nullptr;
    // A trigger accepted without changes finds itself by its signature. Only a match with another
    // trigger is a duplicate, hence the comparison with stored.
    if (list->GetTrigger(signature, &same) && same != stored) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("An identical periodic job trigger already exists."));
        return;
    }
    if (!stored->SetContent(&copy)) {
        REPORT(5, "QLX_SyncCommandTabG::EditTrigger: Cannot update job trigger - %lu", static_cast<unsigned long>(id));
        return;
    }
    FillTriggersView();
}

void QLX_SyncCommandTabG::DeleteTrigger()
{
    if (!m_pTriggers)
        return;
    // Being current is not enough: after a deselection a row can remain current, and it must not
    // be deleted then.
    QTreeWidgetItem *row = m_pTriggers->currentItem();
    if (!row || !row->isSelected())
        return;
    m_pCommand->GetSyncTriggers()->DeleteTrigger(static_cast<std::uint32_t>(row->data(0, Qt::UserRole).toULongLong()));
    FillTriggersView();
}

void QLX_SyncCommandTabG::DeleteAllTriggers()
{
    if (!m_pTriggers)
        return;
    // Takes effect on the command at once and without a question, like the single delete.
    m_pCommand->GetSyncTriggers()->ClearAll();
    FillTriggersView();
}
