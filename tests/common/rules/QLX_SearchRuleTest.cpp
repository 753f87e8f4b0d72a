/*
 * Tests the search rules that decide whether a file is selected, by running rule lists against
 * small files made in a temporary directory. SearchRuleFiles creates those files, MakeTask turns
 * one into a QLX_FileTask, and the list's Evaluate gives 1 or 0 for it. The other tests need no
 * disk: they check operator tables, refusal of unusable values, and that a tree of rules comes
 * back unchanged from storage, XML, copying and one-line descriptors. Throughout, a rule is first
 * added to a list, then given its operator if the default does not do, and its values last.
 */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <grp.h>
#include <libexif/exif-data.h>
#include <pugixml.hpp>

#include "common/rules/QLX_SearchPattern.h"
#include <pwd.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/base/QLX_ConfigObj.h"
#include "common/threads/QLX_Event.h"
#include "common/files/QLX_FileTask.h"
#include "common/rules/QLX_SearchRuleExt.h"
#include "common/rules/QLX_SearchRuleFactory.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/rules/QLX_SearchRuleName.h"
#include "common/rules/QLX_SearchRuleValue.h"
#include "common/base/QLX_Time.h"
#include "platform/PlatDir.h"

namespace fs = std::filesystem;

namespace {

// A minimal JPEG: SOI, an APP1 block with EXIF data that names the camera
// model, EOI. Enough for an EXIF reader, which never looks at pixels.
std::string MakeJpegWithModel(const char *model)
{
    // The model is stored as an EXIF ASCII entry, whose count includes the closing zero: "TestCam
    // X1" gives 11 components and 11 bytes. The data is allocated with malloc because the entry
    // takes it over and libexif releases it with free.
    ExifData *ed = exif_data_new();
    exif_data_set_byte_order(ed, EXIF_BYTE_ORDER_INTEL);
    ExifEntry *e = exif_entry_new();
    std::size_t len = std::strlen(model) + 1;
    e->tag = EXIF_TAG_MODEL;
    e->format = EXIF_FORMAT_ASCII;
    e->components = len;
    e->size = static_cast<unsigned int>(len);
    e->data = static_cast<unsigned char *>(std::malloc(len));
    std::memcpy(e->data, model, len);
    exif_content_add_entry(ed->ifd[EXIF_IFD_0], e);
    // The directory holds its own reference after the add, so this drops only the local one. The
    // entry then lives until the whole EXIF block is released.
    exif_entry_unref(e);
    unsigned char *buf = nullptr;
    unsigned int size = 0;
    exif_data_save_data(ed, &buf, &size);
    exif_data_unref(ed);
    std::string jpeg = "\xFF\xD8\xFF\xE1";
    // The length field of a JPEG segment is big-endian and counts its own two bytes but not the
    // marker, hence size + 2. A block of 300 bytes gives 302, written as 0x01 0x2E.
    jpeg += static_cast<char>((size + 2) >> 8);
    jpeg += static_cast<char>((size + 2) & 0xFF);
    jpeg.append(reinterpret_cast<char *>(buf), size);
    jpeg += "\xFF\xD9";
    // The buffer was allocated by exif_data_save_data and belongs to the caller. Its bytes are
    // already copied into the string.
    std::free(buf);
    return jpeg;
}

void WriteFile(const fs::path &p, const std::string &data)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement. Callers
    // can change the time or permissions of the file straight afterwards. Binary mode and the
    // length held by the string keep zero bytes intact.
    std::ofstream(p, std::ios::binary) << data;
}

std::int64_t UnixNow()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

void SetMtime(const fs::path &p, std::int64_t unixSeconds)
{
    // The epoch of the filesystem clock is not fixed by C++17, so a Unix time cannot be converted
    // directly. The age in seconds is worked out on the Unix clock and subtracted from the current
    // time of the file clock. For photo.jpg that age is 3 * 86400 + 3600 = 262800 seconds.
    auto now = fs::file_time_type::clock::now();
    auto delta = std::chrono::seconds(UnixNow() - unixSeconds);
    fs::last_write_time(p, now - delta);
}

// Fills a task for a file the way a scanner does.
QLX_FileTask MakeTask(const fs::path &dir, const std::string &name)
{
    // The name is set before ExtractFileExtension, and the extension is cleared first so that the
    // one found comes from this file's name.
    QLX_FileTask task(1);
    fs::path full = dir / name;
    task.SetFullName(full.c_str());
    task.SetFileName(name.c_str());
    task.SetDirName(dir.c_str());
    task.SetFileExt("");
    task.ExtractFileExtension();
    PlatStat st;
    std::uint32_t err = 0;
    // EXPECT is used because the fatal ASSERT macros only work in functions returning void. The
    // lstat result describes a link itself, not its target, and that is what the link flag below
    // depends on.
    EXPECT_TRUE(PlatLstat(full.c_str(), &st, &err)) << full;
    task.SetSize(st.Size);
    task.SetLinkFile(st.Kind == PLAT_KIND_LINK);
    tagQLX_FILE_DATE fd{};
    // Creation is filled from CtimeNs, which SetMtime does not move into the past. That is why
    // data.bin, with a modification date in 2020, is still expected to count as created today.
    QLX_UnixNsToDateTime(st.CtimeNs, &fd.Creation);
    QLX_UnixNsToDateTime(st.MtimeNs, &fd.Modification);
    QLX_UnixNsToDateTime(st.AtimeNs, &fd.Access);
    task.SetFileDate(&fd);
    return task;
}

