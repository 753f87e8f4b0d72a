/*
 * Gives the editor's tabs a common base that accepts their input.
 */
#include "client/dialogs/QLX_SyncCommandTab.h"

QLX_SyncCommandTab::QLX_SyncCommandTab(QWidget *parent) : QWidget(parent)
{
    m_Valid = 1;
}

QLX_SyncCommandTab::~QLX_SyncCommandTab() {}

int QLX_SyncCommandTab::IsValid()
{
    return 1;
}
