// Feeds arbitrary bytes to the stored forms of file-matching rules and of
// the sync history: as an encoded configuration object and as XML. What is
// accepted must store again to the same object, and evaluating accepted
// rules must not touch memory it does not own.
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>

#include "common/base/QLX_ConfigObj.h"
#include "common/files/QLX_FileTask.h"
#include "common/base/QLX_Report.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/history/QLX_SyncHistory.h"

namespace {

int Quiet(tagQLX_ERROR_DESCR *, void *)
{
    return 0;
}

void Exercise(QLX_SearchRuleList &rules)
{
    char why[256];
    rules.IsValid(why, sizeof why);
    QLX_FileTask task(1);
    task.SetFullName("/nonexistent/dir/Name.TXT");
    task.SetFileName("Name.TXT");
    task.SetDirName("/nonexistent/dir");
    task.SetFileExt("TXT");
    rules.Evaluate(&task, nullptr);
    std::uint32_t flags = 0;
    rules.GetFileInfoFlags(&flags);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool init = (QLX_SetErrorCallback(&Quiet, nullptr), true);
    (void)init;

    QLX_ConfigObj obj("fuzz");
    if (obj.Deserialize(data, size)) {
        QLX_SearchRuleList rules;
        if (rules.Deserialize(&obj)) {
            Exercise(rules);
            QLX_ConfigObj once("a"), twice("a");
            QLX_SearchRuleList back;
            if (!rules.Serialize(&once) || !back.Deserialize(&once) || !back.Serialize(&twice) ||
                !once.Compare(&twice))
                std::abort();
        }
        QLX_SyncHistory history;
        if (history.Deserialize(&obj)) {
            QLX_ConfigObj once("h"), twice("h");
            QLX_SyncHistory back;
            if (!history.Serialize(nullptr, &once) || !back.Deserialize(&once) ||
                !back.Serialize(nullptr, &twice) || !once.Compare(&twice))
                std::abort();
            std::string report;
            QLX_SyncHistoryReport r(nullptr, nullptr, "fuzz");
            r.AddHistory(&history);
            r.Build(QLX_REPORT_XML, QLX_REPORT_DETAILED, report);
        }
    }

    pugi::xml_document doc;
    if (doc.load_buffer(data, size)) {
        QLX_SearchRuleList rules;
        if (rules.ImportXml(doc.child("Rules"), nullptr))
            Exercise(rules);
    }
    return 0;
}