// Gives each test its own directory of sample files, so tests can run side by side without sharing
// anything on disk. The names, sizes, times and modes set here are what the expected values in the
// tests rest on; changing one means going through the tables again.
class SearchRuleFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/cbl-rules-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_Dir = tmpl;
        WriteFile(m_Dir / "Report.TXT", "Hello needle World");
        WriteFile(m_Dir / "photo.jpg", MakeJpegWithModel("TestCam X1"));
        // The time is set after writing, since a write would reset it. The extra hour keeps the
        // age clear of the three-day boundary: a rule for exactly 3 days matches, and a slow test
        // run cannot drop it to 2.
        SetMtime(m_Dir / "photo.jpg", UnixNow() - 3 * 86400 - 3600);
        // 5000 zero bytes with a four-byte marker at offset 100. The size lies between 4 and 5 KB,
        // and the offset lets BINARY rules tell position 100 from 99.
        std::string bin(5000, '\0');
        std::memcpy(&bin[100], "\xCA\xFE\xBA\xBE", 4);
        WriteFile(m_Dir / "data.bin", bin);
        // Noon keeps the calendar day at 17 May for every zone from UTC-12 up to just below
        // UTC+12, so the MODDATE cases do not hinge on the zone of the machine within that span.
        SetMtime(m_Dir / "data.bin", 1589716800); // 2020-05-17 12:00 UTC
        WriteFile(m_Dir / ".hidden.cfg", "x");
        WriteFile(m_Dir / "ro.txt", "r");
        fs::permissions(m_Dir / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
        WriteFile(m_Dir / "run.sh", "#!/bin/sh\n");
        fs::permissions(m_Dir / "run.sh", fs::perms::owner_all);
        // The target is relative and is stored in the link as given, which is why the LINK rule is
        // compared with the bare name and not a full path.
        fs::create_symlink("Report.TXT", m_Dir / "lnk");
        WriteFile(m_Dir / "archive.tar.gz", "gz");
    }
    void TearDown() override
    {
        // With an error_code these calls report trouble through ec instead of throwing, so a file
        // that was never created does not turn cleanup into a second failure.
        std::error_code ec;
        fs::permissions(m_Dir / "ro.txt", fs::perms::owner_all, ec);
        fs::remove_all(m_Dir, ec);
    }

    fs::path m_Dir;
};

// One row of the table: the rule to build, the sample file to test and the result Evaluate must
// give. The meaning of Value2 and Units depends on the kind: the upper end of a range for IN and
// NI, an offset for BINARY with EQ or NE, the text to compare for EXIF.
struct RuleCase {
    const char *Kind;
    std::uint32_t Op;
    std::string Value, Value2;
    std::uint32_t Units;
    const char *File;
    int Expect;
};

std::string CurrentUser()
{
    // New files belong to the effective user, not the real one. An id without a passwd entry, as
    // happens in containers, yields null, and the number as text is then expected from the USER
    // rule.
    passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : std::to_string(geteuid());
}

std::string CurrentGroup()
{
    group *gr = getgrgid(getegid());
    return gr ? gr->gr_name : std::to_string(getegid());
}

} // namespace

