/*
 * Converts index entries to and from their stored JSON form and derives two texts: an id from the
 * cloud path, and a change key from size and modification time. Reading gives plain fields a
 * default and leaves optional ones absent, so an incomplete object still yields an entry. The
 * change key is produced in two places, as a QString and in a stack buffer for comparison, and
 * both must spell the same characters.
 */
#include "models/vellumix_file.h"

#include "utils/date_time_text.h"
#include "utils/json_text_form.h"
#include "utils/sha1.h"

#include <array>
#include <charconv>

boost::json::object VellumixFile::toJson() const
{
    using JsonTextForm::toJson;
    boost::json::object json;
    json["id"] = toJson(id);
    json["name"] = toJson(name);
    json["relativePath"] = toJson(relativePath);
    json["localPath"] = toJson(localPath);
    json["sizeBytes"] = sizeBytes;
    json["modifiedAt"] = toJson(DateTimeText::format(modifiedAt.toLocalTime()));
    // Absent optionals are written as null, so every stored entry has the same members.
    json["mimeType"] = mimeType ? boost::json::value(toJson(*mimeType)) : boost::json::value(nullptr);
    json["cloudFileId"] = cloudFileId ? boost::json::value(toJson(*cloudFileId)) : boost::json::value(nullptr);
    json["cloudSizeBytes"] = cloudSizeBytes;
    json["cloudUpdatedAt"] = cloudUpdatedAt ? boost::json::value(toJson(DateTimeText::format(*cloudUpdatedAt)))
                                            : boost::json::value(nullptr);
    json["isOnlineOnly"] = isOnlineOnly;
    return json;
}

VellumixFile VellumixFile::fromJson(const boost::json::object &json, LocalTimeConverter *localTimes)
{
    using namespace JsonTextForm;
    VellumixFile file;
    file.id = text(member(json, "id")).value_or(QString());
    const auto name = text(member(json, "name"));
    file.name = name.value_or(QStringLiteral("Datei"));
    // The name may itself be the default by now: an object with neither member gets "Datei" for
    // both.
    file.relativePath = text(member(json, "relativePath")).value_or(file.name);
    file.localPath = text(member(json, "localPath")).value_or(QString());
    file.sizeBytes = integer(member(json, "sizeBytes")).value_or(0);
    if (auto modified = dateTime(member(json, "modifiedAt"), localTimes))
        file.modifiedAt = std::move(*modified);
    else
        file.modifiedAt = QDateTime::fromMSecsSinceEpoch(0).toLocalTime();
    file.mimeType = text(member(json, "mimeType"));
    file.cloudFileId = text(member(json, "cloudFileId"));
    file.cloudSizeBytes = integer(member(json, "cloudSizeBytes")).value_or(0);
    file.cloudUpdatedAt = dateTime(member(json, "cloudUpdatedAt"), localTimes);
    // Only a JSON true counts; the text "true" or the number 1 reads as false.
    const auto *onlineOnly = json.if_contains("isOnlineOnly");
    file.isOnlineOnly = onlineOnly && onlineOnly->is_bool() && onlineOnly->get_bool();
    return file;
}

QString VellumixFile::stableId(const QString &relativePath)
{
    return Sha1::hexOf(relativePath.toUtf8());
}

QString VellumixFile::changeKey(qint64 sizeBytes, const QDateTime &modifiedAt)
{
    // For example, 1024 bytes modified 1.5 seconds after the epoch give "1024:1500".
    return QString::number(sizeBytes) + u':' + QString::number(DateTimeText::millisSinceEpoch(modifiedAt));
}

bool VellumixFile::hasChangeKey(QStringView key) const
{
    // A signed 64-bit number takes at most 20 characters, so two of them and the colon need 41 and
    // fit without checking for overflow.
    std::array<char, 48> text;
    char *end = std::to_chars(text.data(), text.data() + text.size(), sizeBytes).ptr;
    *end++ = ':';
    end = std::to_chars(end, text.data() + text.size(), DateTimeText::millisSinceEpoch(modifiedAt)).ptr;
    return key == QLatin1StringView(text.data(), end - text.data());
}
