#include "utils/sha1.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <stdexcept>

Sha1::Sha1() : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(m_context);
        throw std::runtime_error("SHA-1 is not available");
    }
}

Sha1::~Sha1()
{
    EVP_MD_CTX_free(m_context);
}

void Sha1::addData(QByteArrayView bytes)
{
    if (EVP_DigestUpdate(m_context, bytes.data(), size_t(bytes.size())) != 1)
        throw std::runtime_error("SHA-1 update failed");
}

QString Sha1::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context, digest, &length) != 1)
        throw std::runtime_error("SHA-1 final failed");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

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