TEST_F(SearchRuleFiles, EveryKindAndOperatorOnRealFiles)
{
    const std::string dirName = m_Dir.filename().string();
    // Several rows pin down edges. Ranges include both ends: IN 5000 to 5000 matches 5000 bytes.
    // Size unit 1 is KB, so 5000 bytes is greater than 4. BINARY with EQ looks only at the given
    // offset, while CS searches the whole file. For attributes, EQ "RH" fails on a file that is
    // only hidden, but CS is content with one of the letters. TEXT does not follow a link, so lnk
    // gives 0 although its target holds the word. EXIF with NE matches a file that has no tag at
    // all.
    const std::vector<RuleCase> cases = {
        // names, case-insensitive
        {"NAME", QLX_RULE_OP_EQ, "report.txt", "", 0, "Report.TXT", 1},
        {"NAME", QLX_RULE_OP_EQ, "report", "", 0, "Report.TXT", 0},
        {"NAME", QLX_RULE_OP_NE, "REPORT.txt", "", 0, "Report.TXT", 0},
        {"NAME", QLX_RULE_OP_BW, "rep", "", 0, "Report.TXT", 1},
        {"NAME", QLX_RULE_OP_NB, "rep", "", 0, "Report.TXT", 0},
        {"NAME", QLX_RULE_OP_CS, "PORT", "", 0, "Report.TXT", 1},
        {"NAME", QLX_RULE_OP_NC, "port", "", 0, "Report.TXT", 0},
        {"NAME", QLX_RULE_OP_EW, ".txt", "", 0, "Report.TXT", 1},
        {"NAME", QLX_RULE_OP_NS, ".txt", "", 0, "Report.TXT", 0},
        {"NAME", QLX_RULE_OP_EW, ".TXT", "", 0, "photo.jpg", 0},
        // Wildcard compares in capitals, RegEx is case-sensitive
        {"NAME", QLX_RULE_OP_WILDCARD, "*.txt", "", 0, "Report.TXT", 1},
        {"NAME", QLX_RULE_OP_WILDCARD, "r?port.*", "", 0, "Report.TXT", 1},
        {"NAME", QLX_RULE_OP_WILDCARD, "*.jpg", "", 0, "Report.TXT", 0},
        {"NAME", QLX_RULE_OP_REGEX, "^Report\\.TXT$", "", 0, "Report.TXT", 1},
        {"NAME", QLX_RULE_OP_REGEX, "^report", "", 0, "Report.TXT", 0},
        {"PATH", QLX_RULE_OP_EW, dirName, "", 0, "Report.TXT", 1},
        {"FULLNAME", QLX_RULE_OP_EW, dirName + "/report.txt", "", 0, "Report.TXT", 1},
        {"DIRNAME", QLX_RULE_OP_EQ, dirName, "", 0, "Report.TXT", 1},
        {"BASENAME", QLX_RULE_OP_EQ, "archive.tar", "", 0, "archive.tar.gz", 1},
        {"BASENAME", QLX_RULE_OP_EQ, ".hidden", "", 0, ".hidden.cfg", 1},
        // extensions
        {"EXTENSION", QLX_RULE_OP_EQ, "txt, jpg", "", 0, "Report.TXT", 1},
        {"EXTENSION", QLX_RULE_OP_EQ, "txt;jpg", "", 0, "photo.jpg", 1},
        {"EXTENSION", QLX_RULE_OP_EQ, "txt jpg", "", 0, "data.bin", 0},
        {"EXTENSION", QLX_RULE_OP_NE, "txt jpg", "", 0, "data.bin", 1},
        {"EXTENSION", QLX_RULE_OP_EQ, "*.gz", "", 0, "archive.tar.gz", 1},
        // size: 5000 bytes
        {"SIZE", QLX_RULE_OP_EQ, "5000", "", 0, "data.bin", 1},
        {"SIZE", QLX_RULE_OP_NE, "5000", "", 0, "data.bin", 0},
        {"SIZE", QLX_RULE_OP_LT, "1", "", 1, "Report.TXT", 1},
        {"SIZE", QLX_RULE_OP_GT, "4", "", 1, "data.bin", 1},
        {"SIZE", QLX_RULE_OP_LE, "5000", "", 0, "data.bin", 1},
        {"SIZE", QLX_RULE_OP_GE, "5001", "", 0, "data.bin", 0},
        {"SIZE", QLX_RULE_OP_IN, "4000", "6000", 0, "data.bin", 1},
        {"SIZE", QLX_RULE_OP_NI, "4000", "6000", 0, "data.bin", 0},
        {"SIZE", QLX_RULE_OP_IN, "5000", "5000", 0, "data.bin", 1},
        // age: Report now, photo 3 days 1 hour, data.bin 2020
        {"MODTIME", QLX_RULE_OP_LT, "1", "", 1, "Report.TXT", 1},
        {"MODTIME", QLX_RULE_OP_LT, "1", "", 1, "photo.jpg", 0},
        {"MODTIME", QLX_RULE_OP_GT, "2", "", 2, "photo.jpg", 1},
        {"MODTIME", QLX_RULE_OP_EQ, "3", "", 2, "photo.jpg", 1},
        {"MODTIME", QLX_RULE_OP_NE, "3", "", 2, "photo.jpg", 0},
        {"MODTIME", QLX_RULE_OP_IN, "2", "4", 2, "photo.jpg", 1},
        {"MODTIME", QLX_RULE_OP_NI, "2", "4", 2, "photo.jpg", 0},
        {"MODTIME", QLX_RULE_OP_GE, "52", "", 3, "data.bin", 1},
        {"MODTIME", QLX_RULE_OP_TODAY, "", "", 0, "Report.TXT", 1},
        {"MODTIME", QLX_RULE_OP_TODAY, "", "", 0, "photo.jpg", 0},
        {"MODTIME", QLX_RULE_OP_YEAR, "", "", 0, "data.bin", 0},
        {"CREATIONTIME", QLX_RULE_OP_LT, "1", "", 1, "data.bin", 1},
        {"ACCESSTIME", QLX_RULE_OP_LT, "1", "", 1, "Report.TXT", 1},
        // calendar days
        {"MODDATE", QLX_RULE_OP_EQ, "2020-05-17", "", 0, "data.bin", 1},
        {"MODDATE", QLX_RULE_OP_EQ, "2020/05/18", "", 0, "data.bin", 0},
        {"MODDATE", QLX_RULE_OP_LT, "2021-01-01", "", 0, "data.bin", 1},
        {"MODDATE", QLX_RULE_OP_GT, "2020-05-17", "", 0, "data.bin", 0},
        {"MODDATE", QLX_RULE_OP_IN, "2020-05-01", "2020-05-17", 0, "data.bin", 1},
        {"MODDATE", QLX_RULE_OP_NI, "2020-05-01", "2020-05-31", 0, "data.bin", 0},
        {"MODDATE", QLX_RULE_OP_MONTH, "", "", 0, "Report.TXT", 1},
        {"MODDATE", QLX_RULE_OP_WEEK, "", "", 0, "data.bin", 0},
        {"CREATIONDATE", QLX_RULE_OP_TODAY, "", "", 0, "data.bin", 1},
        {"ACCESSDATE", QLX_RULE_OP_YEAR, "", "", 0, "Report.TXT", 1},
        // attributes
        {"ATTRIBUTES", QLX_RULE_OP_EQ, "R", "", 0, "ro.txt", 1},
        {"ATTRIBUTES", QLX_RULE_OP_EQ, "R", "", 0, "Report.TXT", 0},
        {"ATTRIBUTES", QLX_RULE_OP_NE, "R", "", 0, "Report.TXT", 1},
        {"ATTRIBUTES", QLX_RULE_OP_EQ, "H", "", 0, ".hidden.cfg", 1},
        {"ATTRIBUTES", QLX_RULE_OP_EQ, "X", "", 0, "run.sh", 1},
        {"ATTRIBUTES", QLX_RULE_OP_EQ, "L", "", 0, "lnk", 1},
        {"ATTRIBUTES", QLX_RULE_OP_EQ, "RH", "", 0, ".hidden.cfg", 0},
        {"ATTRIBUTES", QLX_RULE_OP_CS, "RH", "", 0, ".hidden.cfg", 1},
        {"ATTRIBUTES", QLX_RULE_OP_NC, "RH", "", 0, "Report.TXT", 1},
        // content
        {"BINARY", QLX_RULE_OP_EQ, "CAFEBABE", "100", 0, "data.bin", 1},
        {"BINARY", QLX_RULE_OP_EQ, "CAFEBABE", "99", 0, "data.bin", 0},
        {"BINARY", QLX_RULE_OP_NE, "CAFEBABE", "99", 0, "data.bin", 1},
        {"BINARY", QLX_RULE_OP_CS, "ca fe ba be", "", 0, "data.bin", 1},
        {"BINARY", QLX_RULE_OP_NC, "CAFEBABE", "", 0, "Report.TXT", 1},
        {"TEXT", QLX_RULE_OP_CS, "NEEDLE", "", 0, "Report.TXT", 1},
        {"TEXT", QLX_RULE_OP_NC, "needle", "", 0, "Report.TXT", 0},
        {"TEXT", QLX_RULE_OP_CS, "needle", "", 0, "data.bin", 0},
        {"TEXT", QLX_RULE_OP_CS, "needle", "", 0, "lnk", 0},
        // category
        {"CATEGORY", QLX_RULE_OP_EQ, "Images", "", 0, "photo.jpg", 1},
        {"CATEGORY", QLX_RULE_OP_EQ, "documents", "", 0, "Report.TXT", 1},
        {"CATEGORY", QLX_RULE_OP_NE, "Images", "", 0, "Report.TXT", 1},
        {"CATEGORY", QLX_RULE_OP_EQ, "Archives", "", 0, "archive.tar.gz", 1},
        // EXIF tag value (value = tag name, value2 = text)
        {"EXIF", QLX_RULE_OP_EQ, "Model", "testcam x1", 0, "photo.jpg", 1},
        {"EXIF", QLX_RULE_OP_CS, "Model", "CAM", 0, "photo.jpg", 1},
        {"EXIF", QLX_RULE_OP_REGEX, "Model", "^TestCam X[0-9]$", 0, "photo.jpg", 1},
        {"EXIF", QLX_RULE_OP_EQ, "Model", "other", 0, "photo.jpg", 0},
        {"EXIF", QLX_RULE_OP_EQ, "Make", "TestCam X1", 0, "photo.jpg", 0},
        {"EXIF", QLX_RULE_OP_EQ, "Model", "TestCam X1", 0, "Report.TXT", 0},
        {"EXIF", QLX_RULE_OP_NE, "Model", "TestCam X1", 0, "Report.TXT", 1},
        // owner, group, link target
        {"USER", QLX_RULE_OP_EQ, CurrentUser(), "", 0, "Report.TXT", 1},
        {"USER", QLX_RULE_OP_EQ, "no-such-user-x", "", 0, "Report.TXT", 0},
        {"GROUP", QLX_RULE_OP_EQ, CurrentGroup(), "", 0, "Report.TXT", 1},
        {"LINK", QLX_RULE_OP_EQ, "Report.TXT", "", 0, "lnk", 1},
        {"LINK", QLX_RULE_OP_EQ, "Report.TXT", "", 0, "Report.TXT", 0},
    };
    QLX_SearchRuleFactory factory(1);
    for (const RuleCase &c : cases) {
        // Adds the row to the message of any failure inside this pass; without it a failed check
        // would not say which case it came from.
        SCOPED_TRACE(std::string(c.Kind) + " " + QLX_SearchRule::GetOpDescriptorEx(c.Op) + " '" + c.Value +
                     "' '" + c.Value2 + "' on " + c.File);
        // A new list for each row holds just one rule, so the result of the list is the result of
        // that rule and nothing carries over.
        QLX_SearchRuleList list;
        QLX_SearchRule *rule = nullptr;
        ASSERT_TRUE(list.AddRule(&factory, c.Kind, &rule));
        // The checked cast proves that the factory made a rule that takes values for this kind,
        // before the operator and values are set through it.
        auto *v = dynamic_cast<QLX_SearchRuleValue *>(rule);
        ASSERT_NE(v, nullptr);
        // The operator comes first because the value is read in its light. A NAME pattern, for
        // instance, keeps its case under REGEX but is stored in capitals under WILDCARD.
        v->SetOperator(c.Op);
        ASSERT_TRUE(v->SetValues(c.Value.c_str(), c.Value2.c_str(), c.Units));
        char why[256];
        ASSERT_TRUE(list.IsValid(why, sizeof why)) << why;
        QLX_FileTask task = MakeTask(m_Dir, c.File);
        EXPECT_EQ(list.Evaluate(&task, nullptr), c.Expect);
    }
}

