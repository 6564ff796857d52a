#include "models/vellumix_sync_folder.h"

#include <QRegularExpression>

#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>

namespace {

// The text form of a JSON value as stored members are read everywhere: absent or null gives nothing,
// strings their content, anything else its JSON rendering.
std::optional<QString> textForm(const boost::json::object &json, std::string_view key)
{
    const boost::json::value *value = json.if_contains(key);
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_string()) {
        const auto &text = value->get_string();
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    if (value->is_bool())
        return value->get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value->is_int64())
        return QString::number(value->get_int64());
    if (value->is_uint64())
        return QString::number(value->get_uint64());
    if (value->is_double()) {
        const double number = value->get_double();
        // Whole doubles keep a ".0" so they read as decimals, as a JSON reader that keeps number kinds renders them.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e21)
            return QString::number(number, 'f', 1);
        char buffer[64];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
        return QString::fromLatin1(buffer, end - buffer);
    }
    const std::string rendered = boost::json::serialize(*value);
    return QString::fromStdString(rendered);
}

std::optional<QDateTime> parseDateTime(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    // A value with a zone designator arrived in UTC; everything else is local time.
    if (parsed.timeSpec() == Qt::OffsetFromUTC)
        parsed = parsed.toUTC();
    return parsed;
}

boost::json::value stringValue(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return boost::json::string(std::string_view(utf8.constData(), size_t(utf8.size())));
}

QString isoText(const QDateTime &value)
{
    // Local values carry no zone designator; UTC values end in Z. Qt keeps milliseconds only, so the
    // microsecond digits never appear.
    QString text = value.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    if (value.timeSpec() == Qt::UTC)
        text += QLatin1Char('Z');
    return text;
}

} // namespace

VellumixSyncFolder::VellumixSyncFolder(QString path, QString cloudPrefix, std::optional<QString> bookmark,
                                       std::optional<QDateTime> addedAt)
    : m_path(std::move(path)), m_cloudPrefix(std::move(cloudPrefix)), m_bookmark(std::move(bookmark)),
      m_addedAt(std::move(addedAt))
{
}

QString VellumixSyncFolder::displayName() const
{
    const QStringList parts = m_path.trimmed().split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.last().isEmpty())
        return m_path;
    return parts.last();
}

VellumixSyncFolder VellumixSyncFolder::copyWith(const QString &path) const
{
    return VellumixSyncFolder(path, m_cloudPrefix, m_bookmark, m_addedAt);
}

boost::json::object VellumixSyncFolder::toJson() const
{
    boost::json::object json;
    json["path"] = stringValue(m_path);
    json["cloudPrefix"] = stringValue(m_cloudPrefix);
    json["bookmark"] = m_bookmark ? stringValue(*m_bookmark) : boost::json::value(nullptr);
    json["addedAt"] = m_addedAt ? stringValue(isoText(*m_addedAt)) : boost::json::value(nullptr);
    return json;
}

VellumixSyncFolder VellumixSyncFolder::fromJson(const boost::json::object &json)
{
    const std::optional<QString> added = textForm(json, "addedAt");
    return VellumixSyncFolder(textForm(json, "path").value_or(QString()),
                              textForm(json, "cloudPrefix").value_or(QString()), textForm(json, "bookmark"),
                              added ? parseDateTime(*added) : std::nullopt);
}
