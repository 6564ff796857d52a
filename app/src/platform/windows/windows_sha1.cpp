/*
 * Computes SHA-1 through Windows CNG. The constructor makes a hash object from the shared
 * provider, addData feeds it any number of times, and hexDigest ends it. A failure at any of these
 * steps throws std::runtime_error.
 */
#include "utils/sha1.h"

#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

namespace {

// One provider for the process: opening it loads the algorithm, which costs more than hashing a small file.
BCRYPT_ALG_HANDLE sha1Provider()
{
    // Initialised once, even when threads race for it. A failed opening is kept as null, so every
    // later constructor throws without trying again.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA1_ALGORITHM, nullptr, 0)))
            return BCRYPT_ALG_HANDLE(nullptr);
        return opened;
    }();
    return provider;
}

} // namespace

struct Sha1::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    // When BCryptCreateHash fails, the constructor's exception destroys the state with hash still
    // null, hence the test.
    ~State()
    {
        if (hash)
            BCryptDestroyHash(hash);
    }
};

Sha1::Sha1() : m_state(std::make_unique<State>())
{
    const BCRYPT_ALG_HANDLE provider = sha1Provider();
    if (!provider || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &m_state->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::runtime_error("SHA-1 is not available");
}

Sha1::~Sha1() = default;

void Sha1::addData(QByteArrayView bytes)
{
    // CNG takes at most 4 GiB at once.
    constexpr qsizetype largestPiece = 1 << 30;
    // Pieces of at most 1 GiB keep the cast to ULONG exact: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    // Empty input makes no call.
    for (qsizetype offset = 0; offset < bytes.size(); offset += largestPiece) {
        const auto piece = bytes.sliced(offset, std::min(largestPiece, bytes.size() - offset));
        // BCryptHashData takes a non-const pointer but does not write through it.
        auto *data = reinterpret_cast<PUCHAR>(const_cast<char *>(piece.data()));
        if (!BCRYPT_SUCCESS(BCryptHashData(m_state->hash, data, ULONG(piece.size()), 0)))
            throw std::runtime_error("SHA-1 update failed");
    }
}

// Call it once, after the last addData: the hash is not created as reusable, so it takes no more
// data once finished. The 20 bytes become 40 lowercase hex digits.
QString Sha1::hexDigest()
{
    UCHAR digest[20];
    if (!BCRYPT_SUCCESS(BCryptFinishHash(m_state->hash, digest, sizeof digest, 0)))
        throw std::runtime_error("SHA-1 final failed");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(sizeof digest)).toHex());
}
