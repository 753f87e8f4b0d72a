/*
 * Compares the text of one EXIF tag with a pattern, using libexif loaded at run time. Prepare
 * checks that the library is there and knows the tag's name, then builds m_Pattern from value2.
 * Match opens each regular file through libexif, looks for the tag and gives its text to that
 * pattern.
 */
#include "common/rules/QLX_SearchRuleExif.h"

#include <cstdio>
#include <libexif/exif-data.h>
#include <libexif/exif-tag.h>

#include "common/files/QLX_FileTask.h"
#include "platform/PlatLibrary.h"
#include "platform/PlatOwner.h"

namespace {

// Suggestions for pickers only; Prepare accepts any tag name that libexif knows.
const char *const kTagNames[] = {
    "Make",         "Model",        "DateTimeOriginal", "DateTime",     "Artist",
    "Copyright",    "Software",     "ImageDescription", "Orientation",  "ExposureTime",
    "FNumber",      "ISOSpeedRatings", "FocalLength",   "Flash",        "PixelXDimension",
    "PixelYDimension",
};
constexpr std::uint32_t kTagCount = sizeof kTagNames / sizeof kTagNames[0];

// libexif is opened by the first rule on picture tags.
#define CBL_EXIF_FUNCTIONS(X) \
    X(exif_content_get_entry) X(exif_data_new_from_file) X(exif_data_unref) X(exif_entry_get_value) \
    X(exif_tag_from_name)

// The members come from the same list that the binding uses, so a further libexif function has to
// be added to CBL_EXIF_FUNCTIONS before it can be called here.
struct ExifApi {
    PLAT_LIBRARY_MEMBERS(CBL_EXIF_FUNCTIONS)
    bool Ok = false;
};

const ExifApi &Exif()
{
    // Initialised once, on first use, even with several threads. A failed load is remembered too
    // and not tried again.
    static const ExifApi api = [] {
        ExifApi a;
        a.Ok = PLAT_LIBRARY_BIND(CBL_EXIF_FUNCTIONS, a, CBL_SONAME_EXIF);
        return a;
    }();
    return api;
}

// Owns the EXIF data read from one file.
struct ExifHolder {
    ExifData *d;
    ~ExifHolder()
    {
        if (d)
            Exif().exif_data_unref(d);
    }
};

} // namespace

QLX_SearchRuleExif::QLX_SearchRuleExif() : QLX_SearchRuleValue(QLX_RULE_EXIF_TAG)
{
    Reprepare();
}

const char *QLX_SearchRuleExif::GetTagName(std::uint32_t index)
{
    return index < kTagCount ? kTagNames[index] : nullptr;
}

int QLX_SearchRuleExif::IsOperatorAllowed(std::uint32_t op) const
{
    return QLX_SearchPattern::IsTextOperator(op);
}

int QLX_SearchRuleExif::Prepare()
{
    if (!Exif().Ok) {
        std::snprintf(m_Problem, sizeof m_Problem, "EXIF library cannot be loaded");
        return 0;
    }
    if (!*GetValue() || Exif().exif_tag_from_name(GetValue()) == 0) {
        std::snprintf(m_Problem, sizeof m_Problem, "Unknown EXIF tag - '%s'", GetValue());
        return 0;
    }
    return m_Pattern.Prepare(m_Operator, GetValue2(), m_Problem, sizeof m_Problem);
}

void QLX_SearchRuleExif::DescribeValues(char *buf, std::uint32_t size) const
{
    std::snprintf(buf, size, "'%s' (EXIF %s)", GetValue2(), GetValue());
}

std::uint32_t QLX_SearchRuleExif::GetNeededInfo() const
{
    return QLX_RULE_INFO_CONTENT;
}

int QLX_SearchRuleExif::Match(QLX_FileTask *task, QLX_Event *, tagQLX_SEARCH_RESULT *result)
{
    PlatOwnerInfo info;
    if (!LookUpFile(task, &info, result))
        return 0;
    ExifHolder exif{info.IsRegular && Exif().Ok ? Exif().exif_data_new_from_file(task->GetFullName()) : nullptr};
    ExifEntry *entry = nullptr;
    if (exif.d) {
        ExifTag tag = Exif().exif_tag_from_name(GetValue());
        // Takes the tag from the first directory that has it. The entry belongs to the data held
        // by exif, so it must not be used after exif is destroyed.
        for (int ifd = 0; ifd < EXIF_IFD_COUNT && !entry; ifd++)
            entry = Exif().exif_content_get_entry(exif.d->ifd[ifd], tag);
    }
    if (!entry) {
        // Without the tag only the negated operators hold.
        result->Matched = IsNotOperator(m_Operator) ? 1 : 0;
        return 1;
    }
    char value[1024];
    // Leaves an empty string to compare if libexif writes nothing. The text is libexif's display
    // form, so an FNumber reads like "f/2.8"; text too long for the buffer is cut.
    value[0] = 0;
    Exif().exif_entry_get_value(entry, value, sizeof value);
    result->Matched = m_Pattern.Match(value) ? 1 : 0;
    return 1;
}
