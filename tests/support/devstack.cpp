/*
 * Connects tests to a running dev stack: load() reads its addresses from an env file, and the
 * other methods control it over HTTP. Nearly all of that traffic passes through call(), which
 * blocks on a local event loop, throws on a refusal and parses the answer. The admin routes reset
 * the stack, read its logs and plant faults or releases, whereas the user methods talk to the auth
 * emulator directly. The export methods change the environment of the whole test process.
 */
#include "support/devstack.h"

#include <QUuid>

#include "support/async.h"

#include <QFile>
#include <QUrlQuery>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <stdexcept>

namespace {

QString envFilePath()
{
    return qEnvironmentVariable("VELLUMIX_DEVSTACK_ENV");
}

} // namespace

std::optional<Devstack> Devstack::load()
{
    QFile file(envFilePath());
    // An unset variable gives an empty path, which counts as no dev stack, just like a file that
    // cannot be opened.
    if (envFilePath().isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QHash<QString, QString> values;
    for (const QByteArray &rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        // Only the first "=" separates, so A=b=c gives the key A and the value b=c. A line without
        // "=" or with nothing before it is skipped.
        const qsizetype equals = line.indexOf(u'=');
        if (line.isEmpty() || line.startsWith(u'#') || equals <= 0)
            continue;
        QString value = line.mid(equals + 1).trimmed();
        // One pair of matching quotes is removed: "a b" in quotes becomes a b. The size check
        // keeps a lone quote character from being taken for both ends of a pair.
        if (value.size() >= 2 && (value.startsWith(u'"') || value.startsWith(u'\'')) && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // When a key occurs twice, the later line wins.
        values.insert(line.left(equals).trimmed(), value);
    }
    if (values.value(QStringLiteral("VELLUMIX_SERVICE_BASE_URL")).isEmpty()
        || values.value(QStringLiteral("VELLUMIX_DEVSTACK_ADMIN_URL")).isEmpty())
        return std::nullopt;
    return Devstack(std::move(values));
}

QString Devstack::uniqueEmail(const QString &prefix)
{
    return QStringLiteral("%1-%2@example.com").arg(prefix, QUuid::createUuid().toString(QUuid::Id128).left(8));
}

QString Devstack::missingReason()
{
    return QStringLiteral("no dev stack (env file %1 missing or without the admin routes)").arg(envFilePath());
}

void Devstack::exportIdentityEnvironment() const
{
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", emulatorHost().toUtf8());
    qputenv("VELLUMIX_FIREBASE_OPTIONS", value(QStringLiteral("VELLUMIX_FIREBASE_OPTIONS")).toUtf8());
}

void Devstack::exportApplicationEnvironment() const
{
    exportIdentityEnvironment();
    qputenv("VELLUMIX_SERVICE_BASE_URL", serviceBaseUrl().toUtf8());
}

// While this waits, the nested event loop goes on delivering timers and other events of the
// process, so application code may run before it returns.
boost::json::value Devstack::call(QByteArray method, QUrl url, QByteArray body, QList<HttpHeader> headers)
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    if (!body.isEmpty())
        request.setHeader("Content-Type", "application/json");
    request.body = std::move(body);
    const HttpResponse response = await(m_http->send(std::move(request)));
    // Any status outside 200 to 299 becomes an exception that carries the body, so a failed setup
    // step cannot pass unnoticed.
    if (response.status < 200 || response.status > 299)
        throw std::runtime_error("dev stack refused: " + std::to_string(response.status) + " " + response.body.toStdString());
    // An empty body is not valid JSON and would make the parser throw; it is answered with JSON
    // null instead.
    if (response.body.trimmed().isEmpty())
        return nullptr;
    return boost::json::parse(std::string_view(response.body.constData(), size_t(response.body.size())));
}

void Devstack::reset()
{
    call("POST", QUrl(adminUrl() + QStringLiteral("/reset")));
}

boost::json::array Devstack::requests(const QString &path)
{
    QUrl url(adminUrl() + QStringLiteral("/requests"));
    if (!path.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("path"), path);
        url.setQuery(query);
    }
    // The list may come bare or inside an object under "requests". Any other answer, null
    // included, counts as an empty list.
    const boost::json::value answer = call("GET", url);
    if (answer.is_array())
        return answer.get_array();
    if (answer.is_object())
        if (const auto *list = answer.get_object().if_contains("requests"); list && list->is_array())
            return list->get_array();
    return {};
}

void Devstack::clearRequests()
{
    call("DELETE", QUrl(adminUrl() + QStringLiteral("/requests")));
}

boost::json::array Devstack::outbox()
{
    const boost::json::value answer = call("GET", QUrl(adminUrl() + QStringLiteral("/outbox")));
    if (answer.is_array())
        return answer.get_array();
    // The keys are tried in this order, and the first one that holds an array is used.
    if (answer.is_object())
        for (const char *key : {"outbox", "mails", "messages"})
            if (const auto *list = answer.get_object().if_contains(key); list && list->is_array())
                return list->get_array();
    return {};
}

void Devstack::addFault(const boost::json::object &fault)
{
    const std::string text = boost::json::serialize(fault);
    call("POST", QUrl(adminUrl() + QStringLiteral("/faults")), QByteArray::fromStdString(text));
}

void Devstack::clearFaults()
{
    call("DELETE", QUrl(adminUrl() + QStringLiteral("/faults")));
}

// Unlike the admin methods this takes a complete URL, so it can address any service of the stack.
boost::json::value Devstack::json(QByteArray method, const QString &url, const boost::json::object &body,
                                  QList<HttpHeader> headers)
{
    QByteArray bytes;
    // A GET drops `body`, and with it the Content-Type header. Other methods send at least "{}",
    // even for an empty object.
    if (method != "GET")
        bytes = QByteArray::fromStdString(boost::json::serialize(body));
    return call(std::move(method), QUrl(url), bytes, std::move(headers));
}

void Devstack::setRelease(const boost::json::object &document)
{
    call("PUT", QUrl(adminUrl() + QStringLiteral("/release")), QByteArray::fromStdString(boost::json::serialize(document)));
}

void Devstack::disableUser(const QString &uid)
{
    boost::json::object body;
    body["localId"] = uid.toStdString();
    body["disableUser"] = true;
    const std::string text = boost::json::serialize(body);
    // The Google host name is part of the path here; the request itself goes to the emulator,
    // which accepts the fixed token "owner" as an administrator.
    call("POST",
         QUrl(QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/accounts:update?key=demo-key").arg(emulatorHost())),
         QByteArray::fromStdString(text), {{"Authorization", "Bearer owner"}});
}

// Works like disableUser(), but the account is removed, so the uid alone is enough as the body.
void Devstack::deleteUser(const QString &uid)
{
    boost::json::object body;
    body["localId"] = uid.toStdString();
    const std::string text = boost::json::serialize(body);
    call("POST",
         QUrl(QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/accounts:delete?key=demo-key").arg(emulatorHost())),
         QByteArray::fromStdString(text), {{"Authorization", "Bearer owner"}});
}
