// Test entry of the Windows unit tests: Qt's application object and the platform's own data protection
// (DPAPI), as vellumix-cli has them.

#include "platform/data_protection.h"
#include "platform/platform.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>

#include <windows.h>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const auto protection = Platform::dataProtection(QString());
    DataProtection::setProcessDefault(protection.get());
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    // Ends here, as vellumix-cli does: the exit would otherwise tear Qt down after the system has already
    // ended the global thread pool's idle threads, and under Wine waiting for those never returns.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(code));
    return code;
}
