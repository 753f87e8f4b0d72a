#pragma once

#include <QVBoxLayout>

#include "client/dialogs/QLX_SyncCommandTab.h"

class QLX_OrvConfig;
class QLX_SearchRuleList;
class QLX_SearchRules;
class QLX_SyncConfigUser;

// "Rules": the command's file-matching rules in the rule editor, which is
// bound to the command's rule list from construction on; UpdateTab stores
// the editor into it.
class QLX_SyncCommandTabR : public QLX_SyncCommandTab
{
    Q_OBJECT
public:
    QLX_SyncCommandTabR(QWidget *parent, QLX_OrvConfig *product, QLX_SyncConfigUser *user, QLX_SearchRuleList *rules);
    int FillTab(QLX_SyncCommand *command) override;
    int UpdateTab(QLX_SyncCommand *command) override;

    QLX_SearchRules *GetEditor() const { return m_pEditor; }

private:
    QVBoxLayout m_Layout;
    QLX_SearchRules *m_pEditor = nullptr;
};
