// File-matching rule pages. Rules are edited on a copy of the command (the
// command copies list, item id = command id); Save on the top-level rules
// page hands the copy's rules to the live command.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/config/QLX_ConfigChange.h"
#include "common/base/QLX_String.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/model/QLX_ConfigLockGuard.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/model/QLX_SyncCommandList.h"
#include "common/rules/QLX_SearchRule.h"
#include "common/rules/QLX_SearchRuleFactory.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "server/web/pages/QLX_HttpRules.h"
#include "server/web/pages/QLX_SyncWebSrv.h"
#include "server/web/http/QLX_WebEscape.h"
#include "server/web/pages/QLX_WebForms.h"

namespace {

// The rules of list and of every list nested in it, in order: false with
// the reason of the first rule its own IsValid refuses.
bool AllRulesValid(QLX_SearchRuleList *list, std::string *why)
{
    // Walks depth first: a nested list is entered rather than asked for its own IsValid. The walk
    // stops at the first refusal, and an empty list passes.
    for (auto *item = list->GetRuleList()->GetHead(); item; item = item->GetNext()) {
        QLX_SearchRule *rule = item->GetItem();
        if (auto *nested = dynamic_cast<QLX_SearchRuleList *>(rule)) {
            if (!AllRulesValid(nested, why))
                return false;
            continue;
        }
        // Starts empty for each rule, because a rule may refuse without giving a reason; the
        // general text then stands in.
        char text[256] = "";
        if (!rule->IsValid(text, sizeof text)) {
            *why = text[0] ? text : "The file matching rule value is invalid.";
            return false;
        }
    }
    return true;
}

// "rid" / "pid" of the URL (at most 255 characters); "" when absent.
std::string UrlText(tagQLX_HTTP_WEB_DATA *data, const char *name)
{
    char text[256] = "";
    data->UrlParams->GetField(name, text, sizeof text);
    return text;
}

std::string FullId(QLX_SearchRule *rule)
{
    // A null rule gives "". FindRule refuses an empty id and EditCommandRules reads an empty "rid"
    // as a first entry, so "" must never be used to name a rule.
    char id[256] = "";
    if (rule)
        rule->BuildFullId(id, sizeof id, nullptr);
    return id;
}

QLX_SearchRule *FindRule(QLX_SyncCommand *copy, const std::string &id)
{
    QLX_SearchRule *rule = nullptr;
    // A failed lookup and an empty id both give nullptr, so callers need to test just the pointer.
    if (id.empty() || !copy->GetSearchRules()->GetRuleById(id.c_str(), 0, &rule))
        return nullptr;
    return rule;
}

// Back to a rule list page.
void RedirectToRules(QLX_HttpPage *page, const std::string &sid, unsigned long cid, const std::string &id)
{
    // sid must come already escaped, while id is escaped here. An empty id would make
    // EditCommandRules start a fresh copy and lose the edits, so callers pass the id of an
    // existing list.
    char target[1024];
    std::snprintf(target, sizeof target, "edit_command_rules?sid=%s&cid=%lu&rid=%s", sid.c_str(), cid,
                  QLX_EscUrl(id.c_str()).c_str());
    page->RedirectTo(target);
}

} // namespace

// The pointer still belongs to m_CommandCopies and holds only until the copy is dropped, so
// callers keep the configuration lock for as long as they use it.
QLX_SyncCommand *QLX_SyncWebSrv::GetCommandCopy(std::uint32_t cid)
{
    QLX_SyncCommand *copy = nullptr;
    return m_CommandCopies.GetItem(cid, &copy) ? copy : nullptr;
}

// Takes the configuration lock itself, and EditCommandRules calls it with that lock already held,
// so the lock must allow the same thread to take it again.
void QLX_SyncWebSrv::DropCommandCopy(std::uint32_t cid)
{
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    // Looked up afresh on every turn, since the item just handled is gone. This also removes a
    // second copy under the same id, should there be one.
    for (auto *item = m_CommandCopies.GetListItem(cid); item; item = m_CommandCopies.GetListItem(cid)) {
        // Read out before its item is deleted: the item does not free the command, which is
        // destroyed separately.
        QLX_SyncCommand *copy = item->GetItem();
        m_CommandCopies.DeleteListItem(item);
        QLX_Destroy(copy);
    }
}

