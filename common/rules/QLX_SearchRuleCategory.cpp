/*
 * Sorts files into fixed categories by extension and tests whether a file belongs to the one a
 * rule names. Prepare turns the rule's category name into a 1-based number once, and Match
 * compares that number with what CategoryOf finds for the file's extension. The static lookups
 * read the same table, so pickers and rules agree on names and order.
 */
#include "common/rules/QLX_SearchRuleCategory.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/files/QLX_FileTask.h"

namespace {

struct Category {
    const char *Name;
    const char *const *Exts; // null-terminated, capitals
};

const char *const kDocs[] = {"DOC", "DOCX", "ODT", "RTF", "TXT", "PDF", "XLS", "XLSX", "ODS", "CSV",
                             "PPT", "PPTX", "ODP", "MD", "TEX", "HTML", "HTM", "XML", "JSON", nullptr};
const char *const kImages[] = {"JPG", "JPEG", "PNG", "GIF", "BMP", "TIF", "TIFF", "WEBP", "SVG", "HEIC",
                               "RAW", "CR2", "NEF", "ICO", nullptr};
const char *const kAudio[] = {"MP3", "WAV", "FLAC", "OGG", "AAC", "M4A", "WMA", "OPUS", "AIFF", nullptr};
const char *const kVideo[] = {"MP4", "MKV", "AVI", "MOV", "WMV", "WEBM", "MPG", "MPEG", "M4V", "FLV", nullptr};
const char *const kArchives[] = {"ZIP", "TAR", "GZ", "TGZ", "BZ2", "XZ", "ZST", "7Z", "RAR", "ISO", nullptr};
const char *const kSource[] = {"C", "H", "CPP", "HPP", "CC", "CXX", "JAVA", "PY", "JS", "TS", "GO", "RS",
                               "CS", "SH", "PL", "RB", "PHP", "SQL", nullptr};
const char *const kExec[] = {"EXE", "DLL", "SO", "BIN", "APP", "MSI", "DEB", "RPM", "APK", "JAR", nullptr};

// The position here is the index GetCategoryName takes and, plus one, the number kept in
// m_Category. Rule values are compared with these names, so after a rename a rule that still holds
// the old name fails in Prepare.
const Category kCategories[] = {
    {"Documents", kDocs}, {"Images", kImages},       {"Audio", kAudio},      {"Video", kVideo},
    {"Archives", kArchives}, {"Source Code", kSource}, {"Executables", kExec},
};
constexpr std::uint32_t kCount = sizeof kCategories / sizeof kCategories[0];

// 1-based index of the extension's category; 0 when none.
std::uint32_t CategoryOf(const char *ext)
{
    if (!ext)
        return 0;
    if (*ext == '.')
        ext++;
    // The first list that holds the extension decides, so an extension belongs in one list only.
    // For ".png" the dot is skipped, "PNG" is found in the list at index 1, and 2 is returned.
    for (std::uint32_t c = 0; c < kCount; c++)
        for (const char *const *e = kCategories[c].Exts; *e; e++)
            if (strcasecmp(*e, ext) == 0)
                return c + 1;
    return 0;
}

} // namespace

QLX_SearchRuleCategory::QLX_SearchRuleCategory() : QLX_SearchRuleValue(QLX_RULE_CATEGORY)
{
    Reprepare();
}

const char *QLX_SearchRuleCategory::GetCategoryName(std::uint32_t index)
{
    return index < kCount ? kCategories[index].Name : nullptr;
}

const char *QLX_SearchRuleCategory::GetExtCategory(const char *ext)
{
    std::uint32_t c = CategoryOf(ext);
    return c ? kCategories[c - 1].Name : "";
}

int QLX_SearchRuleCategory::IsOperatorAllowed(std::uint32_t op) const
{
    return op == QLX_RULE_OP_EQ || op == QLX_RULE_OP_NE;
}

int QLX_SearchRuleCategory::Prepare()
{
    m_Category = 0;
    for (std::uint32_t c = 0; c < kCount; c++)
        if (strcasecmp(kCategories[c].Name, GetValue()) == 0)
            m_Category = c + 1;
    if (!m_Category) {
        std::snprintf(m_Problem, sizeof m_Problem, "Unknown file category - '%s'", GetValue());
        return 0;
    }
    return 1;
}

std::uint32_t QLX_SearchRuleCategory::GetNeededInfo() const
{
    return QLX_RULE_INFO_NAME;
}

int QLX_SearchRuleCategory::Match(QLX_FileTask *task, QLX_Event *, tagQLX_SEARCH_RESULT *result)
{
    // An extension found in no list gives 0, which differs from the number of a prepared rule, so
    // NE selects such a file.
    bool same = CategoryOf(task->GetFileExt()) == m_Category;
    result->Matched = (m_Operator == QLX_RULE_OP_NE ? !same : same) ? 1 : 0;
    return 1;
}
