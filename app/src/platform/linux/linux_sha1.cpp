/*
 * Computes a SHA-1 digest through OpenSSL's EVP interface and returns it as lower-case hex.
 * addData() may be called repeatedly, then hexDigest() once: finalising ends the computation and
 * nothing here starts the context again.
 */
#include "utils/sha1.h"

#include <openssl/evp.h>

#include <stdexcept>

struct Sha1::State {
    EVP_MD_CTX *context = nullptr;
    // EVP_MD_CTX_free accepts null, so this also holds when creating the context failed.
    ~State() { EVP_MD_CTX_free(context); }
};

Sha1::Sha1() : m_state(std::make_unique<State>())
{
    m_state->context = EVP_MD_CTX_new();
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 is not available");
}

Sha1::~Sha1() = default;

void Sha1::addData(QByteArrayView bytes)
{
    if (EVP_DigestUpdate(m_state->context, bytes.data(), size_t(bytes.size())) != 1)
        throw std::runtime_error("SHA-1 update failed");
}

QString Sha1::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->context, digest, &length) != 1)
        throw std::runtime_error("SHA-1 final failed");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}
