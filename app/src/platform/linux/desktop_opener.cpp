/*
 * Runs the opener as a child process and turns its outcome into a plain return or an exception. A
 * presence check comes first, then a wait for the start and one for the end, each bounded by
 * `answerTime`.
 */
#include "platform/linux/desktop_opener.h"

#include "utils/external_program_exception.h"

#include <QCoro/QCoroProcess>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace DesktopOpener {

QCoro::Task<> open(QString program, QStringList arguments)
{
    // QProcess tells of a program that is not there only by a signal the wait below does not watch.
    const QFileInfo info(program);
    const bool present = info.isAbsolute() ? info.isExecutable() : !QStandardPaths::findExecutable(program).isEmpty();
    if (!present)
        throw ExternalProgramException(program, QStringLiteral("not installed"));
    // On the heap without a parent, because the process may outlive this coroutine.
    auto *process = new QProcess();
    process->setProgram(program);
    process->setArguments(arguments);
    process->start();
    if (!co_await qCoro(process).waitForStarted(answerTime)) {
        const QString detail = process->errorString();
        delete process;
        throw ExternalProgramException(program, detail);
    }
    if (!co_await qCoro(process).waitForFinished(answerTime)) {
        // Destroying a running QProcess kills it, so a slow opener is deleted only once it ends.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        co_return;
    }
    // The exit code means something only after a normal exit.
    const bool shown = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    const QString detail = QStringLiteral("exit code %1").arg(process->exitCode());
    delete process;
    if (!shown)
        throw ExternalProgramException(program, detail);
}

} // namespace DesktopOpener
