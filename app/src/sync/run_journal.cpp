/*
 * Keeps finished transfers as lines of JSON in an append-only file. append turns a record into a
 * line with toLine and writes it under the mutex, opening the file on first use; read splits the
 * file and passes each line to fromLine, dropping what does not parse. clear closes and removes
 * the file, and a later append opens it anew.
 */
#include "sync/run_journal.h"

#include "utils/json_text_form.h"
#include "utils/local_file_exception.h"

#include <QMutexLocker>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cerrno>
#include <system_error>

RunJournal::RunJournal(QString path) : m_path(std::move(path)), m_file(m_path) {}

QByteArray RunJournal::toLine(const Record &record)
{
    boost::json::object json;
    json["entry"] = record.entry.toJson();
    json["changeKey"] = JsonTextForm::toJson(record.changeKey);
    // An unknown hash is written as null, which fromLine reads back as no hash.
    json["hash"] = record.hash ? boost::json::value(JsonTextForm::toJson(*record.hash)) : boost::json::value(nullptr);
    json["changedWhileSent"] = record.changedWhileSent;
    // Serialising escapes line breaks inside strings, so the one added here is the only one in the
    // line and read can split on it.
    return QByteArray::fromStdString(boost::json::serialize(json)) + '\n';
}

RunJournal::Record RunJournal::fromLine(QByteArrayView line, bool *valid)
{
    *valid = false;
    // With an error code, malformed text is reported here instead of thrown, so one cut-off line
    // does not stop the reading.
    boost::system::error_code error;
    const boost::json::value value = boost::json::parse(std::string_view(line.data(), size_t(line.size())), error);
    if (error || !value.is_object())
        return {};
    const auto &json = value.get_object();
    const auto *entry = json.if_contains("entry");
    const auto *changeKey = json.if_contains("changeKey");
    if (!entry || !entry->is_object() || !changeKey || !changeKey->is_string())
        return {};
    Record record;
    record.entry = VellumixFile::fromJson(entry->get_object());
    // The path is what the index files an entry under; a line without one cannot be used.
    if (record.entry.relativePath.isEmpty())
        return {};
    record.changeKey = QString::fromUtf8(changeKey->get_string().data(), qsizetype(changeKey->get_string().size()));
    if (const auto *hash = json.if_contains("hash"); hash && hash->is_string())
        record.hash = QString::fromUtf8(hash->get_string().data(), qsizetype(hash->get_string().size()));
    if (const auto *changed = json.if_contains("changedWhileSent"); changed && changed->is_bool())
        record.changedWhileSent = changed->get_bool();
    *valid = true;
    return record;
}

void RunJournal::append(const Record &record)
{
    // Built before the lock is taken, so threads wait for each other only while writing.
    const QByteArray line = toLine(record);
    QMutexLocker locker(&m_mutex);
    if (!m_file.isOpen() && !m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        throw LocalFileException(LocalFileException::Operation::WriteSettings, m_path, m_file.errorString(),
                                 LocalFileException::probe(LocalFileException::Operation::WriteSettings, m_path));
    }
    // Unbuffered: the line is with the system once this returns, and survives a kill of this program.
    errno = 0;
    if (m_file.write(line) != line.size()) {
        // Both error values are taken before the close and the second open below, which can
        // overwrite them.
        const int code = errno;
        const QString detail = m_file.errorString();
        // A part of a line may have gone down; the next line starts on a line of its own.
        m_file.close();
        QFile tail(m_path);
        if (tail.open(QIODevice::Append))
            tail.write("\n");
        throw LocalFileException(LocalFileException::Operation::WriteSettings, m_path, detail,
                                 LocalFileException::reasonFor({code, std::generic_category()}));
    }
}

QList<RunJournal::Record> RunJournal::read() const
{
    QList<Record> records;
    QFile file(m_path);
    // No journal file is the normal case after clear and gives an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return records;
    const QByteArray bytes = file.readAll();
    // The text "a\nb\n" splits into "a", "b" and an empty piece, which is skipped like the blank
    // lines a failed append can leave.
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        bool valid = false;
        Record record = fromLine(line, &valid);
        if (valid)
            records.append(std::move(record));
    }
    return records;
}

void RunJournal::clear()
{
    QMutexLocker locker(&m_mutex);
    m_file.close();
    QFile::remove(m_path);
}
