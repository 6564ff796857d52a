/*
 * Turns the JSON description of a release into a value and decides whether it counts as an update.
 * Members that give no text keep the struct's defaults, except the download address, which falls
 * back to the one the caller passes. The update decision uses compareVersions, which has
 * versionParts split both texts into numbers and compares them position by position. The dismissed
 * state is not read from the JSON; it changes through copyWith, which leaves the original value
 * untouched.
 */
#include "models/vellumix_release_info.h"

#include "utils/json_text.h"

#include <QRegularExpression>

#include <boost/json/array.hpp>

VellumixReleaseInfo VellumixReleaseInfo::fromJson(const boost::json::object &json, const QString &installedVersion,
                                                  const QString &defaultDownloadUrl)
{
    VellumixReleaseInfo info;
    const auto text = [&json](std::string_view key, const QString &fallback) {
        return JsonText::textOf(json.if_contains(key)).value_or(fallback);
    };
    info.platform = text("platform", info.platform);
    info.label = text("label", info.label);
    info.version = text("version", info.version);
    info.buildNumber = VellumixReleaseInfo::asInt(json.if_contains("buildNumber"));
    info.channel = text("channel", info.channel);
    const auto *mandatory = json.if_contains("mandatory");
    info.mandatory = mandatory && mandatory->is_bool() && mandatory->get_bool();
    const auto *available = json.if_contains("updateAvailable");
    // A true from the service is enough. Otherwise, even after an explicit false, a version above
    // the installed one sets the flag.
    info.updateAvailable = (available && available->is_bool() && available->get_bool())
        || VellumixReleaseInfo::compareVersions(JsonText::textOf(json.if_contains("version")), installedVersion) > 0;
    info.downloadUrl = text("downloadUrl", defaultDownloadUrl);
    info.directDownloadUrl = text("directDownloadUrl", info.directDownloadUrl);
    info.fileName = text("fileName", info.fileName);
    if (const auto *notes = json.if_contains("notes"); notes && notes->is_array()) {
        for (const auto &note : notes->get_array()) {
            const QString noteText = JsonText::textOf(&note).value_or(QString());
            // Trimming serves only the test for blank notes; a note that is kept retains its
            // surrounding spaces.
            if (!noteText.trimmed().isEmpty())
                info.notes.append(noteText);
        }
    }
    return info;
}

VellumixReleaseInfo VellumixReleaseInfo::copyWith(bool dismissed) const
{
    VellumixReleaseInfo copy = *this;
    copy.isDismissed = dismissed;
    return copy;
}

QVariantMap VellumixReleaseInfo::toVariantMap() const
{
    return {
        {QStringLiteral("label"), label},
        {QStringLiteral("version"), version},
        {QStringLiteral("mandatory"), mandatory},
        {QStringLiteral("updateAvailable"), updateAvailable},
        {QStringLiteral("notes"), notes},
        {QStringLiteral("isDismissed"), isDismissed},
    };
}

int VellumixReleaseInfo::compareVersions(const std::optional<QString> &a, const std::optional<QString> &b)
{
    const QList<qint64> left = versionParts(a);
    const QList<qint64> right = versionParts(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // Padding with 0 makes "1.2" equal to "1.2.0". Against "1.2.1" the first two parts match,
        // then 0 is below 1 and the result is -1.
        const qint64 x = i < left.size() ? left[i] : 0;
        const qint64 y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

QList<qint64> VellumixReleaseInfo::versionParts(const std::optional<QString> &version)
{
    static const QRegularExpression separators(QStringLiteral("[.+\\-]"));
    QList<qint64> parts;
    const QString text = version.value_or(QStringLiteral("0"));
    // A piece that is no whole number counts as 0: "1.4.0-beta" gives 1, 4, 0, 0 and so equals
    // "1.4.0", while "1.4.0+7" ranks above it.
    for (const QString &piece : text.split(separators))
        parts.append(JsonText::parseWholeNumber(piece).value_or(0));
    return parts;
}

qint64 VellumixReleaseInfo::asInt(const boost::json::value *value)
{
    return JsonText::int64Of(value).value_or(0);
}
