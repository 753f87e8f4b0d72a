/*
 * Writes the shared HTML of confirmation forms and toolbars into a page, in the order of the
 * calls. AddConfirm and AddFormEnd both leave their second button to AddButton, so an empty target
 * means one page back in either.
 */
#include "server/web/pages/QLX_WebForms.h"

#include "server/web/http/QLX_HttpPage.h"

void QLX_WebForms::AddConfirm(QLX_HttpPage *page, const QLX_WebConfirm &confirm)
{
    if (confirm.Title)
        page->AddString("<div style='margin-top: 100px;' class='caption'>%s</div>", confirm.Title);
    if (confirm.Centered)
        page->AddString("<center>");
    page->AddString("<form method='POST' action='%s'>", confirm.Action.c_str());
    page->AddString("<div class='%s' style='margin-top: %ldpx; margin-bottom: 20px; font-weight: normal;'>",
                    confirm.Class, confirm.Top);
    // Passed through "%s", not as the format itself, so a percent sign in the notice is printed as
    // it stands.
    if (!confirm.Notice.empty())
        page->AddString("%s", confirm.Notice.c_str());
    page->AddString("<p>%s</p>", confirm.Question);
    page->AddString("</div>");
    page->AddString("<input type=submit value='%s'>", confirm.Yes);
    AddButton(page, confirm.No, confirm.NoTarget);
    page->AddString("</form>");
    if (confirm.Centered)
        page->AddString("</center>");
}

void QLX_WebForms::AddButton(QLX_HttpPage *page, const char *label, const std::string &target)
{
    // A button of type 'button' does not submit the form around it; only its script moves the
    // browser.
    if (target.empty())
        page->AddString("<input type='button' value='%s' onClick=\"history.go(-1);\">", label);
    else
        page->AddString("<input type='button' value='%s' onClick=\"window.location = '%s';\">", label,
                        target.c_str());
}

// The caller has already opened the form: the tag closed at the end is not opened here.
void QLX_WebForms::AddFormEnd(QLX_HttpPage *page, const char *submit, const std::string &cancelTarget)
{
    page->AddString("<div class='toolbar'>");
    page->AddString("<input type=submit value='%s'>", submit);
    AddButton(page, "Cancel", cancelTarget);
    page->AddString("</div>");
    page->AddString("</form>");
}