// Uses bare numbers, so a renumbering of the operators shows up here; the storage tests below also
// write the operator as a number. Numbers without a name, such as 18 and 21, must give an empty
// string and not null, which STREQ would reject.
TEST(SearchRuleTables, OperatorNamesAndNegation)
{
    EXPECT_STREQ(QLX_SearchRule::GetOpDescriptorEx(13), "NS");
    EXPECT_STREQ(QLX_SearchRule::GetOpDescriptor(13), "Not End With");
    EXPECT_STREQ(QLX_SearchRule::GetOpDescriptor(18), "");
    EXPECT_STREQ(QLX_SearchRule::GetOpDescriptor(21), "");
    EXPECT_STREQ(QLX_SearchRule::GetOpDescriptorEx(21), "");
    EXPECT_STREQ(QLX_SearchRule::GetOpDescriptor(20), "Wildcard");
    // Runs past the named operators to 39, so that an unknown number is also shown to be no
    // negation.
    for (std::uint32_t op = 0; op < 40; op++) {
        int negated = op == 6 || op == 7 || op == 9 || op == 11 || op == 13;
        EXPECT_EQ(QLX_SearchRule::IsNotOperator(op), negated) << op;
    }
    QLX_SearchRuleList list;
    // 2 is neither of the two usual logic values; it must read as AND, leaving 0 as the one that
    // gives OR here.
    list.SetRuleLogic(2);
    EXPECT_STREQ(list.GetRuleLogicDescr(), "AND");
    list.SetRuleLogic(0);
    EXPECT_STREQ(list.GetRuleLogicDescr(), "OR");
}

