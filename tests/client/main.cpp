// Runs every registered client test class: test_client [Class ...] [-- qtest arguments]
#include <QApplication>
#include <QTest>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "GuiTestFixture.h"
#include "common/base/QLX_System.h"
#include "common/config/QLX_OrvConfig.h"
#include "common/config/QLX_SyncConfigUser.h"

#include <cstdlib>

namespace guitest {
// The map is sorted by class name, so the test classes run in that order and not in the order they
// were registered.
std::map<std::string, TestFactory> &Registry();
}

namespace {

// Helper modes for the end-to-end script (tests/e2e/client_desktop.sh):
//   test_client tool set-option <port> <name> <value>   advanced option on a server
//   test_client tool write-profile <port> [geometry]      client profile in COBALITH_HOME
//   test_client tool geometry                             prints the stored geometry
int Tool(int argc, char **argv)
{
    // Exit codes let the calling script tell failures apart: 1 for an unknown mode or wrong
    // arguments, 2 when a configuration cannot be reached or loaded, 3 when saving fails.
    QString what = argc > 2 ? QString(argv[2]) : QString();
    if (what == "set-option" && argc == 6) {
        auto c = guitest::Control(std::atoi(argv[3]));
        QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
        QLX_SyncConfigUser user(&product);
        // The checks run from left to right and stop at the first failure, so the user
        // configuration is requested only after the product's has arrived.
        if (!c || !c->GetProductConfig(&product) || !c->GetUserConfig(&product, &user))
            return 2;
        // When SetAdvancedOption returns false, the option is added as a new 32-bit integer field
        // instead.
        if (!user.SetAdvancedOption(argv[4], std::atoi(argv[5])))
            user.GetAdvancedOptions()->AddField(argv[4], static_cast<std::int32_t>(std::atoi(argv[5])));
        return c->SetUserConfig(&user, 1) ? 0 : 3;
    }
    QLX_OrvConfig product(QLX_PRODUCT_TYPE_COBALITH);
    if (!product.Init("cblith") || !product.LoadConfig())
        return 2;
    QLX_SyncConfigUser profile(&product);
    if (what == "write-profile" && argc >= 4) {
        // Writing starts from default settings and does not load an existing profile, so values
        // from an earlier run are not carried over.
        if (!profile.Init("_client") || !profile.InitDefConfig())
            return 2;
        profile.SetConnectHostName("127.0.0.1");
        profile.SetConnectControlPort(static_cast<std::uint16_t>(std::atoi(argv[3])));
        if (argc > 4)
            profile.SetGuiGeometry(argv[4]);
        return profile.SaveConfig() ? 0 : 3;
    }
    if (what == "geometry") {
        if (!profile.Init("_client") || !profile.LoadConfig(&product))
            return 2;
        std::printf("%s\n", profile.GetGuiGeometry());
        return 0;
    }
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Tool mode is handled before QApplication exists, so it needs no display.
    if (argc > 1 && std::string(argv[1]) == "tool") {
        QLX_InitSystem(0xFFFFFFFFu);
        return Tool(argc, argv);
    }
    // The platform is chosen while QApplication is constructed, so this must come first. A value
    // already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QLX_InitSystem(0xFFFFFFFFu);
    QApplication app(argc, argv);
    // QTest takes the first entry as the program name, so the list starts with argv[0].
    QStringList only, qtestArgs{QString::fromLocal8Bit(argv[0])};
    bool rest = false;
    for (int i = 1; i < argc; i++) {
        QString a = QString::fromLocal8Bit(argv[i]);
        // The first argument with a leading dash ends the class names: in "A -v2 B", A selects a
        // class and both -v2 and B go to QTest.
        if (rest || a.startsWith('-'))
            rest = true, qtestArgs.append(a);
        else
            only.append(a);
    }
    qtestArgs.removeAll("--");
    int failed = 0;
    for (auto &[name, factory] : guitest::Registry()) {
        if (!only.isEmpty() && !only.contains(QString::fromStdString(name)))
            continue;
        std::unique_ptr<QObject> test(factory());
        // qExec returns the number of failed tests, so the sum counts test functions and not
        // classes.
        failed += QTest::qExec(test.get(), qtestArgs);
    }
    std::printf("client tests: %d failed\n", failed);
    // The count is reduced to 0 or 1 because an exit status keeps only 8 bits, and 256 failures
    // would read as success.
    return failed ? 1 : 0;
}
