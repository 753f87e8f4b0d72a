// Runs every registered client test class: test_client [Class ...] [-- qtest arguments]
#include <QApplication>
#include <QTest>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "GuiTestFixture.h"
#include "common/base/QLX_System.h"

namespace guitest {
std::map<std::string, TestFactory> &Registry();
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QLX_InitSystem(0xFFFFFFFFu);
    QApplication app(argc, argv);
    QStringList only, qtestArgs{QString::fromLocal8Bit(argv[0])};
    bool rest = false;
    for (int i = 1; i < argc; i++) {
        QString a = QString::fromLocal8Bit(argv[i]);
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
        failed += QTest::qExec(test.get(), qtestArgs);
    }
    std::printf("client tests: %d failed\n", failed);
    return failed ? 1 : 0;
}
