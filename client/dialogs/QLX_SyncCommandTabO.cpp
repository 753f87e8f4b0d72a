/*
 * Shows a command's copy options as a checkable list and writes the ticks back as a bit set. One
 * table gives each option's bit and the command types it is listed for; FillFlagList and
 * MergeFlags both filter through it, so the options shown are the same set that storing replaces.
 * Each row carries its bit as item data, which is how ticks become bits again. FillTab has to run
 * before UpdateTab, because an empty list would store every offered bit as cleared.
 */
#include "client/dialogs/QLX_SyncCommandTabO.h"

#include <QSize>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVariant>

#include "common/model/QLX_SyncCommand.h"

namespace {

enum Listed { ALL, STS_ONLY, NOT_STS };

struct FlagRow {
    std::uint32_t bit;
    Listed listed;
};

// Labels and notes are the ones the web's options page shows.
const FlagRow kFlags[] = {
    {QLX_COPY_ATTRIBUTES, ALL},
    {QLX_COPY_OWNER, ALL},
    {QLX_COPY_DACL, ALL},
    {QLX_COPY_SACL, ALL},
    {QLX_COPY_DIR_TIMES, ALL},
    {QLX_COPY_BIT_LEVEL, ALL},
    {QLX_COPY_VERIFY_BLOCKS, STS_ONLY},
    {QLX_COPY_COMPRESS_BLOCKS, STS_ONLY},
    {QLX_COPY_ENCRYPT_BLOCKS, STS_ONLY},
    {QLX_COPY_VERIFY, NOT_STS},
};

QString FlagText(std::uint32_t bit)
{
    QString text = QString::fromUtf8(QLX_GetCopyMetaDataName(bit));
    const char *note = QLX_GetCopyMetaDataNote(bit);
    // An option with an empty note shows its name alone, without empty parentheses.
    if (*note)
        text += QStringLiteral(" (%1)").arg(QString::fromUtf8(note));
    return text;
}

bool IsListed(const FlagRow &row, std::uint32_t type)
{
    // Listed when both comparisons agree: an STS_ONLY row needs the type to be QLX_COMMAND_STS
    // (true == true), a NOT_STS row needs it to be another one (false == false).
    return row.listed == ALL || (row.listed == STS_ONLY) == (type == QLX_COMMAND_STS);
}

} // namespace

QLX_SyncCommandTabO::QLX_SyncCommandTabO(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user)
    : QLX_SyncCommandTab(parent), m_pProduct(product), m_pUser(user)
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
    m_pList->setHeaderLabels({QString(), QString()});
    m_pList->setColumnWidth(0, 22);
    m_pList->setColumnWidth(1, 200);
    m_pList->header()->hide();
    connect(m_pList, SIGNAL(itemDoubleClicked(QTreeWidgetItem *, int)), this,
            SLOT(FlagClicked(QTreeWidgetItem *, int)));
    connect(m_pList, SIGNAL(itemClicked(QTreeWidgetItem *, int)), this, SLOT(FlagSelected(QTreeWidgetItem *, int)));
    m_Layout.addWidget(m_pList, 1);
}

int QLX_SyncCommandTabO::FillFlagList(std::uint32_t type, std::uint32_t flags)
{
    m_pList->clear();
    for (const FlagRow &row : kFlags)
        if (IsListed(row, type))
            AddFlagItem(FlagText(row.bit).toUtf8().constData(), row.bit, flags);
    return 1;
}

int QLX_SyncCommandTabO::AddFlagItem(const char *text, std::uint32_t bit, std::uint32_t flags)
{
    auto *row = new QTreeWidgetItem(m_pList);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    // Tall enough for the whole check box: a row sized to its text cuts it.
    row->setSizeHint(0, QSize(0, 20));
    row->setCheckState(0, (flags & bit) ? Qt::Checked : Qt::Unchecked);
    row->setText(1, QString::fromUtf8(text));
    // The row's position depends on the type, so the bit itself is kept with the row for
    // GetSelectedFlags.
    row->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(bit));
    return 1;
}

std::uint32_t QLX_SyncCommandTabO::GetSelectedFlags() const
{
    std::uint32_t flags = 0;
    for (int i = 0; i < m_pList->topLevelItemCount(); i++) {
        const QTreeWidgetItem *row = m_pList->topLevelItem(i);
        if (row->checkState(0) == Qt::Checked)
            flags |= static_cast<std::uint32_t>(row->data(0, Qt::UserRole).toULongLong());
    }
    return flags;
}

std::uint32_t QLX_SyncCommandTabO::MergeFlags(std::uint32_t type, std::uint32_t old, std::uint32_t selected)
{
    std::uint32_t offered = 0;
    for (const FlagRow &row : kFlags)
        if (IsListed(row, type))
            offered |= row.bit;
    // With old 1011, offered 0011, selected 0001 and a type mask of 1111 (binary), old keeps 1000,
    // selected adds 0001, and 1001 is stored.
    return ((old & ~offered) | (selected & offered)) & QLX_GetCopyMetaDataTypeMask(type);
}

int QLX_SyncCommandTabO::FillTab(QLX_SyncCommand *command)
{
    return FillFlagList(command->GetType(), command->GetCopyMetaData());
}

int QLX_SyncCommandTabO::UpdateTab(QLX_SyncCommand *command)
{
    // The type is read from the command again, so it must still be the one the list was filled
    // for; an offered bit without a row counts as not ticked.
    command->SetCopyMetaData(MergeFlags(command->GetType(), command->GetCopyMetaData(), GetSelectedFlags()));
    return 1;
}

void QLX_SyncCommandTabO::FlagClicked(QTreeWidgetItem *, int)
{
    // Works on the list's current row, not on the item passed in, and does nothing unless that row
    // is selected.
    QTreeWidgetItem *row = m_pList->currentItem();
    if (!row || !row->isSelected())
        return;
    row->setCheckState(0, row->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void QLX_SyncCommandTabO::FlagSelected(QTreeWidgetItem *, int) {}
