/*
 * Adds a text form on top of the byte-level protection and holds the process-wide default, a
 * pointer that is null until set and is not deleted here.
 */
#include "platform/data_protection.h"

#include "platform/protected_text.h"

namespace {
DataProtection *g_processDefault = nullptr;
}

QCoro::Task<QString> DataProtection::protectText(QString plain)
{
    const QByteArray sealed = co_await protect(plain.toUtf8());
    co_return QString::fromStdString(ProtectedText::encode(sealed.toStdString()));
}

QCoro::Task<std::optional<QString>> DataProtection::unprotectText(QString stored)
{
    const auto bytes = ProtectedText::decode(stored.toStdString());
    // Decoding tells the cases apart: undecodable text counts as stored plain, whereas decoded
    // bytes that cannot be unprotected read as absent.
    if (!bytes)
        co_return stored;
    const auto plain = co_await unprotect(QByteArray::fromStdString(*bytes));
    if (!plain)
        co_return std::nullopt;
    co_return QString::fromUtf8(*plain);
}

DataProtection *DataProtection::processDefault()
{
    return g_processDefault;
}

void DataProtection::setProcessDefault(DataProtection *protection)
{
    g_processDefault = protection;
}
