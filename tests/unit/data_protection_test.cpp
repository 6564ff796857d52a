#include "platform/linux/linux_data_protection.h"
#include "platform/protected_text.h"
#include "support/async.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ProtectedText, EncodesAndRecognisesItsForm)
{
    const std::string bytes("\x00\x01\xfe\xff secret", 10);
    const std::string text = ProtectedText::encode(bytes);
    EXPECT_EQ(text.rfind("vxp1:", 0), 0u);
    EXPECT_EQ(ProtectedText::decode(text), bytes);
    for (const std::string other : {"", "vxp1:", "plain-token", "vxp1:abc", "vxp1:ab=c", "vxp1:a===", "VXP1:AAAA", "vxp1:AA*A"})
        EXPECT_FALSE(ProtectedText::decode(other)) << other;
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

} // namespace
