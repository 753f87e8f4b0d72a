#include "common/base/QLX_ConfigObj.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/files/QLX_FileSys.h"
#include "tests/common/QLX_ModelTestHome.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using OrvConfig = ModelTestHome;

TEST_F(OrvConfig, FirstLoadCreatesReadableDefaults)
{
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    ASSERT_TRUE(product.Init(nullptr));
    ASSERT_TRUE(product.LoadConfig());
    EXPECT_EQ(product.GetProductType(), 202u);
    EXPECT_EQ(product.GetControlPort(), 9152);
    EXPECT_EQ(product.GetWebAccessPort(), 9180);
    EXPECT_STREQ(product.GetRootDir(), home.c_str());
    EXPECT_STREQ(product.GetProductName(), "Cobalith");
    // A source-tree build serves the tree's own web resources.
    std::string httpd = product.GetHttpdDir();
    EXPECT_TRUE(httpd.size() > 21 && httpd.compare(httpd.size() - 21, 21, "/server/web/resources") == 0) << httpd;
    EXPECT_TRUE(QLX_IsFileExists((httpd + "/view_statistics.js").c_str())) << httpd;

    std::string xml = ReadAll(home + "/cblith.xml");
    EXPECT_NE(xml.find("<Field name=\"ControlPort\">9152</Field>"), std::string::npos) << xml;

    // A changed value survives a save and a fresh load.
    product.SetControlPort(9300);
    ASSERT_TRUE(product.SaveConfig());
    QLX_OrvConfig again(QLX_PRODUCT_TYPE_NONE);
    ASSERT_TRUE(again.Init("cblith"));
    ASSERT_TRUE(again.LoadConfig());
    EXPECT_EQ(again.GetControlPort(), 9300);
}

// The help links lead to pages that exist: the ones the server ships, also
// for a configuration that still names the old, nonexistent help site; a
// help site of the operator's own is kept.
TEST_F(OrvConfig, HelpPointsAtShippedPagesUnlessASiteIsSet)
{
    struct Case {
        const char *storedServer, *storedDir, *server, *dir;
    } cases[] = {
        {nullptr, nullptr, "", "resources"},
        {"cobalith.example", "help", "", "resources"},
        {"help.intranet.test", "docs", "help.intranet.test", "docs"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.storedServer ? k.storedServer : "defaults");
        QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
        ASSERT_TRUE(product.Init("helpcase"));
        ASSERT_TRUE(product.LoadConfig());
        if (k.storedServer) {
            product.SetWebServerName(k.storedServer);
            product.SetWebDirectory(k.storedDir);
            ASSERT_TRUE(product.SaveConfig());
        }
        QLX_OrvConfig again(QLX_PRODUCT_TYPE_COBALITH);
        ASSERT_TRUE(again.Init("helpcase"));
        ASSERT_TRUE(again.LoadConfig());
        EXPECT_STREQ(again.GetWebServerName(), k.server);
        EXPECT_STREQ(again.GetWebDirectory(), k.dir);
        std::string shipped = std::string(again.GetHttpdDir()) + "/product_overview.html";
        EXPECT_TRUE(QLX_IsFileExists(shipped.c_str())) << shipped;
        std::remove((home + "/helpcase.xml").c_str());
    }
}

TEST_F(OrvConfig, ForeignProductTypeAndBadNamesAreRefused)
{
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    ASSERT_TRUE(product.Init("other"));
    ASSERT_TRUE(product.LoadConfig());
    std::string xml = ReadAll(home + "/other.xml");
    std::size_t at = xml.find(">202<");
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, 5, ">203<");
    std::ofstream(home + "/other.xml") << xml;

    QLX_OrvConfig reload(QLX_PRODUCT_TYPE_COBALITH);
    ASSERT_TRUE(reload.Init("other"));
    EXPECT_FALSE(reload.LoadConfig());
    EXPECT_EQ(reload.GetProductType(), 203u);

    for (const char *bad : {"", "..", "a/b", "../etc"})
        EXPECT_FALSE(product.Init(bad)) << bad;
}

