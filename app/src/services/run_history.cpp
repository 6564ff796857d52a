/*
 * Keeps an account's run record in memory and converts it to and from JSON. load replaces the
 * whole state with what the file holds, while recordRun, recordOutcome and addEvents change only
 * the memory, so a caller has to call save afterwards to keep their changes. Reading is lenient:
 * an entry with an unknown kind or an invalid time is dropped and the rest is still used. The
 * event list stays newest first, in memory as in the file.
 */
#include "services/run_history.h"

#include "platform/atomic_file.h"
#include "utils/sha1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace {

// Read in both directions, by kindName when saving and by kindNamed when loading. These texts are
// stored in the files, so renaming one makes load drop the events already saved under it.
constexpr std::pair<VellumixFileEvent::Kind, std::string_view> kindNames[] = {
    {VellumixFileEvent::Kind::Uploaded, "uploaded"},
    {VellumixFileEvent::Kind::Downloaded, "downloaded"},
    {VellumixFileEvent::Kind::Skipped, "skipped"},
    {VellumixFileEvent::Kind::Conflict, "conflict"},
};

constexpr std::pair<RunHistory::Outcome::Kind, std::string_view> outcomeNames[] = {
    {RunHistory::Outcome::Kind::Done, "done"},
    {RunHistory::Outcome::Kind::DoneWithNotes, "notes"},
    {RunHistory::Outcome::Kind::Failed, "failed"},
};

QString textOf(const boost::json::object &object, std::string_view name)
{
    const auto *value = object.if_contains(name);
    if (!value || !value->is_string())
        return {};
    const auto &text = value->get_string();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

qint64 numberOf(const boost::json::object &object, std::string_view name)
{
    // A whole number within the signed 64-bit range is parsed as int64; anything else counts as 0,
    // and negative figures are raised to 0. So 7 gives 7, while -3, 7.5 and "7" give 0.
    const auto *value = object.if_contains(name);
    return value && value->is_int64() ? std::max<qint64>(0, value->get_int64()) : 0;
}

boost::json::string jsonText(const QString &text)
{
    return boost::json::string(text.toStdString());
}

std::optional<RunHistory::Outcome> outcomeOf(const boost::json::value *value)
{
    if (!value || !value->is_object())
        return std::nullopt;
    const auto &object = value->get_object();
    const QDateTime at = QDateTime::fromString(textOf(object, "at"), Qt::ISODateWithMs);
    const QString kind = textOf(object, "kind");
    // Without a valid time no name can match, so an outcome needs both a known kind and a time. A
    // missing message is no obstacle: it reads as empty, which is how outcomeJson stores an empty
    // one.
    for (const auto &[known, name] : outcomeNames)
        if (at.isValid() && kind == QLatin1String(name.data(), qsizetype(name.size())))
            return RunHistory::Outcome{known, textOf(object, "message"), at};
    return std::nullopt;
}

boost::json::object outcomeJson(const RunHistory::Outcome &outcome)
{
    boost::json::object object;
    for (const auto &[known, name] : outcomeNames)
        if (known == outcome.kind)
            object["kind"] = name;
    if (!outcome.message.isEmpty())
        object["message"] = jsonText(outcome.message);
    object["at"] = jsonText(outcome.at.toString(Qt::ISODateWithMs));
    return object;
}

} // namespace

QString RunHistory::pathFor(const QString &preferencesPath, const QString &userId)
{
    // The first 20 hex digits of the digest name the folder. Another length or another digest
    // would lead to a new path, and the records already written would no longer be found.
    const QString folder = Sha1::hexOf(userId.toUtf8()).left(20);
    return QFileInfo(preferencesPath).dir().filePath(QStringLiteral("accounts/%1/runs.json").arg(folder));
}

QString RunHistory::kindName(VellumixFileEvent::Kind kind)
{
    for (const auto &[value, name] : kindNames)
        if (value == kind)
            return QString::fromLatin1(name.data(), qsizetype(name.size()));
    // Reached only for a kind without a row in the table; save would then write an empty name,
    // which load drops.
    return {};
}

std::optional<VellumixFileEvent::Kind> RunHistory::kindNamed(std::string_view name)
{
    for (const auto &[value, known] : kindNames)
        if (known == name)
            return value;
    return std::nullopt;
}

