/*
 * Table checks on which service addresses are accepted, and on how an address from the environment
 * competes with the built-in default. In the table https passes, plain http passes for loopback
 * hosts alone, and user info, another scheme or no scheme at all is refused.
 */
#include "utils/service_base_url.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceBaseUrl, AcceptsHttpsAndLoopbackHttpOnly)
{
    const std::pair<const char *, bool> cases[] = {
        {"https://cloud.vellumix.app", true},
        {"https://cloud.vellumix.app/", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost:3000", true},
        {"http://[::1]:3000", true},
        {"http://cloud.vellumix.app", false},
        {"http://10.0.0.5", false},
        {"ftp://127.0.0.1", false},
        {"https://user:pw@cloud.vellumix.app", false},
        {"cloud.vellumix.app", false},
        {"", false},
    };
    for (const auto &[url, accepted] : cases)
        EXPECT_EQ(ServiceBaseUrl::isAcceptable(QString::fromUtf8(url)), accepted) << url;
}

TEST(ServiceBaseUrl, TheOverrideWinsOnlyWhenAcceptable)
{
    qputenv("VELLUMIX_SERVICE_BASE_URL", "http://127.0.0.1:4000/");
    EXPECT_EQ(ServiceBaseUrl::resolve(), QStringLiteral("http://127.0.0.1:4000"));
    // Plain http to a host that is not loopback is refused, so the default comes back, also
    // without its trailing slash.
    qputenv("VELLUMIX_SERVICE_BASE_URL", "http://evil.example");
    EXPECT_EQ(ServiceBaseUrl::resolve(), ServiceBaseUrl::withoutTrailingSlash(QStringLiteral(VELLUMIX_DEFAULT_SERVICE_BASE_URL)));
}

} // namespace
