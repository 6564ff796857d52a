/*
 * Runs the built vellumix-cli as child processes inside a temporary HOME and collects exit code
 * and output. The constructor prepares one base environment; run() works on a copy of it and waits
 * for the end, while start() uses it as it is and returns at once. Both get their program line
 * from command(), which puts an account switch in front once runUnprivileged() has set the flag.
 */
#include "support/cli_installation.h"

#include <QDir>
#include <QProcess>

#include <unistd.h>

#include <boost/json/parse.hpp>

// Throws when stdout is not exactly one JSON value or that value is not an object, so extra text
// printed around the JSON fails the test.
boost::json::object CliRun::json() const
{
    return boost::json::parse(out.trimmed().toStdString()).as_object();
}

std::ostream &operator<<(std::ostream &stream, const CliRun &run)
{
    return stream << "exit " << run.exitCode << "\nstdout: " << run.out.toStdString()
                  << "\nstderr: " << run.err.toStdString();
}

CliInstallation::CliInstallation(const Devstack &stack)
{
    m_environment = QProcessEnvironment::systemEnvironment();
    const QString root = m_home.path();
    m_environment.insert(QStringLiteral("HOME"), root);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/.config"));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/.local/share"));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/.cache"));
    // Stored tokens go to a key file in this HOME, never to a Secret Service of the test machine.
    m_environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // A password inherited from the shell would otherwise reach runs that were given no secret.
    m_environment.remove(QStringLiteral("VELLUMIX_PASSWORD"));
    for (const char *key : {"VELLUMIX_SERVICE_BASE_URL", "FIREBASE_AUTH_EMULATOR_HOST", "VELLUMIX_FIREBASE_OPTIONS",
                            "VELLUMIX_FIREBASE_PROJECT", "AZURITE_BLOB_URL"})
        m_environment.insert(QString::fromLatin1(key), stack.value(QString::fromLatin1(key)));
}

QString CliInstallation::path(const QString &relative) const
{
    return QDir(m_home.path()).filePath(relative);
}

CliRun CliInstallation::run(const QStringList &arguments, const std::optional<QString> &secret,
                            const QList<std::pair<QString, QString>> &overrides) const
{
    QProcessEnvironment environment = m_environment;
    for (const auto &[key, value] : overrides)
        environment.insert(key, value);
    // The secret travels in the environment, not in the argument list, and is set last, so it wins
    // over an override of the same name.
    if (secret)
        environment.insert(QStringLiteral("VELLUMIX_PASSWORD"), *secret);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_home.path());
    const auto [program, programArguments] = command(arguments);
    process.start(program, programArguments);
    // Closing stdin lets a command that tries to read input see its end instead of waiting for it.
    process.closeWriteChannel();
    CliRun run;
    // The wait lasts up to three minutes and also fails if the program could not be started. In
    // both cases exitCode keeps its initial -1 and err carries the reason.
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("vellumix-cli did not finish: ") + process.errorString();
        return run;
    }
    // After a crash exitCode() has no valid meaning, so -1 stands for it as well.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The caller has to wait for startup and output itself. Destroying the QProcess kills a child that
// is still running.
std::unique_ptr<QProcess> CliInstallation::start(const QStringList &arguments) const
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(m_environment);
    process->setWorkingDirectory(m_home.path());
    const auto [program, programArguments] = command(arguments);
    process->start(program, programArguments);
    process->closeWriteChannel();
    return process;
}

std::pair<QString, QStringList> CliInstallation::command(const QStringList &arguments) const
{
    const QString binary = QStringLiteral(VELLUMIX_BINARY_DIR "/bin/vellumix-cli");
    if (!m_unprivileged)
        return {binary, arguments};
    // The "--" ends setpriv's own options, so arguments such as "--json" reach vellumix-cli
    // untouched.
    return {QStringLiteral("setpriv"),
            QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                        QStringLiteral("--"), binary}
                + arguments};
}

bool CliInstallation::runUnprivileged()
{
    if (::geteuid() != 0)
        return true; // already an ordinary user
    // The HOME changes hands before the switch, since files written so far belong to root and the
    // new account could not change them.
    if (QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), m_home.path()}) != 0)
        return false;
    m_unprivileged = true;
    // A harmless trial run through the switched path shows that setpriv works and that the account
    // may execute the binary.
    return run({QStringLiteral("--help")}).exitCode == 0;
}
