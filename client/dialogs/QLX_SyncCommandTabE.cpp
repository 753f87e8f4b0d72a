/*
 * Edits the list of directories a sync command leaves out. FillTab turns the command's list into
 * rows, the slots then change nothing but those rows, and UpdateTab rebuilds the command's list
 * from them, so between the two calls the tree holds the working state. Adding and editing refuse
 * a text that some row already has, while loading takes the entries as they come.
 */
#include "client/dialogs/QLX_SyncCommandTabE.h"

#include <QIcon>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

#include "client/widgets/QLX_GuiPrompt.h"
#include "client/dialogs/QLX_InputDlg.h"
#include "common/model/QLX_SyncCommand.h"

namespace {

QToolButton *BigButton(QWidget *parent, const char *text, const char *icon)
{
    auto *button = new QToolButton(parent);
    button->setText(QString::fromUtf8(text));
    button->setIcon(QIcon(QString::fromUtf8(icon)));
    button->setFixedSize(40, 58);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(32, 32));
    return button;
}

} // namespace

QLX_SyncCommandTabE::QLX_SyncCommandTabE(QWidget *parent, QLX_OrvConfig *) : QLX_SyncCommandTab(parent)
{
    setLayout(&m_Layout);
    m_pList = new QTreeWidget(this);
    m_pList->setRootIsDecorated(false);
    m_pList->setUniformRowHeights(true);
    m_pList->setSortingEnabled(false);
    m_pList->setItemsExpandable(false);
    m_pList->setAllColumnsShowFocus(true);
    m_pList->setFocus();
    m_pList->setColumnCount(2);
    m_pList->setHeaderLabels({QString(), QStringLiteral("Exclude Directories")});
    m_pList->setColumnWidth(0, 22);
    m_pList->setColumnWidth(1, 120);
    // String-based connections are matched by signature at run time: renaming the slot without
    // changing this text still compiles, but the double click then does nothing.
    connect(m_pList, SIGNAL(itemDoubleClicked(QTreeWidgetItem *, int)), this,
            SLOT(ExcludeDirClicked(QTreeWidgetItem *, int)));
    m_Layout.addWidget(m_pList, 1);

    auto *buttons = new QVBoxLayout();
    m_pAdd = BigButton(this, "Add", ":/images/add_ydir_32px.png");
    m_pDel = BigButton(this, "Del", ":/images/del_ydir_32px.png");
    connect(m_pAdd, SIGNAL(clicked()), this, SLOT(AddExcludeDir()));
    connect(m_pDel, SIGNAL(clicked()), this, SLOT(DeleteExcludeDir()));
    buttons->addWidget(m_pAdd, 32);
    buttons->addWidget(m_pDel, 32);
    buttons->addStretch(1);
    m_Layout.addLayout(buttons, 0);
}

int QLX_SyncCommandTabE::AddExcludeItem(const char *entry)
{
    if (!entry || !*entry)
        return 0;
    // Giving the tree as parent appends the row at the end and makes the tree its owner, so rows
    // keep the order of the calls.
    auto *row = new QTreeWidgetItem(m_pList);
    // Only the first byte picks the icon: "$work" gets the action folder, "/data/tmp" the plain
    // one.
    row->setIcon(0, QIcon(entry[0] == '$' ? QStringLiteral(":/images/folder_action_16px.png")
                                          : QStringLiteral(":/images/folder_16px.png")));
    row->setText(1, QString::fromUtf8(entry));
    m_pList->scrollToItem(row);
    return 1;
}

int QLX_SyncCommandTabE::FindExcludeItem(const char *entry)
{
    if (!entry)
        return 0;
    for (int i = 0; i < m_pList->topLevelItemCount(); i++)
        if (m_pList->topLevelItem(i)->text(1).toUtf8() == entry)
            return 1;
    return 0;
}

int QLX_SyncCommandTabE::FillTab(QLX_SyncCommand *command)
{
    // Without this a second call would append the entries again.
    m_pList->clear();
    for (auto *item = command->GetExcludeDirs()->GetHead(); item; item = item->GetNext())
        AddExcludeItem(item->GetName());
    return 1;
}

int QLX_SyncCommandTabE::UpdateTab(QLX_SyncCommand *command)
{
    QLX_List<std::uint32_t> *dirs = command->GetExcludeDirs();
    // Emptied first, so that deleted rows vanish from the command and its order becomes that of
    // the rows.
    dirs->Clear();
    for (int i = 0; i < m_pList->topLevelItemCount(); i++) {
        const QByteArray text = m_pList->topLevelItem(i)->text(1).toUtf8();
        dirs->AddItemToTail(0u, text.constData());
    }
    return 1;
}

void QLX_SyncCommandTabE::AddExcludeDir()
{
    QLX_InputDlg dlg(this, "Add Exclude Directory", 1, 0);
    char value[4096];
    if (QLX_GuiPrompt::Get()->Exec(&dlg) != QDialog::Accepted || !dlg.GetInputValue(value, sizeof value, 0))
        return;
    if (FindExcludeItem(value)) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("The specified exclude directory already exists."));
        return;
    }
    AddExcludeItem(value);
}

void QLX_SyncCommandTabE::ExcludeDirClicked(QTreeWidgetItem *, int)
{
    // Works from the current row, not the signal's arguments. In Qt a row can be current without
    // being selected, hence both tests.
    QTreeWidgetItem *row = m_pList->currentItem();
    if (!row || !row->isSelected())
        return;
    const QByteArray old = row->text(1).toUtf8();
    QLX_InputDlg dlg(this, "Edit Exclude Directory", 1, 0);
    dlg.FillDialog(old.constData());
    char value[4096];
    if (QLX_GuiPrompt::Get()->Exec(&dlg) != QDialog::Accepted || !dlg.GetInputValue(value, sizeof value, 0))
        return;
    // Unchanged text must leave here: the search below would find this very row and report the
    // entry as a duplicate.
    if (old == value)
        return;
    if (FindExcludeItem(value)) {
        QLX_GuiPrompt::Get()->Message(this, QLX_GuiPrompt::Information, QStringLiteral("Message"),
                                      QStringLiteral("The specified exclude directory already exists."));
        return;
    }
    row->setText(1, QString::fromUtf8(value));
}

void QLX_SyncCommandTabE::DeleteExcludeDir()
{
    // The texts are copied out because clear() deletes the items. With rows a, b, c and b
    // selected, a and c are put back in that order; with nothing selected all three return.
    std::vector<QByteArray> kept;
    for (int i = 0; i < m_pList->topLevelItemCount(); i++) {
        QTreeWidgetItem *row = m_pList->topLevelItem(i);
        if (!row->isSelected())
            kept.push_back(row->text(1).toUtf8());
    }
    m_pList->clear();
    for (const QByteArray &entry : kept)
        AddExcludeItem(entry.constData());
}