TEST(SearchRuleValues, PatternCaseAndExtensionTokens)
{
    QLX_SearchRuleName name;
    // In an expression, changing case would change the meaning: capitals would turn [a-z] into
    // [A-Z]. The text is therefore kept as typed, whereas the wildcard pattern below comes back in
    // capitals.
    name.SetOperator(QLX_RULE_OP_REGEX);
    EXPECT_TRUE(name.SetNamePattern("^Mixed[a-z]+$"));
    EXPECT_STREQ(name.GetNamePattern(), "^Mixed[a-z]+$");
    name.SetOperator(QLX_RULE_OP_WILDCARD);
    EXPECT_TRUE(name.SetNamePattern("Mixed*.Doc"));
    EXPECT_STREQ(name.GetNamePattern(), "MIXED*.DOC");
    // Null is accepted and clears the pattern; the getter then returns an empty string.
    EXPECT_TRUE(name.SetNamePattern(nullptr));
    EXPECT_STREQ(name.GetNamePattern(), "");

    QLX_SearchRuleExt ext;
    ASSERT_TRUE(ext.SetExtData("jpg,png"));
    ASSERT_EQ(ext.GetTokenCount(), 2u);
    EXPECT_STREQ(ext.GetToken(0), "JPG");
    EXPECT_STREQ(ext.GetToken(1), "PNG");
    // Nine extensions are accepted but only eight become tokens: "a" to "h" fill indexes 0 to 7,
    // and "i" stays in the text alone.
    ASSERT_TRUE(ext.SetExtData("a b c d e f g h i"));
    EXPECT_EQ(ext.GetTokenCount(), 8u);
    EXPECT_STREQ(ext.GetToken(7), "H");

    // The list survives storage whole, ninth extension included.
    QLX_ConfigObj obj("Rule");
    ASSERT_TRUE(ext.Serialize(&obj));
    QLX_SearchRuleExt back;
    ASSERT_TRUE(back.Deserialize(&obj));
    // The text is normalised to capitals with single spaces. Eight tokens after loading show that
    // they are built again from this text.
    EXPECT_STREQ(back.GetExtData(), "A B C D E F G H I");
    EXPECT_EQ(back.GetTokenCount(), 8u);
}

TEST(SearchRuleValues, UnusableValuesAreRefusedWithAReason)
{
    // Reason is a part of the message that IsValid must give, so each row proves that the value
    // was refused for the right cause. Counts multiply when nested: {999}{999} asks for 998001
    // copies and three times {255} for 16581375. NaN has its own rows because it compares false
    // with everything, so a test of low against high would not catch it. The range 10 to 5 is
    // reversed, 30 February does not exist, and "ABC" has three hex digits where bytes need pairs.
    struct Bad {
        const char *Kind;
        std::uint32_t Op;
        const char *Value, *Value2;
        const char *Reason;
    } cases[] = {
        {"NAME", QLX_RULE_OP_REGEX, "(unclosed", "", "regular expression"},
        // Nested counts would need gigabytes to compile.
        {"NAME", QLX_RULE_OP_REGEX, "(a{999}){999}", "", "repetition"},
        {"NAME", QLX_RULE_OP_REGEX, "a{255}{255}{255}", "", "repetition"},
        {"NAME", QLX_RULE_OP_REGEX, "((x+)+){600}", "", "repetition"},
        {"NAME", QLX_RULE_OP_LT, "a", "", "operator"},
        {"NAME", QLX_RULE_OP_EQ, "", "", "empty"},
        {"SIZE", QLX_RULE_OP_LT, "ten", "", "Invalid file size"},
        {"SIZE", QLX_RULE_OP_LT, "nan", "", "Invalid file size"},
        {"SIZE", QLX_RULE_OP_IN, "1", "NaN", "Invalid file size"},
        {"SIZE", QLX_RULE_OP_IN, "10", "5", "range"},
        {"MODDATE", QLX_RULE_OP_EQ, "2021-02-30", "", "Invalid date"},
        {"EXTENSION", QLX_RULE_OP_EQ, " , ", "", "No extensions"},
        {"BINARY", QLX_RULE_OP_EQ, "ABC", "", "odd"},
        {"CATEGORY", QLX_RULE_OP_EQ, "Spreadsheets", "", "Unknown file category"},
        {"EXIF", QLX_RULE_OP_EQ, "NoSuchTag", "x", "Unknown EXIF tag"},
        {"ATTRIBUTES", QLX_RULE_OP_EQ, "Q", "", "Unknown file attribute"},
    };
    QLX_SearchRuleFactory factory(1);
    for (const Bad &c : cases) {
        SCOPED_TRACE(std::string(c.Kind) + " " + c.Value);
        QLX_SearchRuleList list;
        QLX_SearchRule *rule = nullptr;
        ASSERT_TRUE(list.AddRule(&factory, c.Kind, &rule));
        auto *v = static_cast<QLX_SearchRuleValue *>(rule);
        // The result is not checked here: for NAME with LT the operator itself is the unusable
        // part, and the two checks below have to report it.
        v->SetOperator(c.Op);
        EXPECT_FALSE(v->SetValues(c.Value, c.Value2, 0));
        char why[256] = {};
        // The refused rule stays in the list, so the list as a whole must be invalid too and
        // explain why.
        EXPECT_FALSE(list.IsValid(why, sizeof why));
        EXPECT_NE(std::strstr(why, c.Reason), nullptr) << why;
        // The nine characters compared are the rule's full id in the message: R is the top list
        // and 0 the id of its first rule.
        EXPECT_EQ(std::strncmp(why, "Rule R.0:", 9), 0) << why;
    }
}

