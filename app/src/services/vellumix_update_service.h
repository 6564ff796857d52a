#pragma once

#include "models/vellumix_release_info.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <QVariant>

#include <boost/json/value.hpp>

#include <functional>
#include <optional>

class HttpClient;
class PreferencesStore;
class UrlOpener;

// Asks the cloud service for the latest desktop release, at most every six hours unless forced, and
// remembers a postponed one. Failures of a check stay silent.
class VellumixUpdateService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VellumixUpdateService)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY changed)
    // The last release found, as a map for QML (label, version, mandatory, updateAvailable, notes,
    // isDismissed); undefined before the first successful check.
    Q_PROPERTY(QVariant latestRelease READ latestReleaseForQml NOTIFY changed)
    Q_PROPERTY(QString installedVersion READ installedVersion CONSTANT)
    // A short note for the user about the check they asked for or the download page they wanted to open;
    // empty when there is none. Checks nobody asked for never leave one.
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY changed)
    Q_PROPERTY(bool noticeIsError READ noticeIsError NOTIFY changed)
public:
    using Clock = std::function<QDateTime()>;

    static constexpr qint64 checkIntervalHours = 6;
    static inline const QString dismissedVersionKey = QStringLiteral("vellumix_update_dismissed_version_v1");

    VellumixUpdateService(HttpClient &http, PreferencesStore &preferences, UrlOpener &urlOpener, QUrl serviceBaseUrl,
                          Clock clock = &QDateTime::currentDateTime, QObject *parent = nullptr);

    QCoro::Task<> checkForUpdates(bool force = false);
    QCoro::Task<> dismissCurrentUpdate();
    QCoro::Task<> openDownloadPage();
    QCoro::Task<> openExternalUrl(QString url);

    // For QML: start the operation without waiting for it.
    Q_INVOKABLE void requestCheckForUpdates(bool force);
    Q_INVOKABLE void requestDismissCurrentUpdate();
    Q_INVOKABLE void requestOpenDownloadPage();

    bool isChecking() const { return m_isChecking; }
    const std::optional<VellumixReleaseInfo> &latestRelease() const { return m_latestRelease; }
    std::optional<QDateTime> lastCheckedAt() const { return m_lastCheckedAt; }
    QVariant latestReleaseForQml() const;
    QString noticeText() const { return m_noticeText; }
    bool noticeIsError() const { return m_noticeIsError; }
    static QString installedVersion();
    QString defaultDownloadUrl() const;

Q_SIGNALS:
    void changed();

private:
    bool isThrottled(const QDateTime &now) const;
    QString serviceUrl(QStringView path) const;
    QCoro::Task<VellumixReleaseInfo> fetchLatestRelease();
    void setNotice(const QString &text, bool isError);

    HttpClient &m_http;
    PreferencesStore &m_preferences;
    UrlOpener &m_urlOpener;
    QUrl m_serviceBaseUrl;
    Clock m_clock;
    std::optional<VellumixReleaseInfo> m_latestRelease;
    bool m_isChecking = false;
    std::optional<QDateTime> m_lastCheckedAt;
    QString m_noticeText;
    bool m_noticeIsError = false;
};
