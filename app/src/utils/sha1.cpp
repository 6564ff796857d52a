#include "utils/sha1.h"

#include <QCryptographicHash>

QString Sha1::hexOf(QByteArrayView bytes)
{
    // Short texts (a scan hashes every path): Qt's one-shot hash needs no context from the heap, and the
    // digits go straight into the one string that is returned.
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    static constexpr char digits[] = "0123456789abcdef";
    QString hex(digest.size() * 2, Qt::Uninitialized);
    QChar *out = hex.data();
    for (const char byte : digest) {
        *out++ = QLatin1Char(digits[(uchar(byte) >> 4) & 0xf]);
        *out++ = QLatin1Char(digits[uchar(byte) & 0xf]);
    }
    return hex;
}