void QLX_SyncWebSrv::DropAllCommandCopies()
{
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    // Takes the head until none is left, so no pointer to a deleted item is followed. A rule page
    // still open in a browser then finds no copy and has to be entered again from the command
    // editor.
    while (auto *item = m_CommandCopies.GetHead()) {
        QLX_SyncCommand *copy = item->GetItem();
        m_CommandCopies.DeleteListItem(item);
        QLX_Destroy(copy);
    }
}

// Shows a rule list on GET and takes its Save on POST. Without "rid" it starts a fresh copy of the
// command; with "rid" it goes on with the copy made earlier, so edits last from page to page. The
// lock is held throughout, because both the copy and the live command are used by pointer.
int QLX_SyncWebSrv::EditCommandRules(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    if (!data->HasCid) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRules: Command ID is missing");
        return 1;
    }
    const std::uint32_t cid = data->Cid;
    const unsigned long id = cid;
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_HttpRules rules(m_UserConfig, this);
    QLX_SyncCommand *copy = nullptr;
    QLX_SearchRuleList *list = nullptr;
    std::string rid = UrlText(data, "rid");
    if (rid.empty()) {
        // Entered from the command editor: a fresh copy, replacing any older.
        QLX_SyncCommand *live = nullptr;
        // Checked before the older copy is dropped, so a wrong command id does not destroy edits
        // in progress.
        if (!m_UserConfig->GetCommandList()->GetCommand(cid, &live) || !live) {
            ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRules: Invalid command ID - %lu", id);
            return 1;
        }
        DropCommandCopy(cid);
        copy = live->Clone();
        if (!copy) {
            ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRules: Cannot copy command - %lu", id);
            return 1;
        }
        // The list takes the copy over only if the add succeeds; on failure it is still ours to
        // destroy. The item id must be cid, as GetCommandCopy searches by it.
        if (!m_CommandCopies.AddItemToTail(copy, nullptr, cid)) {
            QLX_Destroy(copy);
            ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRules: Cannot add temp command - %lu", id);
            return 1;
        }
        list = copy->GetSearchRules();
        // From here on the top list is named by an id like a nested one. The form and the links
        // carry it, so the next request finds this same copy instead of making another.
        rid = FullId(list);
    } else {
        copy = GetCommandCopy(cid);
        if (!copy) {
            ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRules: Invalid temp command ID - %lu", id);
            return 1;
        }
        QLX_SearchRule *rule = FindRule(copy, rid);
        if (!rule) {
            ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRules: Invalid nested rules ID - %s",
                             QLX_EscHtml(rid.c_str()).c_str());
            return 1;
        }
        // The cast below relies on this check. The top list has to pass it too, because its own id
        // comes back as "rid".
        if (rule->GetRuleType() != QLX_RULE_NESTED) {
            ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRules: Invalid rule type - %lu",
                             static_cast<unsigned long>(rule->GetRuleType()));
            return 1;
        }
        list = static_cast<QLX_SearchRuleList *>(rule);
    }
    // Told by pointer, because the rule type does not tell the top list from a nested one.
    const bool nested = list != copy->GetSearchRules();

    if (data->IsGet()) {
        char shortName[64];
        QLX_BuildShortName(copy->GetName(), 32, shortName, sizeof shortName);
        std::string caption = std::string(shortName) + " - " + (nested ? "Nested" : "File Matching") + " Rules";
        if (!page->OpenPage(caption.c_str()))
            return 0;
        ShowHeader(data);
        page->AddString("<div style='margin-top: 100px;' class='caption'>%s</div>", QLX_EscHtml(caption).c_str());
        const bool empty = list->GetRuleCount() == 0;
        if (empty) {
            // closeButton 0 leaves a center tag open around the toolbar; it is closed after the
            // form under the same empty test.
            ShowInfoMessage(page, 20, 0, "No file matching rules configured.");
        } else {
            std::string html;
            if (!rules.BuildRuleList(html, list, data->Sid, cid) || !page->AddText(html.c_str()))
                return 1;
        }
        const std::string erid = QLX_EscUrl(rid.c_str());
        page->AddString("<form method='POST' action='edit_command_rules?sid=%s&cid=%lu&rid=%s'>", sid.c_str(), id,
                        erid.c_str());
        page->AddString("<div class='toolbar'>");
        page->AddString("<input type='button' value='Add Rule' onClick=\"window.location = "
                        "'add_command_rule?sid=%s&cid=%lu&pid=%s';\">",
                        sid.c_str(), id, erid.c_str());
        // 1 stands for AND and 0 for OR, both in the option values and in GetRuleLogic; the POST
        // below accepts just these two.
        page->AddString("<select class='rules_logic' name='rules_logic'>");
        page->AddString("<option value='%lu'%s>Match All Rules (AND)</option>", 1ul,
                        list->GetRuleLogic() == 1 ? " selected" : "");
        page->AddString("<option value='%lu'%s>Match Any Rule (OR)</option>", 0ul,
                        list->GetRuleLogic() == 0 ? " selected" : "");
        page->AddString("</select>");
        page->AddString("<input type='submit' value='Save'>");
        page->AddString("<input type='button' value='Cancel' onClick=\"history.go(-1);\">");
        page->AddString("</div>");
        page->AddString("</form>");
        if (empty)
            page->AddString("</center>");
        ShowFooter(data);
        return 1;
    }

    std::uint32_t logic = 0;
    // A negative result is a refused value and 1 a usable one; with any other result the list
    // keeps the logic it had.
    int gotLogic = request->GetPostNumber("rules_logic", 0u, 1u, &logic);
    if (gotLogic < 0) {
        ShowErrorMessage(page, 200, 1, "Invalid rules logic - %s",
                         QLX_EscHtml(request->GetPostText("rules_logic")).c_str());
        return 1;
    }
    if (gotLogic == 1)
        list->SetRuleLogic(logic);
    // Save on a nested list only goes up one level and leaves the live command alone. For a list
    // two levels down, the first two Saves each lead to the parent list, and the third, on the top
    // list, writes the configuration.
    if (nested && list->GetParent()) {
        RedirectToRules(page, sid, id, FullId(list->GetParent()));
        return 1;
    }
    // Every rule of the copy must hold before any goes live: the first
    // that does not is named with its own reason and nothing changes.
    std::string why;
    if (!AllRulesValid(copy->GetSearchRules(), &why)) {
        ShowErrorMessage(page, 200, 1, "%s", QLX_EscHtml(why).c_str());
        return 1;
    }
    // The live command must still be the command the copy was made from:
    // ids start again after the command list was emptied.
    QLX_SyncCommand *live = nullptr;
    if (!m_UserConfig->GetCommandList()->GetCommand(cid, &live) || !live ||
        std::strcmp(live->GetName(), copy->GetName()) != 0 || live->GetType() != copy->GetType()) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRules: Invalid command ID - %lu", id);
        return 1;
    }
    // Only the rules are handed over: what runs and other pages changed on
    // the live command since the copy was made stays.
    QLX_ConfigChange change(m_UserConfig);
    // The change object exists before the rules are touched, so that Undo can be called when
    // CopyFrom fails. The copy itself stays in m_CommandCopies after a Save, until it is replaced
    // or dropped.
    if (!live->GetSearchRules()->CopyFrom(*copy->GetSearchRules())) {
        change.Undo();
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRules: Cannot update command - %lu", id);
        return 1;
    }
    m_UserConfig->GetCommandList()->Touch();
    if (!change.Save()) {
        ShowErrorMessage(page, 200, 1, "Cannot save configuration file.");
        return 1;
    }
    char target[512];
    std::snprintf(target, sizeof target, "edit_command?sid=%s&cid=%lu", sid.c_str(), id);
    page->RedirectTo(target);
    return 1;
}

