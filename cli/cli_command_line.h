#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// One parsed invocation: `vellumix-cli [--json] COMMAND [SUBCOMMAND] [ARGS] [OPTIONS]`.
struct CliCommandLine {
    QString command;
    QString subcommand;
    QStringList arguments;
    QString email;
    std::optional<QString> name;
    bool json = false;
    bool force = false;
    bool passwordFromStdin = false;
    // sync: files whose cloud copy went missing are uploaded again.
    bool restoreMissing = false;

    // Gives the invocation, or the usage error to print (exit code 2).
    static CliCommandLine parse(const QStringList &arguments, QString *usageError);
    static QString usage();
};
