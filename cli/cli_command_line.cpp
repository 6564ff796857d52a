/*
 * Turns the words of a vellumix-cli call into a CliCommandLine and holds the German help text.
 * Parsing goes in two passes: the first sorts words into options and positional words, the second
 * splits the positional words into command, optional subcommand and arguments and checks them
 * against one table of permitted shapes. The table decides which commands exist, whether a
 * subcommand follows and how many arguments may remain. Errors leave through a string supplied by
 * the caller, with the partly filled line as the return value.
 */
#include "cli_command_line.h"

#include <QSet>

#include <algorithm>

namespace {

// Commands, the subcommands they take (empty: none) and how many positional arguments they allow.
struct CommandShape {
    QString command;
    // Compared as it stands with the parsed subcommand, so an empty value matches a command given
    // without one.
    QString subcommand;
    // Both bounds are inclusive and count only what is left after command and subcommand: "folders
    // add PFAD" counts as 1.
    int minArguments = 0;
    int maxArguments = 0;
};

// Returns a reference to a single list, which parse() relies on: it takes cbegin() and cend() from
// two separate calls, and they must belong to the same container.
const QList<CommandShape> &shapes()
{
    static const QList<CommandShape> list{
        {QStringLiteral("login"), {}, 0, 0},          {QStringLiteral("register"), {}, 0, 0},
        {QStringLiteral("reset-password"), {}, 0, 0}, {QStringLiteral("logout"), {}, 0, 0},
        {QStringLiteral("whoami"), {}, 0, 0},         {QStringLiteral("folders"), QStringLiteral("list"), 0, 0},
        {QStringLiteral("folders"), QStringLiteral("add"), 1, 1},
        {QStringLiteral("folders"), QStringLiteral("create-default"), 0, 0},
        {QStringLiteral("folders"), QStringLiteral("remove"), 0, 1},
        {QStringLiteral("folders"), QStringLiteral("open"), 1, 1},
        {QStringLiteral("folders"), QStringLiteral("confirm"), 0, 1},
        {QStringLiteral("sync"), {}, 0, 0},           {QStringLiteral("status"), {}, 0, 0},
        {QStringLiteral("daemon"), {}, 0, 0},         {QStringLiteral("update-check"), {}, 0, 0},
        {QStringLiteral("autostart"), QStringLiteral("on"), 0, 0},
        {QStringLiteral("autostart"), QStringLiteral("off"), 0, 0},
        {QStringLiteral("autostart"), QStringLiteral("status"), 0, 0},
        {QStringLiteral("transfers"), {}, 0, 1},      {QStringLiteral("activity"), {}, 0, 0},
        {QStringLiteral("cloud-changes"), QStringLiteral("on"), 0, 0},
        {QStringLiteral("cloud-changes"), QStringLiteral("off"), 0, 0},
        {QStringLiteral("cloud-changes"), QStringLiteral("status"), 0, 0},
    };
    return list;
}

} // namespace

// Written by hand and not derived from shapes(), so a new command has to be entered in both
// places. The range for transfers is only text here; parse() checks the number of arguments, not
// their values.
QString CliCommandLine::usage()
{
    return QStringLiteral(
        "Aufruf: vellumix-cli [--json] BEFEHL\n"
        "  login --email E [--password-stdin]   (Passwort sonst aus VELLUMIX_PASSWORD)\n"
        "  register --email E [--name N] [--password-stdin]\n"
        "  reset-password --email E\n"
        "  logout | whoami\n"
        "  folders list | folders add PFAD | folders create-default | folders remove [PFAD] | folders open PFAD\n"
        "  folders confirm [PFAD]   (den Ordner, der jetzt unter dem Pfad liegt, als Sync-Ordner bestätigen)\n"
        "  sync [--restore-missing] | status | daemon | update-check [--force]\n"
        "      (sync endet mit 3, wenn der Lauf fertig wurde, aber Einträge überspringen musste; er nennt sie;\n"
        "       --restore-missing lädt Dateien wieder hoch, die in der Cloud fehlen)\n"
        "  activity   (was die letzten Läufe mit welchen Dateien getan haben, das Neueste zuerst)\n"
        "  autostart on | autostart off | autostart status   (Desktop-Client mit der Sitzung starten)\n"
        "  transfers [ANZAHL]   (gleichzeitige Übertragungen eines Laufs zeigen oder setzen, 1 bis 32)\n"
        "  cloud-changes on | cloud-changes off | cloud-changes status\n"
        "      (Änderungen aus der Cloud übernehmen: an anderen Geräten geänderte Dateien herunterladen; wurde eine\n"
        "       Datei auch hier geändert, bleiben beide Fassungen erhalten, die Cloud-Fassung als Konfliktkopie)\n");
}

