/*
 * Parses an HTTP answer out of one growing buffer, asked again as bytes arrive. The head is parsed
 * once and kept, after interim answers have been cut off the front; the body is then read from the
 * whole buffer on each call until its framing says it is complete. An absent result means more
 * bytes are needed, an exception that the answer is refused. The kept head holds an offset into
 * the buffer, so nothing may be removed from the front once it is set.
 */
#include "net/http_answer_reader.h"

namespace {

using Kind = HttpTransportException::Kind;

[[noreturn]] void malformed(const char *what)
{
    throw HttpTransportException(what, Kind::Interrupted);
}

// A chunked body once its last chunk has arrived; absent while incomplete.
std::optional<QByteArray> dechunk(QByteArrayView encoded)
{
    QByteArray body;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineEnd = encoded.indexOf(QByteArrayView("\r\n"), at);
        if (lineEnd < 0)
            return std::nullopt;
        QByteArrayView sizeText = encoded.sliced(at, lineEnd - at);
        if (const qsizetype extension = sizeText.indexOf(';'); extension >= 0)
            sizeText = sizeText.first(extension);
        bool ok = false;
        // Sizes are hexadecimal: "1a;name=x" loses its extension and gives 26. Checking the range
        // here also keeps the sums below from overflowing.
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || size > HttpAnswerReader::mostBodyBytes)
            malformed("the server's answer is malformed");
        if (size == 0)
            return body;
        const qsizetype dataStart = lineEnd + 2;
        // The 2 is the line break after the data. For "5\r\nhello\r\n0\r\n" the data starts at 3,
        // 10 bytes must be in, and the next size line is read at 10.
        if (encoded.size() < dataStart + size + 2)
            return std::nullopt;
        body += encoded.sliced(dataStart, size);
        at = dataStart + size + 2;
        if (body.size() > HttpAnswerReader::mostBodyBytes)
            malformed("the server's answer is too large");
    }
}

} // namespace

QByteArray HttpAnswerReader::Head::header(QByteArrayView name) const
{
    for (const auto &h : headers)
        if (name.compare(h.name, Qt::CaseInsensitive) == 0)
            return h.value;
    return {};
}

bool HttpAnswerReader::hasFinalHead()
{
    if (!m_head)
        m_head = readHead();
    return m_head.has_value();
}

std::optional<HttpResponse> HttpAnswerReader::complete(bool closed)
{
    // Whatever the framing claims, an answer never grows past this (chunk framing included).
    if (m_received.size() > mostHeaderBytes + 2 * mostBodyBytes)
        malformed("the server's answer is too large");
    if (!m_head)
        m_head = readHead();
    if (!m_head)
        return std::nullopt;
    std::optional<QByteArray> body = readBody(*m_head, closed);
    if (!body)
        return std::nullopt;
    return HttpResponse{m_head->status, m_head->headers, std::move(*body)};
}

std::optional<HttpAnswerReader::Head> HttpAnswerReader::readHead()
{
    for (;;) {
        const qsizetype end = m_received.indexOf("\r\n\r\n");
        if (end < 0) {
            // Without this check a peer that never sends the blank line could keep the reader
            // waiting while the buffer grows.
            if (m_received.size() > mostHeaderBytes)
                malformed("the answer's header is too long");
            return std::nullopt;
        }
        if (end > mostHeaderBytes)
            malformed("the answer's header is too long");
        const QList<QByteArray> lines = m_received.left(end).split('\n');
        const QList<QByteArray> statusLine = lines.front().trimmed().split(' ');
        bool ok = false;
        const int status = statusLine.size() >= 2 ? statusLine[1].toInt(&ok) : 0;
        if (!statusLine.front().startsWith("HTTP/1.") || !ok || status < 100 || status > 999)
            malformed("the server's answer is not HTTP");
        if (status < 200) {
            // Drops the interim answer with its blank line, so the next pass finds the following
            // status line at offset 0.
            m_received.remove(0, end + 4);
            continue;
        }
        Head head;
        head.status = status;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                head.headers.append(HttpHeader{lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        head.bodyStart = end + 4;
        return head;
    }
}

std::optional<QByteArray> HttpAnswerReader::readBody(const Head &head, bool closed) const
{
    const QByteArrayView rest = QByteArrayView(m_received).sliced(head.bodyStart);
    // These statuses carry no body, so waiting for one would hang until the connection ends.
    if (head.status == 204 || head.status == 304)
        return QByteArray();
    // Tested before the length because chunked framing overrides Content-Length in HTTP/1.1.
    if (head.header("Transfer-Encoding").toLower().contains("chunked"))
        return dechunk(rest);
    bool hasLength = false;
    const qint64 length = head.header("Content-Length").trimmed().toLongLong(&hasLength);
    if (hasLength) {
        if (length < 0 || length > mostBodyBytes)
            malformed("the server's answer is too large");
        if (rest.size() >= length)
            return rest.first(length).toByteArray();
        // A body cut short stays incomplete even when the connection has closed; the caller has to
        // turn that into a failure.
        return std::nullopt;
    }
    if (rest.size() > mostBodyBytes)
        malformed("the server's answer is too large");
    // Without a length the body ends with the connection.
    return closed ? std::optional(rest.toByteArray()) : std::nullopt;
}
