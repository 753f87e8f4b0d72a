// Configuration backup and restore pages.
#include <cstdio>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_String.h"
#include "common/base/QLX_Time.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"
#include "common/files/QLX_FileSys.h"
#include "server/QLX_ConfigBackup.h"
#include "server/web/pages/QLX_SyncWebSrv.h"
#include "server/web/http/QLX_WebEscape.h"
#include "server/web/pages/QLX_WebForms.h"

// Builds the backup download and carries out a restore, each answering with a page on the same
// request. A backup is written into the downloads directory and offered as a link that carries the
// session id. A restore shows an upload form on GET; on POST it settles on one file path, hands it
// to QLX_ConfigBackup, tidies up, and turns the result code into an error page or a redirect to
// the restart page. Both return 1 once a page or redirect is set up, even for an error, and the
// restore returns 0 when its form page cannot be opened.
int QLX_SyncWebSrv::BackupConfiguration(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;
    tagQLX_DATE today{};
    QLX_GetCurrentDate(&today);
    char name[256];
    // Month and day are zero-padded, so month 3 and day 5 end the name in "0305.tmb" and names
    // with one prefix sort by date. A second backup on the same day gets the same name.
    std::snprintf(name, sizeof name, "%s_backup_%.4d%.2d%.2d.tmb", m_ProductConfig->GetReportFilePrefix(),
                  static_cast<int>(today.Year), static_cast<int>(today.Month), static_cast<int>(today.Day));
    // Backups hold every secret of the server: they go to the private
    // downloads directory, never into the web resources.
    std::string dir = GetDownloadsDirectory();
    // Starts at 1 because an empty directory skips the Backup call altogether, and that case must
    // still show the save message.
    int saveFailed = 1;
    if (dir.empty() ||
        !QLX_ConfigBackup::Backup(m_UserConfig, (dir + "/" + name).c_str(), QLX_GetDck(), &saveFailed)) {
        if (saveFailed)
            ShowErrorMessage(page, 200, 1, "Cannot save backup configuration file");
        else
            ShowErrorMessage(page, 200, 1, "Cannot backup product configuration");
        return 1;
    }
    // The name is escaped twice for two places: as a URL part in the link here, and as HTML for
    // the visible text below.
    std::string link = "resources/" + QLX_EscUrl(name) + "?sid=" + sid;
    ShowInfoMessage(page, 200, 1, "Download Backup File: <a href='%s'>%s</a>", link.c_str(), QLX_EscHtml(name).c_str());
    return 1;
}

// GET returns the form and touches nothing. POST runs a fixed order: find the upload, restore from
// it, delete a file written here, drop the rule copies, then report.
int QLX_SyncWebSrv::RestoreConfiguration(tagQLX_SYNC_WEB_REQUEST *data)
{
    QLX_HttpRequest *request = data->Request;
    QLX_HttpPage *page = data->Page;
    const std::string &sid = data->SidUrl;

    if (data->IsGet()) {
        if (!page->OpenPage("Restore Product Configuration"))
            return 0;
        ShowHeader(data);
        page->AddString("<form method='POST' action='restore_configuration?sid=%s' enctype='multipart/form-data'>",
                        sid.c_str());
        page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='dialog' style='width: 420px;'>");
        page->AddString("<tr><th>Restore Product Configuration</th></tr>");
        page->AddString("<tr><td><table border=0 padding=0 cellpadding=0 cellspacing=0 class='dialog_data'>");
        page->AddString("<tr><td>Backup File:</td><td><input type='file' name='backup_file'></td></tr>");
        page->AddString("</table></td></tr></table>");
        QLX_WebForms::AddFormEnd(page, "Restore", "");
        ShowFooter(data);
        return 1;
    }

    QLX_HttpPart *part = nullptr;
    // Only the first part of the form is looked at, and the tests run in this order so that a
    // missing part is never dereferenced. Bytes in memory or a non-empty file are each enough to
    // pass.
    if (!request->GetPartList()->GetHeadItem(&part) || !part ||
        std::string(part->GetContentName()) != "backup_file" ||
        (part->GetDataLength() == 0 && part->GetFileSize() == 0)) {
        ShowErrorMessage(page, 200, 1, "Cannot access backup file data.");
        return 1;
    }
    std::string dir = GetDownloadsDirectory();
    // This is the path given to WriteUpload and shown in the load error. The file really restored
    // is the one in path, which may differ.
    std::string shown = dir + "/" + m_ProductConfig->GetReportFilePrefix() + "_restore_file.tmb";
    // The upload is in a fresh private file of its own (streamed there by
    // the core, or written now), so two restores or a download never meet
    // half of it.
    char path[4096];
    int createFailed = 1;
    bool streamed = part->GetFilePath()[0] != 0;
    if (streamed) {
        QLX_StrCopy(path, part->GetFilePath(), sizeof path);
    } else if (dir.empty() ||
               !QLX_ConfigBackup::WriteUpload(shown.c_str(), part->GetData(), part->GetDataLength(), path,
                                              sizeof path, &createFailed)) {
        ShowErrorMessage(page, 200, 1, createFailed ? "Cannot create restore file." : "Cannot save restore file.");
        return 1;
    }
    QLX_ConfigBackup::Result result =
        QLX_ConfigBackup::Restore(m_ProductConfig, m_Commands, path, QLX_GetDck());
    // Deleting must follow Restore, which reads the file, and come before the switch, where most
    // cases return. A streamed file was not created here and is left alone.
    if (!streamed)
        QLX_DeleteFile(path);
    // Rule copies belong to the commands they were made from.
    if (result == QLX_ConfigBackup::RESTORED || result == QLX_ConfigBackup::SAVE_FAILED)
        DropAllCommandCopies();
    // RESTORED is the one case that leaves the switch by break and reaches the restart redirect;
    // the other cases answer with their own message.
    switch (result) {
    case QLX_ConfigBackup::RESTORED:
        break;
    case QLX_ConfigBackup::LOAD_FAILED:
        ShowErrorMessage(page, 200, 1, "Error loading configuration file - %s", QLX_EscHtml(shown).c_str());
        return 1;
    case QLX_ConfigBackup::INVALID:
        ShowErrorMessage(page, 200, 1, "The specified configuration file is invalid.");
        return 1;
    case QLX_ConfigBackup::NO_TASK_DATA:
        ShowErrorMessage(page, 200, 0, "Cannot get task data");
        return 1;
    case QLX_ConfigBackup::STOP_FAILED:
        ShowErrorMessage(page, 200, 1, "Cannot delete monitor tasks");
        return 1;
    case QLX_ConfigBackup::RESTORE_FAILED:
        ShowErrorMessage(page, 200, 1, "Cannot restore product configuration.");
        return 1;
    case QLX_ConfigBackup::SAVE_FAILED:
        ShowErrorMessage(page, 200, 1, "Cannot save product configuration file.");
        return 1;
    }
    std::string target = "restart_server?sid=" + sid;
    page->RedirectTo(target.c_str());
    return 1;
}