TEST_F(SearchRuleFiles, NestedAndInsideOrAndInvertedLists)
{
    // OR( name == "nothing", AND( ext txt, size < 1 KB ) )
    QLX_SearchRuleFactory factory(1);
    QLX_SearchRuleList top;
    top.SetRuleLogic(0);
    QLX_SearchRule *rule = nullptr;
    ASSERT_TRUE(top.AddRule(&factory, "NAME", &rule));
    static_cast<QLX_SearchRuleName *>(rule)->SetNamePattern("nothing");
    // 0xFFFFFFFF for both arguments appends the rule and lets the list choose the id. The list
    // pointer is saved next, since the following calls reuse the variable for the inner rules.
    ASSERT_TRUE(top.AddRule(&factory, QLX_RULE_NESTED, &rule, 0xFFFFFFFF, 0xFFFFFFFF));
    auto *nested = static_cast<QLX_SearchRuleList *>(rule);
    nested->SetRuleLogic(1);
    ASSERT_TRUE(nested->AddRule(&factory, "EXTENSION", &rule));
    static_cast<QLX_SearchRuleExt *>(rule)->SetExtData("txt");
    ASSERT_TRUE(nested->AddRule(&factory, "SIZE", &rule));
    static_cast<QLX_SearchRuleValue *>(rule)->SetOperator(QLX_RULE_OP_LT);
    static_cast<QLX_SearchRuleValue *>(rule)->SetValues("1", "", 1);

    struct {
        const char *File;
        int Expect;
    } files[] = {{"Report.TXT", 1}, {"ro.txt", 1}, {"data.bin", 0}, {"photo.jpg", 0}};
    // Report.TXT has 18 bytes and the extension TXT, so the inner AND gives 1; data.bin and
    // photo.jpg already fail on the extension. The NAME rule matches none of the files, so the OR
    // passes on the inner result alone, and inverting the inner list exactly flips the outcome.
    for (auto &f : files) {
        QLX_FileTask task = MakeTask(m_Dir, f.File);
        EXPECT_EQ(top.Evaluate(&task, nullptr), f.Expect) << f.File;
        nested->SetMatchRequired(0); // the nested list now excludes
        EXPECT_EQ(top.Evaluate(&task, nullptr), !f.Expect) << f.File;
        // Restores the normal sense, as the next file starts with the uninverted check on the same
        // list.
        nested->SetMatchRequired(1);
    }

    // An empty list selects everything; an AND with an unusable rule nothing.
    QLX_SearchRuleList empty;
    QLX_FileTask task = MakeTask(m_Dir, "data.bin");
    EXPECT_EQ(empty.Evaluate(&task, nullptr), 1);
    // The added rule has no pattern and so cannot be used. The list's default logic is AND, which
    // makes the result 0 where the empty list gave 1.
    ASSERT_TRUE(empty.AddRule(&factory, "NAME", &rule));
    EXPECT_EQ(empty.Evaluate(&task, nullptr), 0);
}

TEST_F(SearchRuleFiles, StopEventEndsAContentScan)
{
    QLX_SearchRuleFactory factory(1);
    QLX_SearchRuleList list;
    QLX_SearchRule *rule = nullptr;
    ASSERT_TRUE(list.AddRule(&factory, "TEXT", &rule));
    // No operator is set: the default of a TEXT rule already finds the word inside the content, as
    // the last check of this test shows.
    static_cast<QLX_SearchRuleValue *>(rule)->SetValues("needle", "", 0);
    QLX_FileTask task = MakeTask(m_Dir, "Report.TXT");
    // The event is already signalled when the scan starts and has to stay so, because both
    // DoProcess and the first Evaluate must see it.
    QLX_Event stop(1, 1);
    tagQLX_SEARCH_RESULT result{};
    // Being stopped is not an error: the call still succeeds and reports the stop in the result.
    // Evaluate has no such field, so a stopped scan counts as not selected, although the file
    // would match.
    ASSERT_TRUE(list.DoProcess(&task, &stop, &result));
    EXPECT_EQ(result.Stopped, 1u);
    EXPECT_EQ(list.Evaluate(&task, &stop), 0);
    EXPECT_EQ(list.Evaluate(&task, nullptr), 1);
}

TEST_F(SearchRuleFiles, OneListEvaluatedFromSeveralThreadsAgrees)
{
    // Rules that keep prepared state (expression, pattern, tokens) or read
    // the file; the engines share one list between their scan threads.
    QLX_SearchRuleList list;
    // With OR, each of the five rules is the only one to match one file: run.sh by expression,
    // .hidden.cfg by wildcard, Report.TXT by text, photo.jpg by EXIF and data.bin by bytes. Damage
    // to the state of any one rule thus changes a result. ro.txt and archive.tar.gz match none, so
    // every rule has to say no.
    list.SetRuleLogic(0);
    QLX_SearchRule *r = nullptr;
    struct {
        const char *Kind;
        std::uint32_t Op;
        const char *Value, *Value2;
    } rules[] = {
        {"NAME", QLX_RULE_OP_REGEX, "^[a-z]+\\.sh$", ""},
        {"FULLNAME", QLX_RULE_OP_WILDCARD, "*/.HIDDEN*", ""},
        {"TEXT", QLX_RULE_OP_CS, "needle", ""},
        {"EXIF", QLX_RULE_OP_CS, "Model", "cam"},
        {"BINARY", QLX_RULE_OP_EQ, "CAFEBABE", "100"},
    };
    for (auto &rule : rules) {
        // A null factory is allowed here; the list can still create rules by kind name.
        ASSERT_TRUE(list.AddRule(nullptr, rule.Kind, &r));
        static_cast<QLX_SearchRuleValue *>(r)->SetOperator(rule.Op);
        ASSERT_TRUE(static_cast<QLX_SearchRuleValue *>(r)->SetValues(rule.Value, rule.Value2, 0));
    }
    const char *files[] = {"Report.TXT", "photo.jpg", "data.bin", ".hidden.cfg", "ro.txt", "run.sh", "archive.tar.gz"};
    const int expect[] = {1, 1, 1, 1, 0, 1, 0};
    std::vector<QLX_FileTask> tasks;
    for (const char *f : files)
        tasks.push_back(MakeTask(m_Dir, f));
    // Written by four threads at once, hence atomic. Each makes 50 rounds over 7 files, 1400
    // evaluations in all.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int round = 0; round < 50; round++)
                for (std::size_t i = 0; i < tasks.size(); i++) {
                    // Evaluate takes a pointer to a task it may change, so every call works on a
                    // private copy. Only the list is meant to be shared; the vector is just read.
                    QLX_FileTask task = tasks[i];
                    if (list.Evaluate(&task, nullptr) != expect[i])
                        wrong++;
                }
        });
    // All threads must end before the counter is read and before the locals they hold by reference
    // go away.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

