/*
 * Turns JSON text into project options and looks for that text in the environment, then in
 * folders. Every source ends in fromJson, which yields options with a non-empty apiKey and
 * projectId or nothing at all, so callers need not check those two again.
 */
#include "identity/firebase_options.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <boost/json/parse.hpp>

namespace {

const QString optionsFileName = QStringLiteral("firebase_options.json");

QString member(const boost::json::object &object, std::string_view key)
{
    const auto *value = object.if_contains(key);
    // A missing member and one of another type both read as empty, so a numeric projectId makes
    // fromJson refuse the whole object.
    if (!value || !value->is_string())
        return {};
    return QString::fromStdString(std::string(value->get_string())).trimmed();
}

std::optional<FirebaseOptions> fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads at most 1 MiB; a longer object is cut short and fails to parse.
    return FirebaseOptions::fromJson(file.read(1 << 20));
}

} // namespace

std::optional<FirebaseOptions> FirebaseOptions::fromJson(const QByteArray &json)
{
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(std::string_view(json.constData(), size_t(json.size())), ec);
    if (ec || !value.is_object())
        return std::nullopt;
    const auto &object = value.get_object();
    FirebaseOptions options{member(object, "apiKey"), member(object, "projectId"), member(object, "authDomain"),
                            member(object, "appId")};
    if (options.apiKey.isEmpty() || options.projectId.isEmpty())
        return std::nullopt;
    return options;
}

std::optional<FirebaseOptions> FirebaseOptions::locate(const QString &extraFolder)
{
    const QString fromEnvironment = qEnvironmentVariable("VELLUMIX_FIREBASE_OPTIONS").trimmed();
    // A non-blank variable settles the search: a wrong path or bad JSON gives nothing, without
    // falling back to the folders.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment.startsWith(u'{') ? fromJson(fromEnvironment.toUtf8()) : fromFile(fromEnvironment);

    QStringList folders;
    if (QCoreApplication::instance()) {
        const QDir programFolder(QCoreApplication::applicationDirPath());
        folders << programFolder.path() << programFolder.filePath(QStringLiteral("data"));
    }
    if (!extraFolder.isEmpty())
        folders << extraFolder;
    // An unreadable or unusable file does not end the search; the next folder is tried.
    for (const QString &folder : std::as_const(folders))
        if (auto options = fromFile(QDir(folder).filePath(optionsFileName)))
            return options;
    return std::nullopt;
}