// Holds the lock across DoEditCommandRule, which works on the copy by pointer. The flag 1 decides
// only the caption and the form's action; whether a rule is created depends on a missing "rid".
int QLX_SyncWebSrv::AddCommandRule(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *copy = GetCommandCopy(data->Cid);
    if (!copy) {
        ShowErrorMessage(data->Page, 200, 1, "QLX_SyncWebSrv::AddCommandRule: Invalid command ID - %lu",
                         static_cast<unsigned long>(data->Cid));
        return 1;
    }
    return DoEditCommandRule(data, copy, 1);
}

// The same path with flag 0. A rule made by the add page already has an id when its form is
// posted, so both pages save an existing rule.
int QLX_SyncWebSrv::EditCommandRule(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *copy = GetCommandCopy(data->Cid);
    if (!copy) {
        ShowErrorMessage(data->Page, 200, 1,
                         "QLX_SyncWebSrv::EditCommandRule: Invalid command ID - %lu",
                         static_cast<unsigned long>(data->Cid));
        return 1;
    }
    return DoEditCommandRule(data, copy, 0);
}

// Edits one rule of the copy: "pid" names the list that holds it and "rid" the rule itself. GET
// shows the form; POST stores type, operator and value in that order, then opens a picker or
// returns to the list. The live command is not touched. REQUIRES the configuration lock.
int QLX_SyncWebSrv::DoEditCommandRule(tagQLX_SYNC_WEB_REQUEST *data, QLX_SyncCommand *copy, int add)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    const std::uint32_t cid = data->Cid;
    const unsigned long id = cid;
    QLX_HttpRules rules(m_UserConfig, this);
    QLX_SearchRuleFactory factory(1);

    const std::string pid = UrlText(data, "pid");
    if (pid.empty()) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRule: Parent rule ID is missing");
        return 1;
    }
    QLX_SearchRule *parentRule = FindRule(copy, pid);
    if (!parentRule) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRule: Invalid parent rule ID - %s",
                         QLX_EscHtml(pid.c_str()).c_str());
        return 1;
    }
    if (parentRule->GetRuleType() != QLX_RULE_NESTED) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRule: Invalid parent rule type - %lu",
                         static_cast<unsigned long>(parentRule->GetRuleType()));
        return 1;
    }
    auto *parent = static_cast<QLX_SearchRuleList *>(parentRule);
    std::string rid = UrlText(data, "rid");
    QLX_SearchRule *rule = nullptr;
    if (!rid.empty()) {
        rule = FindRule(copy, rid);
        // On GET a rule outside the "pid" list is refused here. On POST the same test follows
        // further down, where a missing "rid" is refused too.
        if (!rule || (data->IsGet() && rule->GetParent() != parent)) {
            ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRule: Invalid rule ID - %s",
                             QLX_EscHtml(rid.c_str()).c_str());
            return 1;
        }
    }

    if (data->IsGet()) {
        // A nested list is edited on its own list page, not in this form.
        if (rule && rule->GetRuleType() == QLX_RULE_NESTED) {
            RedirectToRules(page, sid, id, rid);
            return 1;
        }
        if (!rule) {
            // The form needs a "rid" to post to, so the new rule goes into the copy right away as
            // a file name rule, and the POST replaces it if another type was chosen. 0xFFFFFFFF
            // for position and id asks for no particular place or id.
            if (!parent->AddRule(&factory, QLX_RULE_FILE_NAME, &rule, 0xFFFFFFFF, 0xFFFFFFFF) || !rule) {
                ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::EditCommandRule: Cannot create file matching rule");
                return 1;
            }
            rid = FullId(rule);
        }
        page->AddScript("resources/rules.js", "text/javascript");
        std::string caption = std::string(copy->GetName()) + " - " + (add ? "Add" : "Edit") + " File Matching Rule";
        if (!page->OpenPage(caption.c_str()))
            return 0;
        ShowHeader(data);
        page->AddString("<div style='margin-top: 100px;' class='caption'>%s</div>", QLX_EscHtml(caption).c_str());
        page->AddString("<form name='rule_form' method='POST' action='%s_command_rule?sid=%s&cid=%lu&pid=%s&rid=%s'>",
                        add ? "add" : "edit", sid.c_str(), id, QLX_EscUrl(pid.c_str()).c_str(),
                        QLX_EscUrl(rid.c_str()).c_str());
        // Comes back in the POST, where an empty value matches no picker name and so means a plain
        // Save.
        page->AddString("<input type=hidden id='submit_mode' name='submit_mode' value=''>");
        page->AddString("<table id='rule' border=0 padding=0 cellpadding=0 cellspacing=0 class='rule'>");
        std::string html;
        if (!rules.BuildRule(html, rule) || !page->AddText(html.c_str()))
            return 0;
        page->AddString("</table>");
        QLX_WebForms::AddFormEnd(page, "Save", "");
        ShowFooter(data);
        return 1;
    }

    if (!rule || rule->GetParent() != parent) {
        ShowErrorMessage(page, 200, 1, "Invalid rule ID - %s", QLX_EscHtml(rid.c_str()).c_str());
        return 1;
    }
    QLX_ConfigObj *post = request->GetPostData();
    std::uint32_t type = 0;
    // A missing type is an error, unlike a missing operator, because the steps below depend on the
    // kind of rule.
    if (request->GetPostNumber("rule_type", 0u, 0xFFFFFFFFu, &type) != 1) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::AddCommandRule: cannot get rule type post data");
        return 1;
    }
    if (type != rule->GetRuleType()) {
        // The new kind takes the old rule's place and id, so "rid" holds.
        const std::uint32_t ruleId = rule->GetRuleId();
        // Counted from the head, so the third rule gives position 2. It has to be found before
        // DeleteRule, while the rule is still in the list.
        std::uint32_t position = 0xFFFFFFFF, n = 0;
        for (auto *item = parent->GetRuleList()->GetHead(); item; item = item->GetNext(), n++)
            if (item->GetItem() == rule) {
                position = n;
                break;
            }
        QLX_SearchRule *created = nullptr;
        // A trial creation: a type the factory cannot make is refused while the old rule is still
        // in place. The probe serves only as that proof, since AddRule is given the factory and
        // the type to make the real one.
        QLX_SearchRule *probe = factory.CreateRule(type);
        if (!probe) {
            ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::AddCommandRule: cannot create new rule object");
            return 1;
        }
        QLX_Destroy(probe);
        parent->DeleteRule(ruleId);
        // The old object is gone after DeleteRule, so the pointer must not be used until the new
        // rule is assigned to it.
        rule = nullptr;
        if (!parent->AddRule(&factory, type, &created, position, ruleId) || !created) {
            ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::AddCommandRule: cannot create new rule object");
            return 1;
        }
        rule = created;
    }
    std::uint32_t op = 0;
    int gotOp = request->GetPostNumber("rule_operator", 0u, 0xFFFFu, &op);
    if (gotOp < 0) {
        ShowErrorMessage(page, 200, 1, "The file matching rule value is invalid.");
        return 1;
    }
    if (gotOp == 1)
        QLX_HttpRules::SetRuleOperator(rule, op);
    // Comes after a change of type, so that the value goes into a rule of the posted kind.
    if (!QLX_HttpRules::SetRuleValue(rule, post)) {
        ShowErrorMessage(page, 200, 1, "The file matching rule value is invalid.");
        return 1;
    }
    // Pickers are chosen after operator and value are stored, so the rest of the form is kept
    // while one is open, and before IsValid, so the rule may still lack the value that the picker
    // is to supply.
    char mode[256] = "";
    post->GetField("submit_mode", mode, sizeof mode);
    QLX_SYNC_WEB_HANDLER picker = nullptr;
    if (std::strcmp(mode, "SELECT-CATEGORY") == 0)
        picker = &QLX_SyncWebSrv::CommandRuleSelectCategory;
    else if (std::strcmp(mode, "SELECT-ATTRIBUTES") == 0)
        picker = &QLX_SyncWebSrv::CommandRuleSelectAttributes;
    else if (std::strcmp(mode, "SELECT-EXIF") == 0)
        picker = &QLX_SyncWebSrv::CommandRuleSelectExifTag;
    else if (std::strcmp(mode, "SELECT-NESTED-RULES") == 0)
        picker = &QLX_SyncWebSrv::RuleSelectNestedRules;
    if (picker) {
        // The picker shows its page, as for a GET.
        data->Method = QLX_HTTP_GET;
        // The picker finds the same rule by the "cid" and "rid" of this URL, which hold even after
        // a change of type. It takes the configuration lock a second time on this thread.
        return (this->*picker)(data);
    }
    char why[256] = "";
    // The posted values are already in the copy when they are refused here. They cannot go live
    // that way, as Save on the top list checks every rule again.
    if (!rule->IsValid(why, sizeof why)) {
        ShowErrorMessage(page, 200, 1, "%s", QLX_EscHtml(why).c_str());
        return 1;
    }
    RedirectToRules(page, sid, id, FullId(parent));
    return 1;
}

