/*
 * Hosts the rule editor as a tab page: filling refreshes the editor and storing makes it write its
 * rules back, both ignoring the command passed in because the editor got the rule list in the
 * constructor.
 */
#include "client/dialogs/QLX_SyncCommandTabR.h"

#include "client/dialogs/QLX_SearchRules.h"
#include "common/config/QLX_SyncConfigUser.h"

QLX_SyncCommandTabR::QLX_SyncCommandTabR(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user,
                                         QLX_SearchRuleList *rules)
    : QLX_SyncCommandTab(parent)
{
    setLayout(&m_Layout);
    m_pEditor = new QLX_SearchRules(this, product, user, rules, 0, "Synchronize Files Matching Criteria", 1);
    m_Layout.addWidget(m_pEditor, 1);
}

int QLX_SyncCommandTabR::FillTab(QLX_SyncCommand *)
{
    m_pEditor->UpdateWidget();
    return 1;
}

int QLX_SyncCommandTabR::UpdateTab(QLX_SyncCommand *)
{
    m_pEditor->UpdateSearchOperation();
    return 1;
}
