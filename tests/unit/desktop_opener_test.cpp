/*
 * Starts real programs through the opener and checks that a program that cannot be started and one
 * that ends with a failing exit code both lead to the same German message, while success throws
 * nothing.
 */
#include "platform/linux/desktop_opener.h"
#include "services/failure_message.h"
#include "support/async.h"
#include "utils/external_program_exception.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Real openers: one that is not there, one that finds no program (exit code), one that shows the thing.
TEST(DesktopOpenerTest, AnOpenerThatCannotShowItFailsInGerman)
{
    struct Case {
        const char *what;
        QString program;
        bool fails;
    };
    // The standard tools "false" and "true" stand for the two exit codes, so no desktop or file
    // association is needed.
    const QList<Case> cases{
        {"not installed", QStringLiteral("/nonexistent/xdg-open"), true},
        {"no program for it", QStandardPaths::findExecutable(QStringLiteral("false")), true},
        {"shown", QStandardPaths::findExecutable(QStringLiteral("true")), false},
    };
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.what);
        std::exception_ptr failure;
        try {
            await(DesktopOpener::open(scenario.program, {QStringLiteral("/tmp")}));
        } catch (...) {
            failure = std::current_exception();
        }
        // Stops here when the outcome is wrong, so reasonText is only asked about a failure that
        // was expected.
        ASSERT_EQ(bool(failure), scenario.fails);
        if (failure)
            EXPECT_EQ(FailureMessage::reasonText(failure),
                      QStringLiteral("Es ist kein Programm eingerichtet, das dies öffnen kann."));
    }
}

} // namespace