// Deletes from the copy alone; the live command keeps the rule until the top list is saved.
int QLX_SyncWebSrv::DeleteCommandRule(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    const std::uint32_t cid = data->Cid;
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *copy = GetCommandCopy(cid);
    if (!copy) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::DeleteCommandRule: Invalid command ID - %lu",
                         static_cast<unsigned long>(cid));
        return 1;
    }
    if (!data->UrlParams->IsFieldExists("rid")) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::DeleteCommandRule: cannot access rule ID");
        return 1;
    }
    const std::string rid = UrlText(data, "rid");
    QLX_SearchRule *rule = FindRule(copy, rid);
    if (!rule) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::DeleteCommandRule: invalid rule ID - %s",
                         QLX_EscHtml(rid.c_str()).c_str());
        return 1;
    }
    // A rule without a parent has no list to be deleted from, so it is refused.
    QLX_SearchRuleList *parent = rule->GetParent();
    if (!parent) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::DeleteCommandRule: internal error");
        return 1;
    }
    // The page to return to is settled first; after DeleteRule the rule pointer is no longer
    // usable.
    const std::string pid = FullId(parent);
    parent->DeleteRule(rule->GetRuleId());
    RedirectToRules(page, sid, cid, pid);
    return 1;
}

// The copy of "cid" and the rule of "rid" for a picker, or false after the
// error page. REQUIRES the configuration lock.
bool QLX_SyncWebSrv::FindPickerRule(tagQLX_SYNC_WEB_REQUEST *data, QLX_SyncCommand **copy, QLX_SearchRule **rule)
{
    // When this returns false the error page is already written, so callers just return 1. "rid"
    // alone names the rule; a picker URL needs no "pid".
    QLX_HttpPage *page = data->Page;
    const std::uint32_t cid = data->Cid;
    *copy = GetCommandCopy(cid);
    if (!*copy) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::CommandRuleSelectCategory: Invalid command ID - %lu",
                         static_cast<unsigned long>(cid));
        return false;
    }
    const std::string rid = UrlText(data, "rid");
    *rule = FindRule(*copy, rid);
    if (!*rule) {
        ShowErrorMessage(page, 200, 1, "QLX_SyncWebSrv::CommandRuleSelectCategory: Invalid rule ID - %s",
                         QLX_EscHtml(rid.c_str()).c_str());
        return false;
    }
    return true;
}

