/*
 * Asks the service for the latest release, remembers the answer and the version the user
 * dismissed, and opens the download page. The request methods start the matching coroutines
 * detached, and the results reach the screen through member state followed by changed(). A check
 * passes the guards, fetches, compares with the stored dismissal and only then replaces
 * m_latestRelease, which dismissing and opening the page read later. Coroutines hold a QPointer to
 * the service, since it may be destroyed while they are suspended.
 */
#include "services/vellumix_update_service.h"
#include "utils/detached_tasks.h"

#include "net/http_client.h"
#include "platform/preferences_store.h"
#include "platform/url_opener.h"
#include "services/failure_message.h"
#include "services/vellumix_update_exception.h"
#include "utils/json_text.h"

#include <QPointer>
#include <QUrlQuery>

#include <boost/json/parse.hpp>

#include <cmath>
#include <limits>

VellumixUpdateService::VellumixUpdateService(HttpClient &http, PreferencesStore &preferences, UrlOpener &urlOpener,
                                             QUrl serviceBaseUrl, Clock clock, QObject *parent)
    : QObject(parent)
    , m_http(http)
    , m_preferences(preferences)
    , m_urlOpener(urlOpener)
    , m_serviceBaseUrl(std::move(serviceBaseUrl))
    , m_clock(std::move(clock))
{
}

QString VellumixUpdateService::installedVersion()
{
    return QStringLiteral(VELLUMIX_INSTALLED_VERSION);
}

// Expects `path` to begin with a slash: trailing slashes of the base are dropped, so a base ending
// in "/app//" and "/download" give "/app/download".
QString VellumixUpdateService::serviceUrl(QStringView path) const
{
    QString base = m_serviceBaseUrl.toString();
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + path.toString();
}

QString VellumixUpdateService::defaultDownloadUrl() const
{
    return serviceUrl(u"/download");
}

// Until a check has succeeded this is an invalid QVariant, which QML sees as undefined.
QVariant VellumixUpdateService::latestReleaseForQml() const
{
    return m_latestRelease ? QVariant(m_latestRelease->toVariantMap()) : QVariant();
}

// Whole hours are compared, so 119 minutes count as 1 hour. Without a successful check in this
// object's lifetime nothing is throttled.
bool VellumixUpdateService::isThrottled(const QDateTime &now) const
{
    if (!m_lastCheckedAt)
        return false;
    // Truncated towards zero: a check "in the future" after the clock went back stays within the window
    // until the clock has caught up by the full interval.
    const qint64 hours = m_lastCheckedAt->msecsTo(now) / (3600 * 1000);
    return hours < checkIntervalHours;
}

// `force` skips the interval but not the guard against a second check running at once. Failures
// end in here and do not reach the caller.
QCoro::Task<> VellumixUpdateService::checkForUpdates(bool force)
{
    if (m_isChecking)
        co_return;
    const QDateTime now = m_clock();
    if (!force && isThrottled(now))
        co_return;

    // Set before the first co_await, so that a call arriving while this one is suspended returns
    // at the guard above.
    m_isChecking = true;
    // An old notice must not stand beside a forced check in progress; an unforced check leaves it
    // alone.
    if (force)
        m_noticeText.clear();
    Q_EMIT changed();
    QPointer<VellumixUpdateService> self(this);
    bool checked = false;
    try {
        VellumixReleaseInfo release = co_await fetchLatestRelease();
        if (!self)
            co_return;
        co_await m_preferences.open();
        const QString dismissed = m_preferences.readText(dismissedVersionKey).value_or(QString());
        // A dismissal holds for one version only: with "1.4.0" stored, release "1.5.0" comes out
        // as not dismissed.
        m_latestRelease = release.copyWith(dismissed == release.version);
        // The time the check began, not the time the answer came.
        m_lastCheckedAt = now;
        checked = true;
    } catch (...) {
        // A failed check does not count for the interval; only a check the user asked for tells of it.
    }
    if (!self)
        co_return;
    m_isChecking = false;
    // The user pressed the button: an answer either way, not silence. A newer release shows its banner.
    if (force && !checked)
        setNotice(QStringLiteral("Die Versionsprüfung ist gerade nicht möglich. Bitte versuche es später erneut."), true);
    else if (force && !m_latestRelease->updateAvailable)
        setNotice(QStringLiteral("Vellumix ist aktuell."), false);
    Q_EMIT changed();
}

