#pragma once

#include "support/devstack.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <ostream>

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;

    // The one JSON object a `--json` run prints on stdout.
    boost::json::object json() const;
};

std::ostream &operator<<(std::ostream &stream, const CliRun &run);

// One machine with vellumix-cli: the built binary in processes of its own, with a private HOME (so its own
// preferences, stored sign-in and folders) and the dev stack's environment.
class CliInstallation final {
public:
    explicit CliInstallation(const Devstack &stack);

    QString path(const QString &relative) const;
    void setEnvironment(const QString &key, const QString &value) { m_environment.insert(key, value); }
    // Runs one command to its end; `overrides` change the environment of this run only.
    CliRun run(const QStringList &arguments, const std::optional<QString> &secret = std::nullopt,
               const QList<std::pair<QString, QString>> &overrides = {}) const;
    // A long-running command such as `daemon`; it ends with its owner.
    std::unique_ptr<QProcess> start(const QStringList &arguments) const;
    // From now on every command runs as the unprivileged "nobody" account, which then owns the HOME: tests
    // run as root, who may write any file. Answers false when the system cannot switch accounts.
    bool runUnprivileged();

private:
    // The program and arguments that start vellumix-cli with `arguments`.
    std::pair<QString, QStringList> command(const QStringList &arguments) const;

    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    bool m_unprivileged = false;
};