// kind must be 0, 1 or 2: it indexes both tables and selects the branches below (attributes,
// category, EXIF tag). A new kind needs an entry in each table and a branch in each chain, or it
// would fall into the EXIF case.
int QLX_SyncWebSrv::RunRulePicker(tagQLX_SYNC_WEB_REQUEST *data, int kind)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *copy = nullptr;
    QLX_SearchRule *rule = nullptr;
    if (!FindPickerRule(data, &copy, &rule))
        return 1;
    const std::uint32_t cid = data->Cid;
    static const char *const kCaptions[] = {"Select File Attributes", "Select File Category", "Select EXIF Tag"};
    static const std::uint32_t kTypes[] = {QLX_RULE_ATTRIBUTES, QLX_RULE_CATEGORY, QLX_RULE_EXIF_TAG};
    // Stops a rule of another kind before a builder or an apply function gets it, for example when
    // the category picker is opened for a file name rule.
    if (rule->GetRuleType() != kTypes[kind]) {
        ShowErrorMessage(page, 200, 1, "The file matching rule value is invalid.");
        return 1;
    }
    QLX_HttpRules rules(m_UserConfig, this);
    // The POST of the rule form also arrives here as a GET, because DoEditCommandRule changes the
    // method before it calls a picker.
    if (data->IsGet()) {
        std::string caption = std::string(copy->GetName()) + " - " + kCaptions[kind];
        if (!page->OpenPage(caption.c_str()))
            return 0;
        ShowHeader(data);
        page->AddString("<div style='margin-top: 100px;' class='caption'>%s</div>", QLX_EscHtml(caption).c_str());
        std::string html;
        int built = kind == 0   ? rules.BuildAttributesPicker(html, rule, data->Sid, cid)
                    : kind == 1 ? rules.BuildCategoryPicker(html, rule, data->Sid, cid)
                                : rules.BuildExifTagPicker(html, rule, data->Sid, cid);
        if (!built || !page->AddText(html.c_str()))
            return 0;
        ShowFooter(data);
        return 1;
    }
    QLX_ConfigObj *post = request->GetPostData();
    // Works directly on the rule in the copy, so the edit form that the redirect leads to starts
    // from the picked value.
    int applied = kind == 0   ? QLX_HttpRules::ApplyAttributesPicker(rule, post)
                  : kind == 1 ? QLX_HttpRules::ApplyCategoryPicker(rule, post)
                              : QLX_HttpRules::ApplyExifTagPicker(rule, post);
    if (!applied) {
        ShowErrorMessage(page, 200, 1, "The file matching rule value is invalid.");
        return 1;
    }
    char target[1024];
    // "pid" is taken from the rule's own parent, because the GET of the edit page refuses a rule
    // that is not in the "pid" list.
    std::snprintf(target, sizeof target, "edit_command_rule?sid=%s&cid=%lu&pid=%s&rid=%s", sid.c_str(),
                  static_cast<unsigned long>(cid), QLX_EscUrl(FullId(rule->GetParent()).c_str()).c_str(),
                  QLX_EscUrl(FullId(rule).c_str()).c_str());
    page->RedirectTo(target);
    return 1;
}

