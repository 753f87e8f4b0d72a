#pragma once

#include <QVBoxLayout>
#include <cstdint>

#include "client/dialogs/QLX_SyncCommandTab.h"

class QTreeWidget;
class QTreeWidgetItem;
class QLX_OrvConfig;
class QLX_SyncConfigUser;

// "Options": the copy options a command type offers, as a checkable list.
// Storing replaces only the offered bits and clears those that do not apply
// to the type (the block options outside server-to-server, file
// verification in it); the other bits that apply are kept, as the web's
// options page keeps the bits it does not offer.
class QLX_SyncCommandTabO : public QLX_SyncCommandTab
{
    Q_OBJECT
public:
    QLX_SyncCommandTabO(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user);
    int FillTab(QLX_SyncCommand *command) override;
    int UpdateTab(QLX_SyncCommand *command) override;

    // Rebuilds the list for a type from a bit set; 1.
    int FillFlagList(std::uint32_t type, std::uint32_t flags);
    // Appends one row (checked when flags has bit); 1.
    int AddFlagItem(const char *text, std::uint32_t bit, std::uint32_t flags);
    // OR of the checked rows' bits.
    std::uint32_t GetSelectedFlags() const;
    // The bit set stored for a type: old with the type's offered bits
    // replaced by selected, and every bit outside the type's mask
    // (QLX_GetCopyMetaDataTypeMask, the web's too) cleared.
    static std::uint32_t MergeFlags(std::uint32_t type, std::uint32_t old, std::uint32_t selected);

    QTreeWidget *GetFlagList() const { return m_pList; }

public slots:
    // Double click: toggles the current (selected) row.
    void FlagClicked(QTreeWidgetItem *item, int column);
    void FlagSelected(QTreeWidgetItem *item, int column);

private:
    QLX_OrvConfig *m_pProduct;
    QLX_SyncConfigUser *m_pUser;
    QVBoxLayout m_Layout;
    QTreeWidget *m_pList = nullptr;
};
