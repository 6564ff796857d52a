/*
 * Switches start at login on or off by writing or deleting one desktop entry file, and answers
 * isEnabled() by reading that file again, so the object itself holds nothing but the program path.
 * Writing quotes that path for the Exec line first. A failure to remove or write the entry is
 * thrown as std::runtime_error.
 */
#include "platform/linux/linux_login_start.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

LinuxLoginStart::LinuxLoginStart(QString program) : m_program(std::move(program)) {}

QString LinuxLoginStart::entryPath() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart/app.vellumix.Vellumix.desktop"));
}

bool LinuxLoginStart::isEnabled() const
{
    QFile entry(entryPath());
    if (!entry.open(QIODevice::ReadOnly))
        return false;
    // Lines are compared whole after trimming, so a carriage return at the end does not hide a
    // match.
    for (const QByteArray &line : entry.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed == "Hidden=true" || trimmed == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

void LinuxLoginStart::setEnabled(bool enabled)
{
    const QString path = entryPath();
    if (!enabled) {
        // An entry that is already absent is fine, so switching off twice does not throw.
        if (QFile::exists(path) && !QFile::remove(path))
            throw std::runtime_error(QStringLiteral("Autostart-Eintrag konnte nicht entfernt werden: %1").arg(path).toStdString());
        return;
    }
    // QSaveFile creates no folders, and a new profile may lack autostart.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Vellumix\n"
                                        "Comment=Ordner mit der Vellumix-Cloud synchronisieren\n"
                                        "Exec=%1 --background\n"
                                        "Icon=app.vellumix.Vellumix\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(quoteExecArgument(m_program));
    // The text goes to a temporary file that commit() renames over the entry, so a failed write
    // leaves the previous entry intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw std::runtime_error(
            QStringLiteral("Autostart-Eintrag konnte nicht geschrieben werden: %1").arg(file.errorString()).toStdString());
}

// Example: /opt/a$b 5% first becomes "/opt/a\$b 5%%", and the doubling at the end makes it
// "/opt/a\\$b 5%%".
QString LinuxLoginStart::quoteExecArgument(const QString &argument)
{
    // Inside double quotes the Exec key reserves " ` $ \; a literal % is written twice everywhere.
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += u'"';
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    // The desktop entry itself is read with its own escapes first, so every backslash is doubled again.
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return quoted;
}
