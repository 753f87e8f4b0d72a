/*
 * Checks QLX_FileTask, a record that carries one file's names, dates, signatures, status and
 * identifiers. The tests fill it through its setters and read it back after a reset, a copy or an
 * assignment. They also fix what happens to values too long for their member: setters cut them,
 * while extracting an extension fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/files/QLX_FileTask.h"

namespace {

// Fields not named here stay zero. The tests tell dates apart by year.
tagQLX_DATE_TIME At(std::uint16_t year, std::uint16_t hour)
{
    tagQLX_DATE_TIME dt{};
    dt.Date.Year = year;
    dt.Date.Month = 1;
    dt.Date.Day = 2;
    dt.Time.Hour = hour;
    return dt;
}

TEST(QLX_FileTask, TypeNames)
{
    // Types from 4 upwards, here 4 and the largest value, read "ERR" instead of indexing past the
    // known names.
    struct {
        std::uint32_t type;
        const char *name;
    } cases[] = {{0, "CANCEL"}, {1, "SCAN"}, {2, "CRC"}, {3, "SIG"}, {4, "ERR"}, {0xFFFFFFFF, "ERR"}};
    for (auto &c : cases) {
        QLX_FileTask task(c.type);
        EXPECT_STREQ(task.GetTaskDescr(), c.name) << c.type;
    }
    EXPECT_EQ(QLX_FileTask().GetTaskType(), 1u);
}

// Each field gets a value different from its reset value first, so a field that Reset misses shows
// up.
TEST(QLX_FileTask, ResetKeepsIdentifiersOnly)
{
    QLX_FileTask task;
    task.SetId(7);
    task.SetWorkerId(8);
    task.SetWorkerTaskId(9);
    task.SetSessionId(10);
    task.SetFullName("/a/b.txt");
    task.SetFileName("b.txt");
    task.SetSize(123);
    task.SetStatus(1);
    task.SetStatusCode(5);
    task.SetActionId(3);
    task.SetScanRoot("/a");
    task.SetUserName("u");
    task.SetLinkFile(1);
    int data;
    task.SetUserData(&data);
    unsigned char sig[4] = {1, 2, 3, 4};
    task.SetSignature(sig, 4);
    task.SetRefSignature(sig, 2);
    tagQLX_DATE_TIME dt = At(2020, 5);
    task.SetFileDate(&dt, &dt, &dt);

    // Reset takes the new task type. Status, status code and action id return to 10, 1 and all
    // ones, not to zero.
    task.Reset(2);
    EXPECT_EQ(task.GetStatus(), 10u);
    EXPECT_EQ(task.GetStatusCode(), 1u);
    EXPECT_EQ(task.GetTaskType(), 2u);
    EXPECT_EQ(task.GetActionId(), 0xFFFFFFFFu);
    EXPECT_STREQ(task.GetFullName(), "");
    EXPECT_STREQ(task.GetFileName(), "");
    EXPECT_STREQ(task.GetScanRoot(), "");
    EXPECT_STREQ(task.GetUserName(), "");
    EXPECT_EQ(task.GetSize(), 0u);
    EXPECT_EQ(task.GetSigLength(), 0u);
    EXPECT_EQ(task.GetRefSigLength(), 0u);
    EXPECT_EQ(task.IsLinkFile(), 0);
    EXPECT_EQ(task.GetUserData(), nullptr);
    EXPECT_EQ(task.GetFileDate()->Modification.Date.Year, 0);
    EXPECT_EQ(task.GetId(), 7u);
    EXPECT_EQ(task.GetWorkerId(), 8u);
    EXPECT_EQ(task.GetWorkerTaskId(), 9u);
    EXPECT_EQ(task.GetSessionId(), 10u);
}

TEST(QLX_FileTask, DatesSignaturesAndCopies)
{
    QLX_FileTask task;
    tagQLX_DATE_TIME a = At(2001, 1), b = At(2002, 2), c = At(2003, 3), m = At(2024, 4);
    task.SetFileDate(&a, &b, &c);
    // Replaces only the middle date of the three: 2002 becomes 2024, while creation and access
    // keep 2001 and 2003.
    task.SetModificationDate(&m);
    EXPECT_EQ(task.GetFileDate()->Creation.Date.Year, 2001);
    EXPECT_EQ(task.GetFileDate()->Modification.Date.Year, 2024);
    EXPECT_EQ(task.GetFileDate()->Access.Date.Year, 2003);

    // a signature longer than the member is cut to it
    unsigned char big[300];
    // The bytes count up and wrap after 255, so value 255 at index 255 shows that the first 256
    // bytes were kept.
    for (int i = 0; i < 300; ++i)
        big[i] = static_cast<unsigned char>(i);
    task.SetSignature(big, 300);
    EXPECT_EQ(task.GetSigLength(), 256u);
    EXPECT_EQ(task.GetSignature()[255], 255);

    // texts longer than their member are cut, never overflowed
    std::string longName(5000, 'n');
    task.SetFullName(longName.c_str());
    EXPECT_EQ(std::string(task.GetFullName()), longName.substr(0, 4095));
    task.SetFileExt(longName.c_str());
    EXPECT_EQ(std::string(task.GetFileExt()).size(), 63u);

    int data;
    task.SetUserData(&data);
    // A copy has its own texts but shares the user data pointer, which is copied as an address.
    QLX_FileTask copy(task);
    EXPECT_EQ(std::string(copy.GetFullName()), std::string(task.GetFullName()));
    EXPECT_EQ(copy.GetSigLength(), 256u);
    EXPECT_EQ(copy.GetUserData(), &data);
    copy.SetFullName("/other");
    EXPECT_EQ(std::string(task.GetFullName()).size(), 4095u);
    QLX_FileTask assigned(0);
    // Assignment carries the type over as well: 0 becomes 1.
    assigned = copy;
    EXPECT_STREQ(assigned.GetFullName(), "/other");
    EXPECT_EQ(assigned.GetTaskType(), 1u);
}

TEST(QLX_FileTask, ExtractFileExtension)
{
    // No extension is a success with an empty text, also for a leading or trailing dot. Only an
    // extension too long for the 63 characters of the member returns 0, and it is not cut.
    struct {
        const char *name;
        int result;
        const char *ext;
    } cases[] = {
        {"report.pdf", 1, "pdf"},
        {"archive.tar.GZ", 1, "GZ"},
        {"noext", 1, ""},
        {".bashrc", 1, ""},
        {"trailing.", 1, ""},
        {"a\\b.c", 1, "c"},
        {"x.0123456789012345678901234567890123456789012345678901234567890123456789", 0, ""},
    };
    for (auto &c : cases) {
        QLX_FileTask task;
        // An old extension is set first, since every outcome has to overwrite it, the failing one
        // included.
        task.SetFileExt("old");
        task.SetFileName(c.name);
        EXPECT_EQ(task.ExtractFileExtension(), c.result) << c.name;
        EXPECT_STREQ(task.GetFileExt(), c.ext) << c.name;
    }
}

} // namespace
