// Test entry: every test process gets a private HOME and XDG folders, and a GUI application (as the host makes it) on the
// offscreen platform so screens can be rendered without a display.

#include "platform/data_protection.h"
#include "platform/linux/linux_data_protection.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtQuickControls2/QQuickStyle>

#include <gmock/gmock.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    QTemporaryDir home;
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_RUNTIME_DIR", root + "/.run");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Screens render with Qt's software renderer unless a run asks for the default one (under a display).
    if (qgetenv("VELLUMIX_TEST_QUICK_BACKEND") == "default")
        qunsetenv("QT_QUICK_BACKEND");
    else if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("VELLUMIX_DEVSTACK_ENV"))
        qputenv("VELLUMIX_DEVSTACK_ENV", VELLUMIX_BINARY_DIR "/devstack/devstack.env");
    // Services under test never reach a real cloud: without a dev stack, requests are refused on loopback.
    if (qEnvironmentVariableIsEmpty("VELLUMIX_SERVICE_BASE_URL"))
        qputenv("VELLUMIX_SERVICE_BASE_URL", "http://127.0.0.1:9");
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // A widgets application, as the host program makes: the tray menu is a widget.
    QApplication application(argc, argv);
    // Stored tokens are protected with a key file in the private HOME; no Secret Service is asked.
    LinuxDataProtection protection(home.path() + QStringLiteral("/data_protection.key"), false);
    DataProtection::setProcessDefault(&protection);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
