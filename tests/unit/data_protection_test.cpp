#include "platform/linux/linux_data_protection.h"
#include "platform/protected_text.h"
#include "support/async.h"
#include "utils/local_file_exception.h"

#include <QDir>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace {

TEST(ProtectedText, EncodesAndRecognisesItsForm)
{
    const std::string bytes("\x00\x01\xfe\xff secret", 10);
    const std::string text = ProtectedText::encode(bytes);
    EXPECT_EQ(text.rfind("vxp1:", 0), 0u);
    EXPECT_EQ(ProtectedText::decode(text), bytes);
    for (const std::string clear : {"", "plain-token", "VXP1:AAAA"})
        EXPECT_FALSE(ProtectedText::decode(clear)) << clear;
    // Damaged protected values give no bytes at all, so they read as absent instead of passing as clear text.
    for (const std::string damaged : {"vxp1:", "vxp1:abc", "vxp1:ab=c", "vxp1:a===", "vxp1:AA*A"})
        EXPECT_EQ(ProtectedText::decode(damaged), std::string()) << damaged;
    EXPECT_EQ(ProtectedText::decode("vxp1:YQ=="), std::string("a"));
}

TEST(LinuxDataProtection, RoundTripsWithAPrivateKeyFileAndRefusesOtherKeysAndDamage)
{
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("app/key"));
    LinuxDataProtection protection(keyFile, false);
    const QString sealed = await(protection.protectText(QStringLiteral("geheimes-token-ä")));
    EXPECT_TRUE(sealed.startsWith(QStringLiteral("vxp1:")));
    EXPECT_FALSE(sealed.contains(QStringLiteral("geheim")));
    EXPECT_EQ(await(protection.unprotectText(sealed)), QStringLiteral("geheimes-token-ä"));
    EXPECT_EQ(QFile(keyFile).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions());

    // The same key file in a new run reads it back; another key does not.
    LinuxDataProtection again(keyFile, false);
    EXPECT_EQ(await(again.unprotectText(sealed)), QStringLiteral("geheimes-token-ä"));
    LinuxDataProtection other(dir.filePath(QStringLiteral("other/key")), false);
    EXPECT_FALSE(await(other.unprotectText(sealed)));

    // A changed byte fails the tag check; a value in the clear reads unchanged.
    auto bytes = *ProtectedText::decode(sealed.toStdString());
    bytes[bytes.size() / 2] ^= 0x01;
    EXPECT_FALSE(await(protection.unprotectText(QString::fromStdString(ProtectedText::encode(bytes)))));
    EXPECT_EQ(await(protection.unprotectText(QStringLiteral("plain"))), QStringLiteral("plain"));
}

// Only a key file that is not there is made anew. One that is there but cannot be used fails with its
// reason and stays as it is: a new key would leave everything the old one protected unreadable.
TEST(LinuxDataProtection, OnlyAMissingKeyFileIsMadeAnew)
{
    using Reason = LocalFileException::Reason;
    struct Case {
        const char *what;
        std::function<void(const QString &)> prepare;
        std::optional<Reason> failure;
    };
    const QList<Case> cases{
        {"missing", [](const QString &) {}, std::nullopt},
        {"too short",
         [](const QString &path) {
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             file.write("12345");
         },
         Reason::Damaged},
        {"a folder", [](const QString &path) { QDir().mkpath(path); }, Reason::IsFolder},
    };
    const auto bytesOf = [](const QString &path) {
        QFile file(path);
        return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.what);
        QTemporaryDir dir;
        const QString keyFile = dir.filePath(QStringLiteral("key"));
        scenario.prepare(keyFile);
        const QByteArray before = bytesOf(keyFile);
        LinuxDataProtection protection(keyFile, false);
        try {
            await(protection.protectText(QStringLiteral("geheim")));
            EXPECT_FALSE(scenario.failure) << "no failure";
            EXPECT_EQ(bytesOf(keyFile).size(), 32);
        } catch (const LocalFileException &error) {
            EXPECT_EQ(error.reason(), scenario.failure);
            EXPECT_EQ(error.path(), keyFile);
            EXPECT_EQ(bytesOf(keyFile), before);
        }
    }
}

} // namespace