// This wrapper and the two after it fix the kind, because DoEditCommandRule calls its picker
// through a QLX_SYNC_WEB_HANDLER, which passes only data.
int QLX_SyncWebSrv::CommandRuleSelectAttributes(tagQLX_SYNC_WEB_REQUEST *data)
{
    return RunRulePicker(data, 0);
}

int QLX_SyncWebSrv::CommandRuleSelectCategory(tagQLX_SYNC_WEB_REQUEST *data)
{
    return RunRulePicker(data, 1);
}

int QLX_SyncWebSrv::CommandRuleSelectExifTag(tagQLX_SYNC_WEB_REQUEST *data)
{
    return RunRulePicker(data, 2);
}

// Nested rules have a list page in place of a picker page, so this only checks the rule and
// redirects there, whatever the request method.
int QLX_SyncWebSrv::RuleSelectNestedRules(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_ConfigLockGuard hold(m_UserConfig->GetConfigLock());
    QLX_SyncCommand *copy = nullptr;
    QLX_SearchRule *rule = nullptr;
    if (!FindPickerRule(data, &copy, &rule))
        return 1;
    if (rule->GetRuleType() != QLX_RULE_NESTED) {
        ShowErrorMessage(data->Page, 200, 1,
                         "QLX_SyncWebSrv::RuleSelectNestedRules: Invalid rule type - %lu",
                         static_cast<unsigned long>(rule->GetRuleType()));
        return 1;
    }
    RedirectToRules(data->Page, data->SidUrl, data->Cid, FullId(rule));
    return 1;
}

// Answers with XML data instead of a page. It uses neither the command copies nor the
// configuration lock, and it returns the result of SetData, so a failure there reaches the caller.
int QLX_SyncWebSrv::PluginGetCategories(tagQLX_SYNC_WEB_REQUEST *data)
{
    std::string xml;
    if (!QLX_HttpRules::BuildCategoriesAnswer(xml))
        return 0;
    QLX_HttpResponse *response = data->Response;
    response->SetReplyKind(QLX_HTTP_REPLY_DATA);
    response->GetData()->SetContentType("text/xml");
    response->SetXmlFlag(1);
    return response->GetData()->SetData(xml.data(), static_cast<std::uint32_t>(xml.size()));
}
