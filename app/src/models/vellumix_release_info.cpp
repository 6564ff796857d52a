#include "models/vellumix_release_info.h"

#include "services/vellumix_update_service.h"
#include "utils/json_text.h"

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
    info.buildNumber = VellumixUpdateService::asInt(json.if_contains("buildNumber"));
    info.channel = text("channel", info.channel);
    const auto *mandatory = json.if_contains("mandatory");
    info.mandatory = mandatory && mandatory->is_bool() && mandatory->get_bool();
    const auto *available = json.if_contains("updateAvailable");
    info.updateAvailable = (available && available->is_bool() && available->get_bool())
        || VellumixUpdateService::compareVersions(JsonText::textOf(json.if_contains("version")), installedVersion) > 0;
    info.downloadUrl = text("downloadUrl", defaultDownloadUrl);
    info.directDownloadUrl = text("directDownloadUrl", info.directDownloadUrl);
    info.fileName = text("fileName", info.fileName);
    if (const auto *notes = json.if_contains("notes"); notes && notes->is_array()) {
        for (const auto &note : notes->get_array()) {
            const QString noteText = JsonText::textOf(&note).value_or(QString());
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
