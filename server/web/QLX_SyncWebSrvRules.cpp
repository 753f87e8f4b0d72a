// File-matching rule pages. Not served yet: every handler answers 0 (404).
#include "server/web/QLX_SyncWebSrv.h"

// Each handler returns a constant without reading its request, so no rule is looked up, changed or
// stored here, and the calls share no state and need no order.
int QLX_SyncWebSrv::EditCommandRules(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::AddCommandRule(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::EditCommandRule(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::DeleteCommandRule(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::CommandRuleSelectCategory(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::PluginGetCategories(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::CommandRuleSelectAttributes(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::CommandRuleSelectExifTag(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

int QLX_SyncWebSrv::RuleSelectNestedRules(tagQLX_HTTP_WEB_DATA *)
{
    return 0;
}

// The command and the int are unnamed and never read, so each value, null included, gives the same
// 0.
int QLX_SyncWebSrv::DoEditCommandRule(tagQLX_HTTP_WEB_DATA *, QLX_SyncCommand *, int)
{
    return 0;
}
