/*
 * Saves a configuration object as XML, loads it into another object and compares names and values,
 * both at the top level and one level down. The fixture supplies the directory for the file.
 */
#include "common/base/QLX_ConfigObj.h"
#include "common/base/QLX_ConfigXml.h"
#include "tests/common/QLX_ModelTestHome.h"

namespace {

using ConfigXml = ModelTestHome;

// Names and values as a command or a rule can hold them come back from the file
// byte for byte.
TEST_F(ConfigXml, NamesAndValuesSurviveSaveAndLoadUnchanged)
{
    // Plain XML would change several of these. Parsers turn CR and CRLF into LF, attribute values
    // lose tabs and line breaks, and XML 1.0 does not allow the character 0x01 at all.
    struct Case {
        const char *name;
        const char *value;
    } cases[] = {
        {"Space", " "},
        {"Blanks", " \t "},
        {"Padded", "  a b  "},
        {"CrLf", "line1\r\nline2\r"},
        {"Newline", "\n"},
        {"Markup", "<b>x</b> & \"y\" 'z'"},
        {"Control", "a\x01z"},
        {"Empty", ""},
        {"Plain", "9152"},
        {"Name\twith\r\nbreaks", "x"},
        {" <&\"'> ", "y"},
    };
    QLX_ConfigObj obj("Root\tA\nB");
    QLX_ConfigObj *nested = obj.AddConfigObj("Nested");
    ASSERT_NE(nested, nullptr);
    for (const Case &c : cases) {
        ASSERT_TRUE(obj.AddField(c.name, c.value));
        ASSERT_TRUE(nested->AddField(c.name, c.value));
    }
    std::string path = home + "/values.xml";
    std::uint32_t err = 0;
    ASSERT_TRUE(QLX_SaveConfigXml(&obj, path.c_str(), 0600, &err)) << err;

    // Starts under another name, so the check below shows that loading replaces it.
    QLX_ConfigObj back("Other");
    ASSERT_TRUE(QLX_LoadConfigXml(path.c_str(), &back, &err)) << err;
    EXPECT_STREQ(back.GetName(), "Root\tA\nB");
    QLX_ConfigObj *backNested = back.GetConfigObj("Nested");
    ASSERT_NE(backNested, nullptr);
    for (const Case &c : cases) {
        // Large enough for every value in the table, since a text read cuts what does not fit.
        char text[64];
        ASSERT_TRUE(back.GetField(c.name, text, sizeof text)) << c.name;
        EXPECT_EQ(std::string(text), c.value) << c.name;
        ASSERT_TRUE(backNested->GetField(c.name, text, sizeof text)) << c.name;
        EXPECT_EQ(std::string(text), c.value) << c.name;
    }
    // Eleven fields and the nested object make 12. Equal counts rule out extra fields, such as
    // ones made from whitespace between elements.
    EXPECT_EQ(back.GetFieldCount(), obj.GetFieldCount());
}

} // namespace