namespace {

// Builds a three-level tree: top AND [ NAME, LIST OR [ SIZE, LIST [ EXT ] ] ].
void BuildTree(QLX_SearchRuleList &top)
{
    QLX_SearchRuleFactory factory(1);
    QLX_SearchRule *r = nullptr;
    top.AddRule(&factory, "NAME", &r);
    static_cast<QLX_SearchRuleValue *>(r)->SetOperator(QLX_RULE_OP_REGEX);
    // The text holds a double quote, angle brackets, an ampersand, an apostrophe and two
    // backslashes, the characters that XML or the quoted descriptor must escape. The results of
    // these calls are not checked, because a failed step would show up in the dump.
    static_cast<QLX_SearchRuleName *>(r)->SetNamePattern("^a\"b<c>&'|\\\\d$");
    top.AddRule(&factory, "LIST", &r);
    auto *mid = static_cast<QLX_SearchRuleList *>(r);
    mid->SetRuleLogic(0);
    mid->SetMatchRequired(0);
    mid->AddRule(&factory, "SIZE", &r);
    static_cast<QLX_SearchRuleValue *>(r)->SetOperator(QLX_RULE_OP_IN);
    static_cast<QLX_SearchRuleValue *>(r)->SetValues("1", "2", 2);
    mid->AddRule(&factory, "LIST", &r);
    // r is read as the receiving list before the call runs, and the call then overwrites it with
    // the new EXTENSION rule, which the next line uses.
    static_cast<QLX_SearchRuleList *>(r)->AddRule(&factory, "EXTENSION", &r);
    static_cast<QLX_SearchRuleExt *>(r)->SetExtData("doc docx odt");
}

// Every rule of a tree as "id: descriptor" lines, for comparing trees.
std::string Dump(QLX_SearchRuleList &list)
{
    // A list writes its own line with logic and match flag, then its rules in order. Nested lists
    // are handled by recursion, so a difference in order, id, nesting or value changes the text.
    std::string out;
    char id[256], d[1024];
    list.BuildFullId(id, sizeof id, nullptr);
    out += std::string(id) + " logic=" + std::to_string(list.GetRuleLogic()) +
           " req=" + std::to_string(list.GetMatchRequired()) + "\n";
    for (auto *item = list.GetRuleList()->GetHead(); item; item = item->GetNext()) {
        QLX_SearchRule *r = item->GetItem();
        if (r->GetRuleType() == QLX_RULE_NESTED) {
            out += Dump(*static_cast<QLX_SearchRuleList *>(r));
            continue;
        }
        r->BuildFullId(id, sizeof id, nullptr);
        r->BuildRuleDescriptor(d, sizeof d);
        out += std::string(id) + ": " + d + "\n";
    }
    return out;
}

} // namespace