// usageError must not be null, because it is written on every failure. It is left untouched on
// success, so a caller that tells failure by its content has to pass in an empty string.
CliCommandLine CliCommandLine::parse(const QStringList &arguments, QString *usageError)
{
    CliCommandLine line;
    QStringList positional;
    // Captures by reference, so the returned copy holds whatever had been parsed up to the error.
    const auto fail = [&](const QString &message) {
        *usageError = message;
        return line;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // Advances the loop's own index, so the value is not read again as an option or positional
        // word. The next word is taken whatever it looks like; nullopt means the option was the
        // last word.
        const auto valueOf = [&](const QString &option) -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            Q_UNUSED(option);
            return arguments[++i];
        };
        if (argument == u"--json") {
            line.json = true;
        } else if (argument == u"--force") {
            line.force = true;
        } else if (argument == u"--restore-missing") {
            line.restoreMissing = true;
        } else if (argument == u"--password-stdin") {
            line.passwordFromStdin = true;
        } else if (argument == u"--email") {
            const auto value = valueOf(argument);
            if (!value)
                return fail(QStringLiteral("--email braucht eine Adresse."));
            line.email = *value;
        } else if (argument == u"--name") {
            const auto value = valueOf(argument);
            if (!value)
                return fail(QStringLiteral("--name braucht einen Namen."));
            // The name is stored unchecked; which commands use it is not tested here.
            line.name = *value;
        } else if (argument.startsWith(u"--password")) {
            // Matches by prefix, so "--password=abc" is caught too. This branch must stay after
            // the exact test for --password-stdin, which it would otherwise reject, and before the
            // unknown-option branch, whose message repeats the argument and would print the
            // password.
            return fail(QStringLiteral("Das Passwort wird nie als Argument angenommen: --password-stdin oder "
                                       "VELLUMIX_PASSWORD verwenden."));
        } else if (argument.startsWith(u"--") && argument != u"--") {
            return fail(QStringLiteral("Unbekannte Option: %1").arg(argument));
        } else {
            // Options may stand anywhere between these words: "folders --json add PFAD" leaves
            // folders, add, PFAD.
            positional << argument;
        }
    }
    if (positional.isEmpty())
        return fail(QStringLiteral("Kein Befehl angegeben."));
    line.command = positional.takeFirst();
    // Tells a subcommand from an argument: in "folders add PFAD" the second word is a subcommand,
    // while "transfers 4" has no such row and keeps 4 as an argument.
    const bool hasSubcommands = std::any_of(shapes().cbegin(), shapes().cend(), [&line](const CommandShape &shape) {
        return shape.command == line.command && !shape.subcommand.isEmpty();
    });
    if (hasSubcommands) {
        if (positional.isEmpty())
            return fail(QStringLiteral("%1 braucht einen Unterbefehl.").arg(line.command));
        line.subcommand = positional.takeFirst();
    }
    line.arguments = positional;
    for (const auto &shape : shapes()) {
        // Command and subcommand must both match exactly; "folders foo" matches no row and falls
        // through to the error after the loop.
        if (shape.command != line.command || shape.subcommand != line.subcommand)
            continue;
        if (line.arguments.size() < shape.minArguments || line.arguments.size() > shape.maxArguments)
            return fail(QStringLiteral("Falsche Anzahl von Argumenten für %1.").arg(line.command));
        const bool needsEmail = line.command == u"login" || line.command == u"register" || line.command == u"reset-password";
        // Trimmed only for this test, so a blank address is refused but the stored one keeps its
        // spaces.
        if (needsEmail && line.email.trimmed().isEmpty())
            return fail(QStringLiteral("%1 braucht --email.").arg(line.command));
        if (line.restoreMissing && line.command != u"sync")
            return fail(QStringLiteral("--restore-missing gibt es nur für sync."));
        return line;
    }
    // The trim drops the trailing space that remains when there is no subcommand.
    return fail(QStringLiteral("Unbekannter Befehl: %1").arg((line.command + u' ' + line.subcommand).trimmed()));
}