// A stored configuration without its type is this product's, whether the
// reader was built with the type (the server) or without (the utility).
TEST_F(OrvConfig, MissingProductTypeIsThisProducts)
{
    QLX_OrvConfig stored(QLX_PRODUCT_TYPE_COBALITH);
    stored.InitDefConfig();
    stored.SetControlPort(9400);
    QLX_ConfigObj obj("ProductConfig");
    ASSERT_TRUE(stored.Serialize(&obj));
    ASSERT_TRUE(obj.GetFieldList()->DeleteItem("ProductType"));
    ASSERT_FALSE(obj.IsFieldExists("ProductType"));
    for (std::uint32_t built : {QLX_PRODUCT_TYPE_COBALITH, QLX_PRODUCT_TYPE_NONE}) {
        SCOPED_TRACE(built);
        QLX_OrvConfig reader(built);
        EXPECT_TRUE(reader.Deserialize(&obj));
        EXPECT_EQ(reader.GetProductType(), QLX_PRODUCT_TYPE_COBALITH);
        EXPECT_EQ(reader.GetControlPort(), 9400);
    }
}

// A link in the configuration's place is the operator's: a save replaces the
// regular file it leads to, in that file's directory, and the link stays. A
// link to no regular file is refused and nothing is made or changed.
TEST_F(OrvConfig, SaveGoesThroughALinkToARegularFileOnly)
{
    namespace fs = std::filesystem;
    fs::path vol = fs::path(home) / "vol";
    fs::create_directories(vol / "dir");
    std::ofstream(vol / "a.xml") << "old";
    std::ofstream(vol / "b.xml") << "old";
    fs::create_symlink("vol/b.xml", fs::path(home) / "mid.xml");
    struct Case {
        const char *Name;
        fs::path Link;    // what the configuration's name is a link to
        fs::path Target;  // the file the save must write, or the thing left alone
        bool Saved;
    } cases[] = {
        {"absolute", vol / "a.xml", vol / "a.xml", true},
        {"relative-chain", "mid.xml", vol / "b.xml", true},
        {"nowhere", vol / "none.xml", vol / "none.xml", false},
        {"directory", vol / "dir", vol / "dir", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        fs::path name = fs::path(home) / (std::string(c.Name) + ".xml");
        fs::create_symlink(c.Link, name);
        QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
        product.InitDefConfig();
        ASSERT_TRUE(product.Init(c.Name));
        product.SetOemVendorName(c.Name);
        EXPECT_EQ(product.SaveConfig(), c.Saved ? 1 : 0);
        ASSERT_TRUE(fs::is_symlink(name));
        EXPECT_EQ(fs::read_symlink(name), c.Link);
        if (c.Saved) {
            EXPECT_NE(ReadAll(c.Target).find(std::string(">") + c.Name + "<"), std::string::npos);
            QLX_OrvConfig again(QLX_PRODUCT_TYPE_COBALITH);
            ASSERT_TRUE(again.Init(c.Name));
            ASSERT_TRUE(again.LoadConfig());
            EXPECT_STREQ(again.GetOemVendorName(), c.Name);
        } else {
            EXPECT_FALSE(fs::is_regular_file(c.Target));
        }
        for (const auto &entry : fs::directory_iterator(vol))
            EXPECT_EQ(entry.path().filename().string().find(".cbltmp~"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(vol / "dir"));
}

TEST_F(OrvConfig, CopyAndSerializeKeepEveryMember)
{
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    product.InitDefConfig();
    product.SetOemVendorName("Vendor");
    product.SetWebPortNumber(81);
    QLX_OrvConfig copy(product);
    EXPECT_EQ(copy.IsValid(), 1u);
    EXPECT_STREQ(copy.GetOemVendorName(), "Vendor");

    QLX_ConfigObj a("ProductConfig"), b("ProductConfig");
    ASSERT_TRUE(product.Serialize(&a));
    QLX_OrvConfig target(QLX_PRODUCT_TYPE_COBALITH);
    ASSERT_TRUE(target.Deserialize(&a));
    ASSERT_TRUE(target.Serialize(&b));
    EXPECT_TRUE(a.Compare(&b));

    // Over-long texts are refused, not cut; nothing changes then.
    QLX_ConfigObj bad("ProductConfig");
    bad.AddField("OemVendorName", std::string(300, 'x').c_str());
    EXPECT_FALSE(target.Deserialize(&bad));
    EXPECT_STREQ(target.GetOemVendorName(), "Vendor");
}

} // namespace
