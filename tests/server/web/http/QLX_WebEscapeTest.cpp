/*
 * Checks the HTML, URL and XML escapers against one table of inputs, and then how a request object
 * stores posted fields and extracts a multipart boundary.
 */
#include <gtest/gtest.h>

#include "server/web/http/QLX_HttpRequest.h"
#include "server/web/http/QLX_WebEscape.h"

TEST(WebEscape, EveryKindOfValue)
{
    // The columns differ on purpose. An apostrophe becomes &#39; in HTML, %27 in a URL and &apos;
    // in XML. The control byte 1 passes through HTML but turns into ? in XML, whose 1.0 character
    // set excludes it, while a tab is kept.
    struct Case {
        const char *in, *html, *url, *xml;
    } cases[] = {
        {"", "", "", ""},
        {"plain-1.txt_~", "plain-1.txt_~", "plain-1.txt_~", "plain-1.txt_~"},
        {"<img src=x onerror=\"window.__x=1\">", "&lt;img src=x onerror=&quot;window.__x=1&quot;&gt;",
         "%3Cimg%20src%3Dx%20onerror%3D%22window.__x%3D1%22%3E", "&lt;img src=x onerror=&quot;window.__x=1&quot;&gt;"},
        {"a'b&c", "a&#39;b&amp;c", "a%27b%26c", "a&apos;b&amp;c"},
        {"x\x01y\tz", "x\x01y\tz", "x%01y%09z", "x?y\tz"},
        {"\xc3\xa9", "\xc3\xa9", "%C3%A9", "\xc3\xa9"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.html, QLX_EscHtml(c.in)) << c.in;
        EXPECT_EQ(c.url, QLX_EscUrl(c.in)) << c.in;
        EXPECT_EQ(c.xml, QLX_EscXml(c.in)) << c.in;
    }
    EXPECT_EQ("", QLX_EscHtml(static_cast<const char *>(nullptr)));
}

TEST(HttpRequest, RepeatedFieldBecomesGroupInOrder)
{
    QLX_HttpRequest r;
    ASSERT_TRUE(r.AddPostValue("one", "1"));
    ASSERT_TRUE(r.AddPostValue("box", "a"));
    ASSERT_TRUE(r.AddPostValue("box", "b"));
    ASSERT_TRUE(r.AddPostValue("box", "c"));
    char v[16];
    ASSERT_TRUE(r.GetPostData()->GetField("one", v, sizeof(v)));
    EXPECT_STREQ("1", v);
    // Three values under "box" form a nested object holding a, b, c in posting order; "one",
    // posted once, stays a plain field.
    QLX_ConfigObj *group = r.GetPostData()->GetConfigObj("box");
    ASSERT_NE(nullptr, group);
    ASSERT_EQ(3u, group->GetFieldCount());
    const char *want[] = {"a", "b", "c"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        QLX_Field *f = nullptr;
        ASSERT_TRUE(group->GetFieldByIndex(i, &f));
        EXPECT_STREQ(want[i], f->GetValue());
    }
    r.SetContentType("multipart/form-data; boundary=\"XyZ\"");
    // The quotes around the boundary parameter are not part of its value.
    EXPECT_STREQ("XyZ", r.GetPartBoundary());
}
