/*
 * Picks the service's base URL and judges URLs by scheme and host. resolve() passes the
 * environment's value through isAcceptable() before using it, and reports a refusal on stderr.
 * Both public checks end in hasAcceptableSchemeAndHost(), so a change there affects base and
 * transfer URLs alike.
 */
#include "utils/service_base_url.h"

#include <QHostAddress>

#include <cstdio>

#ifndef VELLUMIX_DEFAULT_SERVICE_BASE_URL
#define VELLUMIX_DEFAULT_SERVICE_BASE_URL "https://cloud.vellumix.app"
#endif

QString ServiceBaseUrl::resolve()
{
    const QString override = qEnvironmentVariable("VELLUMIX_SERVICE_BASE_URL").trimmed();
    if (!override.isEmpty()) {
        if (isAcceptable(override))
            return withoutTrailingSlash(override);
        std::fprintf(stderr, "Ignoring VELLUMIX_SERVICE_BASE_URL: only https, or http to a loopback host, is allowed.\n");
    }
    return withoutTrailingSlash(QStringLiteral(VELLUMIX_DEFAULT_SERVICE_BASE_URL));
}

namespace {

bool hasAcceptableSchemeAndHost(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    if (scheme != u"http")
        return false;
    const QString host = url.host().toLower();
    if (host == u"localhost")
        return true;
    // Only an IP literal parses here; a host name leaves the address null and is refused without a
    // DNS lookup.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool ServiceBaseUrl::isAcceptable(const QString &text)
{
    // Strict mode refuses malformed text that the default tolerant mode, used for transfer URLs,
    // would try to repair.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    return hasAcceptableSchemeAndHost(url);
}

bool ServiceBaseUrl::isAcceptableTransferUrl(const QString &text)
{
    const QUrl url(text);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    return hasAcceptableSchemeAndHost(url);
}

QString ServiceBaseUrl::withoutTrailingSlash(QString url)
{
    // A loop, because several slashes may trail: "base//" becomes "base".
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}
