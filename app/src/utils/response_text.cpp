/*
 * Chooses a charset from the Content-Type header and reads the body by it, throwing when the bytes
 * do not fit. Both ways in take the charset from charsetOf, so they agree on which bodies are
 * UTF-8. decode builds a new QString, while utf8Body returns a view into the response, usable only
 * as long as that body lives unchanged.
 */
#include "utils/response_text.h"

#include "utils/undecodable_text_exception.h"
#include "utils/utf8_check.h"

#include <QStringDecoder>

#include <stdexcept>

namespace {

struct MediaType {
    QByteArray mimeType;
    QByteArray charset; // lower case, empty when none
};

// Names and charset are compared in lower case: Text/HTML; Charset="UTF-8" gives text/html and
// utf-8. If charset is repeated, the last one wins.
MediaType parseContentType(const QByteArray &header)
{
    MediaType type;
    const QList<QByteArray> parts = header.split(';');
    type.mimeType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        type.charset = value.toLower();
    }
    return type;
}

[[noreturn]] void failDecoding(const QByteArray &charset)
{
    throw UndecodableTextException(charset);
}

QString decodeStrict(QStringDecoder::Encoding encoding, const QByteArray &charset, const QByteArray &body)
{
    // The body is complete, so a UTF-8 sequence cut off at its end is an error, not a beginning
    // kept for a later call. The decoder replaces bad bytes and carries on, which is why the error
    // flag must be read afterwards.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        failDecoding(charset);
    return text;
}

// The charset the rules give: a declared one, UTF-8 for JSON without one; empty when none applies.
QByteArray charsetOf(const QByteArray &contentType)
{
    const MediaType type = contentType.isEmpty() ? MediaType{"application/octet-stream", {}} : parseContentType(contentType);
    if (type.charset.isEmpty() && type.mimeType == "application/json")
        return "utf-8";
    return type.charset;
}

} // namespace

std::optional<QByteArrayView> ResponseText::utf8Body(const HttpResponse &response)
{
    const QByteArray charset = charsetOf(response.header("Content-Type"));
    if (charset != "utf-8" && charset != "utf8")
        return std::nullopt;
    QByteArrayView body(response.body);
    if (!Utf8Check::isWellFormed(body))
        failDecoding("utf-8");
    // Only the view moves past the three bytes of the mark. The decoder behind decode drops it as
    // well, so both give the same text.
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.sliced(3);
    return body;
}

QString ResponseText::decode(const HttpResponse &response)
{
    return decode(response.header("Content-Type"), response.body);
}

QString ResponseText::decode(const QByteArray &contentType, const QByteArray &body)
{
    const QByteArray charset = charsetOf(contentType);

    if (charset == "utf-8" || charset == "utf8")
        return decodeStrict(QStringDecoder::Utf8, "utf-8", body);
    if (charset == "us-ascii" || charset == "ascii") {
        // fromLatin1 would accept higher bytes silently. The cast matters where char is signed:
        // 0xE9 would be -23 and pass the test.
        for (const char byte : body)
            if (static_cast<unsigned char>(byte) > 0x7f)
                failDecoding("us-ascii");
        return QString::fromLatin1(body);
    }
    if (charset == "utf-16" || charset == "utf-16le" || charset == "utf-16be") {
        // Plain utf-16 leaves the byte order to the mark at the start of the body.
        const auto encoding = charset == "utf-16le" ? QStringDecoder::Utf16LE
                              : charset == "utf-16be" ? QStringDecoder::Utf16BE
                                                      : QStringDecoder::Utf16;
        return decodeStrict(encoding, charset, body);
    }
    // ISO-8859-1 maps every byte, so it cannot fail; it also stands in for any charset we do not know.
    return QString::fromLatin1(body);
}