void RunHistory::load()
{
    // Cleared before the file is opened, so that each early return below leaves an empty record
    // and not the one loaded before.
    m_lastRunAt.reset();
    m_lastOutcome.reset();
    m_lastResult = {};
    m_events.clear();
    QFile file(m_path);
    if (m_path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = file.readAll();
    boost::system::error_code error;
    const boost::json::value value = boost::json::parse(std::string_view(text.constData(), size_t(text.size())), error);
    if (error || !value.is_object())
        return;
    const auto &record = value.get_object();
    if (const auto *last = record.if_contains("lastRun"); last && last->is_object()) {
        const auto &run = last->get_object();
        const QDateTime at = QDateTime::fromString(textOf(run, "at"), Qt::ISODateWithMs);
        if (at.isValid()) {
            m_lastRunAt = at;
            // Filled by position, so the order here has to follow the members of
            // VellumixSyncResult. The figures are read only together with a valid time.
            m_lastResult = {numberOf(run, "localFiles"), numberOf(run, "uploaded"), numberOf(run, "downloaded"),
                            numberOf(run, "cloudFiles")};
        }
    }
    m_lastOutcome = outcomeOf(record.if_contains("lastOutcome"));
    if (const auto *events = record.if_contains("events"); events && events->is_array()) {
        for (const auto &element : events->get_array()) {
            // The file lists the newest events first, so what lies beyond the limit is the oldest.
            if (!element.is_object() || m_events.size() >= keptEvents)
                continue;
            const auto &event = element.get_object();
            const auto *kind = event.if_contains("kind");
            const auto known = kind && kind->is_string() ? kindNamed(kind->get_string()) : std::nullopt;
            const QDateTime at = QDateTime::fromString(textOf(event, "at"), Qt::ISODateWithMs);
            if (!known || !at.isValid())
                continue;
            m_events.append({*known, textOf(event, "path"), textOf(event, "reason"), at});
        }
    }
}

std::error_code RunHistory::save() const
{
    // A record without a path counts as saved: an empty error code means success.
    if (m_path.isEmpty())
        return {};
    boost::json::object record;
    if (m_lastRunAt) {
        boost::json::object run;
        run["at"] = jsonText(m_lastRunAt->toString(Qt::ISODateWithMs));
        run["localFiles"] = m_lastResult.localFiles;
        run["uploaded"] = m_lastResult.uploaded;
        run["downloaded"] = m_lastResult.downloaded;
        run["cloudFiles"] = m_lastResult.cloudFiles;
        record["lastRun"] = std::move(run);
    }
    if (m_lastOutcome)
        record["lastOutcome"] = outcomeJson(*m_lastOutcome);
    boost::json::array events;
    for (const VellumixFileEvent &event : m_events) {
        boost::json::object entry;
        entry["kind"] = jsonText(kindName(event.kind));
        entry["path"] = jsonText(event.path);
        if (!event.reason.isEmpty())
            entry["reason"] = jsonText(event.reason);
        entry["at"] = jsonText(event.at.toString(Qt::ISODateWithMs));
        events.push_back(std::move(entry));
    }
    record["events"] = std::move(events);
    // The account's own folder may not exist before its first save. mkpath also succeeds when the
    // folder is already there, and it gives no cause when it fails, so the same error code is
    // returned for each failure.
    if (!QDir().mkpath(QFileInfo(m_path).path()))
        return std::make_error_code(std::errc::permission_denied);
    const std::string text = boost::json::serialize(record);
    return AtomicFile::replace(m_path, QByteArrayView(text.data(), qsizetype(text.size())));
}

void RunHistory::recordRun(const QDateTime &at, const VellumixSyncResult &result)
{
    m_lastRunAt = at;
    m_lastResult = result;
}

void RunHistory::addEvents(const QList<VellumixFileEvent> &events)
{
    QList<VellumixFileEvent> newest;
    const qsizetype taken = std::min(events.size(), keptEvents);
    newest.reserve(keptEvents);
    // Walks the new events backwards, since they arrive oldest first. With a, b, c added to a list
    // holding z, y the result is c, b, a, z, y. Of 250 new events, indexes 249 down to 50 are
    // taken, which fills all 200 places and leaves none for the earlier ones.
    for (qsizetype i = events.size() - 1; i >= events.size() - taken; --i)
        newest.append(events.at(i));
    for (qsizetype i = 0; i < m_events.size() && newest.size() < keptEvents; ++i)
        newest.append(m_events.at(i));
    m_events = std::move(newest);
}