// Returns a release or throws: a status outside 200 to 299, malformed JSON, a refusal and a
// missing "latest" object all end as exceptions, which checkForUpdates turns into a failed check.
QCoro::Task<VellumixReleaseInfo> VellumixUpdateService::fetchLatestRelease()
{
    QUrl url(serviceUrl(u"/api/releases/latest"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral(VELLUMIX_RELEASE_PLATFORM));
    query.addQueryItem(QStringLiteral("currentVersion"), installedVersion());
    query.addQueryItem(QStringLiteral("buildNumber"), QString::number(VELLUMIX_INSTALLED_BUILD_NUMBER));
    query.addQueryItem(QStringLiteral("channel"), QStringLiteral("stable"));
    url.setQuery(query);

    HttpRequest request;
    request.url = url;
    request.setHeader("Cache-Control", "no-cache");
    const HttpResponse response = co_await m_http.send(std::move(request));
    if (response.status < 200 || response.status > 299)
        throw VellumixUpdateException(QStringLiteral("Versionsprüfung konnte nicht geladen werden."));

    // The view borrows the bytes of `response`, which has to outlive the parsing.
    const boost::json::value decoded = boost::json::parse(
        std::string_view(response.body.constData(), size_t(response.body.size())));
    if (!decoded.is_object())
        throw VellumixUpdateException(QStringLiteral("Versionsprüfung lieferte eine unerwartete Antwort."));
    const auto &payload = decoded.get_object();
    const auto *ok = payload.if_contains("ok");
    // Only the JSON boolean true passes; a missing "ok", the number 1 or the text "true" counts as
    // a refusal.
    if (!(ok && ok->is_bool() && ok->get_bool()))
        throw VellumixUpdateException(JsonText::textOf(payload.if_contains("message"))
                                          .value_or(QStringLiteral("Versionsprüfung wurde abgelehnt.")));
    const auto *latest = payload.if_contains("latest");
    if (!latest || !latest->is_object())
        throw VellumixUpdateException(QStringLiteral("Release-Informationen fehlen."));
    co_return VellumixReleaseInfo::fromJson(latest->get_object(), installedVersion(), defaultDownloadUrl());
}

QCoro::Task<> VellumixUpdateService::dismissCurrentUpdate()
{
    if (!m_latestRelease)
        co_return;
    // Copied before the awaits, during which a check may replace m_latestRelease.
    const QString version = m_latestRelease->version;
    QPointer<VellumixUpdateService> self(this);
    co_await m_preferences.open();
    // Stored before the release in memory is marked, so a failed write throws and leaves the
    // banner state as it was.
    co_await m_preferences.writeText(dismissedVersionKey, version);
    if (!self || !m_latestRelease)
        co_return;
    m_latestRelease = m_latestRelease->copyWith(true);
    Q_EMIT changed();
}

QCoro::Task<> VellumixUpdateService::openDownloadPage()
{
    QString target = m_latestRelease ? m_latestRelease->downloadUrl.trimmed() : QString();
    const QUrl url(target, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The address comes from the service's answer, so only an absolute http or https address with
    // a host is opened. Anything else, such as an empty text or a "file:" address, gives way to
    // the default page.
    if (target.isEmpty() || !url.isValid() || url.isRelative() || url.host().isEmpty()
        || (scheme != u"http" && scheme != u"https"))
        target = defaultDownloadUrl();
    QPointer<VellumixUpdateService> self(this);
    std::exception_ptr failure;
    try {
        co_await openExternalUrl(target);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure becomes a notice instead of being passed on; if the service is gone, nobody is
    // left to show it.
    if (failure && self) {
        setNotice(QStringLiteral("Download-Seite konnte nicht geöffnet werden: %1").arg(FailureMessage::reasonText(failure)),
                  true);
        Q_EMIT changed();
    }
}

// Does not notify: callers emit changed() afterwards, so a check reports its end and its notice
// together.
void VellumixUpdateService::setNotice(const QString &text, bool isError)
{
    m_noticeText = text;
    m_noticeIsError = isError;
}

QCoro::Task<> VellumixUpdateService::openExternalUrl(QString url)
{
    co_await m_urlOpener.open(url);
}

// For callers that cannot await: the task is handed over and its end is seen through changed().
void VellumixUpdateService::requestCheckForUpdates(bool force)
{
    DetachedTasks::instance().start(checkForUpdates(force), QStringLiteral("The update check"));
}

void VellumixUpdateService::requestDismissCurrentUpdate()
{
    DetachedTasks::instance().start(dismissCurrentUpdate(), QStringLiteral("Dismissing the update"));
}

void VellumixUpdateService::requestOpenDownloadPage()
{
    DetachedTasks::instance().start(openDownloadPage(), QStringLiteral("Opening the download page"));
}
