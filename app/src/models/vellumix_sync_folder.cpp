/*
 * Implements the immutable sync folder value: its display name, a copy with another path, and its
 * stored JSON form. toJson and fromJson use the same four member names, which must stay in step
 * for saved folders to be read back.
 */
#include "models/vellumix_sync_folder.h"

#include "utils/date_time_text.h"
#include "utils/json_text_form.h"

#include <QRegularExpression>


VellumixSyncFolder::VellumixSyncFolder(QString path, QString cloudPrefix, std::optional<QString> bookmark,
                                       std::optional<QDateTime> addedAt)
    : m_path(std::move(path)), m_cloudPrefix(std::move(cloudPrefix)), m_bookmark(std::move(bookmark)),
      m_addedAt(std::move(addedAt))
{
}

QString VellumixSyncFolder::displayName() const
{
    // Dropping empty parts is what ignores trailing separators: "/home/a/Photos/" gives "home",
    // "a", "Photos". A path of separators alone leaves no part and is shown whole.
    const QStringList parts = m_path.trimmed().split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.last().isEmpty())
        return m_path;
    return parts.last();
}

VellumixSyncFolder VellumixSyncFolder::copyWith(const QString &path) const
{
    // The cloud prefix goes along unchanged, so the folder keeps its place in the cloud when its
    // local path changes.
    return VellumixSyncFolder(path, m_cloudPrefix, m_bookmark, m_addedAt);
}

boost::json::object VellumixSyncFolder::toJson() const
{
    boost::json::object json;
    json["path"] = JsonTextForm::toJson(m_path);
    json["cloudPrefix"] = JsonTextForm::toJson(m_cloudPrefix);
    json["bookmark"] = m_bookmark ? boost::json::value(JsonTextForm::toJson(*m_bookmark)) : boost::json::value(nullptr);
    json["addedAt"] = m_addedAt ? boost::json::value(JsonTextForm::toJson(DateTimeText::format(*m_addedAt)))
                                : boost::json::value(nullptr);
    return json;
}

VellumixSyncFolder VellumixSyncFolder::fromJson(const boost::json::object &json)
{
    const auto text = [&json](std::string_view key) { return JsonTextForm::text(JsonTextForm::member(json, key)); };
    // A missing path or prefix reads as an empty text, not as a failure, while the bookmark and
    // the time stay absent.
    return VellumixSyncFolder(text("path").value_or(QString()), text("cloudPrefix").value_or(QString()),
                              text("bookmark"), JsonTextForm::dateTime(JsonTextForm::member(json, "addedAt")));
}
