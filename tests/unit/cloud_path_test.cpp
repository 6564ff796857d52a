/*
 * Checks the text rules for cloud paths: how prefixes are cleaned and joined, which paths may
 * become local parts, and which sync root a cloud path belongs to. The tests are tables of UTF-8
 * input and expected output, and each loop adds its input to the failure output so that a bad row
 * can be found. The first test looks at the path text alone. The second also passes the set of
 * configured prefixes, because the empty prefix leaves to other roots what lies under theirs.
 */
#include "sync/cloud_path.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

namespace {

TEST(CloudPathRules, CleanPrefixJoinAndSafeParts)
{
    // Dot segments are dropped, not resolved: "/Docs/./../Archiv/" gives "Docs/Archiv" and not
    // "Archiv". A segment of blanks alone vanishes, but blanks around a name stay, as in " A / B
    // ".
    const std::pair<const char *, const char *> prefixes[] = {
        {"/Docs/./../Archiv/", "Docs/Archiv"},
        {"\\Docs\\.\\..\\Archiv\\", "Docs/Archiv"},
        {"   ", ""},
        {"", ""},
        {" A / B ", " A / B "},
        {"A/  /B", "A/B"},
    };
    for (const auto &[in, out] : prefixes)
        EXPECT_EQ(CloudPath::cleanCloudPrefix(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;

    // Joining cleans the prefix more strictly than the relative part. The prefix "/./" becomes
    // empty, so the result "a" gets no leading slash, while ".." in the relative part is kept and
    // only "." and empty segments go.
    const std::tuple<const char *, const char *, const char *> joins[] = {
        {"Docs", "./a/./b.txt", "Docs/a/b.txt"},
        {"Docs", "../x/..//y", "Docs/../x/../y"},
        {"", "sub\\b.pdf", "sub/b.pdf"},
        {"/./", "a", "a"},
    };
    for (const auto &[prefix, relative, out] : joins)
        EXPECT_EQ(CloudPath::joinCloudPath(QString::fromUtf8(prefix), QString::fromUtf8(relative)),
                  QString::fromUtf8(out))
            << prefix << " + " << relative;

    // All parts or none: a dropped part would put the file at another path than its own. A ":" is a name's
    // business, which the system's rules decide when the file is placed.
    const std::pair<const char *, QStringList> safe[] = {
        {"../../C:/Windows/x.txt", {}},
        {"./.", {}},
        {"a\\..\\b/c:d/e", {}},
        {"/abs/x", {}},
        {"a//b", {}},
        {"a/", {}},
        {"C:/Windows/x.txt", {"C:", "Windows", "x.txt"}},
        {"Notizen/Termin 10:30.txt", {"Notizen", "Termin 10:30.txt"}},
        {"a\\b/c", {"a", "b", "c"}},
    };
    for (const auto &[in, out] : safe)
        EXPECT_EQ(CloudPath::safeRelativeParts(QString::fromUtf8(in)), out) << in;

    // Where a cloud file goes inside a root: only to a place that scans back to its own path.
    const std::tuple<const char *, const char *, QStringList> places[] = {
        {"Termin 10:30.txt", "", {"Termin 10:30.txt"}},
        {"Notizen/Termin 10:30.txt", "", {"Notizen", "Termin 10:30.txt"}},
        {"Docs/Notizen/Termin 10:30.txt", "Docs", {"Notizen", "Termin 10:30.txt"}},
        {"Docs", "Docs", {"Docs"}}, // the path of the prefix itself goes under its last component
        {"A/B", "A/B", {"B"}},
        {"a\\b.txt", "", {}},
        {"Docs\\x.txt", "Docs", {}},
        {"../x.txt", "", {}},
        {"/x.txt", "", {}},
        {"Docs//x.txt", "Docs", {}},
        {"Docs/./x.txt", "Docs", {}},
    };
    for (const auto &[path, prefix, parts] : places)
        EXPECT_EQ(CloudPath::localParts(QString::fromUtf8(path), QString::fromUtf8(prefix)), parts)
            << path << " under '" << prefix << "'";
}

TEST(CloudPathRules, RootMembershipAndLocalPaths)
{
    // "A" is configured, so the empty prefix gives up "A/x.txt" but keeps "AB/z.txt": whole
    // segments are compared, not leading letters.
    const QSet<QString> all{QStringLiteral("A"), QStringLiteral("A/B")};
    const std::tuple<const char *, const char *, bool, const char *> cases[] = {
        {"A", "A", true, "A"},
        {"A/x.txt", "A", true, "x.txt"},
        {"A\\B\\y.txt", "A", true, "B/y.txt"},
        {"A/B/y.txt", "A/B", true, "y.txt"},
        {"AB/z.txt", "A", false, "AB/z.txt"},
        {"AB/z.txt", "", true, "AB/z.txt"},
        {"A/x.txt", "", false, "A/x.txt"},
        {"A", "", false, "A"},
        {"A/B", "A/B", true, "B"},
    };
    for (const auto &[path, prefix, belongs, local] : cases) {
        SCOPED_TRACE(std::string(path) + " under '" + prefix + "'");
        EXPECT_EQ(CloudPath::remoteBelongsToRoot(QString::fromUtf8(path), QString::fromUtf8(prefix), all), belongs);
        EXPECT_EQ(CloudPath::localRelativePathForRoot(QString::fromUtf8(path), QString::fromUtf8(prefix)),
                  QString::fromUtf8(local));
    }
}

} // namespace