TEST(SearchRuleTree, IdsStorageAndXmlKeepTheTree)
{
    QLX_SearchRuleList top;
    BuildTree(top);
    const std::string want = Dump(top);
    // In a descriptor a quote gets a backslash and every backslash is doubled, so the two in the
    // pattern appear as four; the XML characters stay as they are. Lists show logic 1 and match
    // required where BuildTree sets nothing.
    EXPECT_EQ(want, "R logic=1 req=1\n"
                    "R.0: NAME REGEX \"^a\\\"b<c>&'|\\\\\\\\d$\" \"\" 0\n"
                    "R.1 logic=0 req=0\n"
                    "R.1.0: SIZE IN \"1\" \"2\" 2\n"
                    "R.1.1 logic=1 req=1\n"
                    "R.1.1.0: EXTENSION EQ \"DOC DOCX ODT\" \"\" 0\n");

    QLX_SearchRule *found = nullptr;
    ASSERT_TRUE(top.GetRuleById("R.1.1.0", 0, &found));
    EXPECT_EQ(found->GetRuleType(), QLX_RULE_EXTENSIONS);
    ASSERT_TRUE(top.GetRuleById("R", 0, &found));
    EXPECT_EQ(found, &top);
    EXPECT_FALSE(top.GetRuleById("R.7", 0, &found));
    // Starts at a value the call cannot produce here, so the 2 below must have been written by it.
    // The top list has depth 0, R.1 has 1 and R.1.1 has 2.
    std::uint32_t depth = 9;
    char id[8];
    // found is used right after a failed lookup, so that lookup must leave the pointer on the top
    // list, the one without a parent.
    EXPECT_FALSE(found->GetParent());
    ASSERT_TRUE(top.GetRuleById("R.1.1", 0, &found));
    EXPECT_TRUE(found->BuildFullId(id, sizeof id, &depth));
    EXPECT_EQ(depth, 2u);
    // The id needs six bytes with its closing zero. When the buffer is too small the result is
    // emptied instead of cut, so a caller cannot mistake part of an id for another rule.
    EXPECT_FALSE(found->BuildFullId(id, 4, nullptr)); // "R.1.1" does not fit in 4
    EXPECT_STREQ(id, "");

    QLX_ConfigObj obj("SearchRules");
    ASSERT_TRUE(top.Serialize(&obj));
    QLX_SearchRuleList fromObj;
    ASSERT_TRUE(fromObj.Deserialize(&obj));
    EXPECT_EQ(Dump(fromObj), want);

    pugi::xml_document doc;
    ASSERT_TRUE(top.ExportXml(0, doc));
    // The document is written out and parsed again, not imported directly, so that the escaping of
    // the special characters in the NAME pattern is put to the test as well.
    std::ostringstream xml;
    doc.save(xml);
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(xml.str().c_str()));
    QLX_SearchRuleList fromXml;
    ASSERT_TRUE(fromXml.ImportXml(parsed.child("Rules"), nullptr));
    EXPECT_EQ(Dump(fromXml), want);

    QLX_SearchRuleList copy;
    ASSERT_TRUE(copy.CopyFrom(top));
    EXPECT_EQ(Dump(copy), want);

    // Each rule's one-line descriptor reads back into an equal rule.
    for (const char *rid : {"R.0", "R.1.0", "R.1.1.0"}) {
        QLX_SearchRule *r = nullptr;
        ASSERT_TRUE(top.GetRuleById(rid, 0, &r));
        char d[1024], again[1024];
        ASSERT_TRUE(r->BuildRuleDescriptor(d, sizeof d));
        // Starts from a bare rule of the same type, so everything in the second descriptor must
        // have come from Init reading the first.
        QLX_SearchRule *fresh = QLX_SearchRuleFactory::CreateRuleOfType(r->GetRuleType());
        ASSERT_TRUE(fresh->Init(d)) << d;
        fresh->BuildRuleDescriptor(again, sizeof again);
        EXPECT_STREQ(again, d);
        EXPECT_FALSE(fresh->Init("TEXT CS \"1\"")); // another kind
        // This rule was never added to a list, so the test has to release it itself.
        QLX_Destroy(fresh);
    }

    // A rule replaced by type keeps its place and id; new ids stay unique.
    QLX_SearchRuleFactory factory(1);
    QLX_SearchRule *r = nullptr;
    // After the deletion only the nested list with id 1 is left. The next call puts a TEXT rule at
    // the front with id 0, and the appended one gets 2, the first id not in use.
    ASSERT_TRUE(fromObj.DeleteRule(0));
    ASSERT_TRUE(fromObj.AddRule(&factory, QLX_RULE_TEXT, &r, 0, 0));
    ASSERT_TRUE(fromObj.AddRule(&factory, QLX_RULE_TEXT, &r, 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(r->GetRuleId(), 2u);
    QLX_SearchRule *first = nullptr;
    fromObj.GetRuleList()->GetHeadItem(&first);
    EXPECT_EQ(first->GetRuleType(), QLX_RULE_TEXT);
    EXPECT_EQ(first->GetRuleId(), 0u);
    EXPECT_FALSE(fromObj.DeleteRule(9));
    // The list now has three rules, so position 9 lies past its end and is refused rather than
    // treated as an append.
    EXPECT_FALSE(fromObj.AddRule(&factory, QLX_RULE_TEXT, &r, 9, 0xFFFFFFFF));
    EXPECT_FALSE(fromObj.AddRule(&factory, 22u, &r, 0xFFFFFFFF, 0xFFFFFFFF));
}

TEST(SearchRuleTree, MalformedStorageIsRefused)
{
    // Unknown type, missing child, and nesting past the depth limit.
    QLX_ConfigObj unknown("R");
    unknown.AddField("Type", 0u);
    unknown.AddField("RuleCount", 1u);
    QLX_ConfigObj *c = unknown.AddConfigObj("Rule0");
    c->AddField("Type", 99u);
    QLX_SearchRuleList list;
    EXPECT_FALSE(list.Deserialize(&unknown));
    // A refused load must leave no half-built rules behind. The same list is then used for the
    // next attempts.
    EXPECT_EQ(list.GetRuleCount(), 0u);

    QLX_ConfigObj missing("R");
    missing.AddField("Type", 0u);
    // Announces two rules but stores only Rule0, which is complete in itself, so the missing Rule1
    // is what must cause the refusal.
    missing.AddField("RuleCount", 2u);
    c = missing.AddConfigObj("Rule0");
    c->AddField("Type", 1u);
    c->AddField("Operator", 0u);
    c->AddField("Value", "x");
    EXPECT_FALSE(list.Deserialize(&missing));

    QLX_ConfigObj deep("R");
    QLX_ConfigObj *level = &deep;
    // Builds a chain in which each list holds just one further list. The innermost is a valid
    // empty list, so depth alone is at fault.
    for (int i = 0; i < QLX_SearchRuleList::MAX_DEPTH + 2; i++) {
        level->AddField("Type", 0u);
        level->AddField("RuleCount", 1u);
        level = level->AddConfigObj("Rule0");
    }
    level->AddField("Type", 0u);
    level->AddField("RuleCount", 0u);
    EXPECT_FALSE(list.Deserialize(&deep));

    pugi::xml_document doc;
    doc.load_string("<Rules><Rule type='1' operator='XX' value='a'/></Rules>");
    // An unknown operator name makes the whole import fail, unlike the empty value below, which is
    // read in and only reported by IsValid.
    EXPECT_FALSE(list.ImportXml(doc.child("Rules"), nullptr));
    doc.load_string("<Rules><Rule type='1' operator='EQ' value=''/></Rules>");
    EXPECT_TRUE(list.ImportXml(doc.child("Rules"), nullptr)); // kept, though unusable
    char why[256];
    EXPECT_FALSE(list.IsValid(why, sizeof why));
}

TEST(SearchPatternRegex, OrdinaryCountsStillCompile)
{
    // The counterpart to the refused repetitions. {1,20} inside {0,3} comes to at most 60 copies,
    // which is still fine. The last pattern checks the reading of brackets: a ] directly after [
    // is an ordinary character, and escaped braces are text, not a count.
    const char *ok[] = {
        "^[0-9]{4}-[0-9]{2}(_[a-z]{1,20}){0,3}\\.log$",
        "^.{1,255}$",
        "[[:alpha:]]{2,}[]x-]*\\{literal\\}",
    };
    for (const char *p : ok) {
        SCOPED_TRACE(p);
        QLX_SearchPattern pattern;
        char why[128] = {};
        EXPECT_TRUE(pattern.Prepare(QLX_RULE_OP_REGEX, p, why, sizeof why)) << why;
    }
    QLX_SearchPattern logs;
    char why[128] = {};
    ASSERT_TRUE(logs.Prepare(QLX_RULE_OP_REGEX, ok[0], why, sizeof why));
    // Two groups, _web and _api, lie within {0,3}. The second name has four, and as the expression
    // is anchored at both ends the extra group cannot be skipped.
    EXPECT_TRUE(logs.Match("2026-12_web_api.log"));
    EXPECT_FALSE(logs.Match("2026-12_web_api_x_y.log"));
}
