// Placing a downloaded file: what the user hears when the disk does not take it.

#include "services/failure_message.h"
#include "support/unprivileged.h"
#include "sync/download_plan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>

// A folder that does not let the download take its name: the message says that the file could not be
// saved, not that something could not be read.
TEST(DownloadPlan, AFileThatCannotTakeItsNameIsNamedAsAWrite)
{
    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    const DownloadPlan plan = DownloadPlan::prepare(locked, {QStringLiteral("a.txt")}, true, false);
    ASSERT_EQ(plan.refusal, DownloadPlan::Refusal::None);
    QFile temporary(plan.temporary);
    ASSERT_TRUE(temporary.open(QIODevice::WriteOnly));
    temporary.write("downloaded");
    temporary.close();
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);

    const int result = runUnprivileged(dir.path(), [&] {
        try {
            plan.complete(10);
        } catch (...) {
            const QString expected = QStringLiteral("Die Datei „%1“ konnte nicht gespeichert werden: Zugriff verweigert.")
                                         .arg(QDir::toNativeSeparators(locked + QStringLiteral("/a.txt")));
            const std::optional<QString> message = FailureMessage::technical(std::current_exception());
            if (message != expected) {
                std::fprintf(stderr, "message: %s\n", qPrintable(message.value_or(QStringLiteral("<none>"))));
                return 1;
            }
            return 0;
        }
        return 2;
    });
    ASSERT_NE(result, 99) << "root could not be given up";
    EXPECT_EQ(result, 0);
}
