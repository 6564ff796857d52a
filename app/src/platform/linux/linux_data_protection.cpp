#include "platform/linux/linux_data_protection.h"

#include "utils/local_file_exception.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qt6keychain/keychain.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int keySize = 32;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
constexpr char formatVersion = 1;
const QString keychainService = QStringLiteral("app.vellumix.Vellumix");
const QString keychainKey = QStringLiteral("data-protection-key");

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw std::runtime_error("no secure random bytes available");
    return bytes;
}

QByteArray seal(const QByteArray &key, const QByteArray &plain)
{
    const QByteArray nonce = randomBytes(nonceSize);
    CipherContext context(EVP_CIPHER_CTX_new());
    QByteArray cipher(plain.size(), Qt::Uninitialized);
    QByteArray tag(tagSize, Qt::Uninitialized);
    int length = 0;
    int finalLength = 0;
    const bool ok = context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(nonce.constData())) == 1
        && EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char *>(cipher.data()), &length,
                             reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size())) == 1
        && EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(cipher.data()) + length, &finalLength) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()) == 1;
    if (!ok)
        throw std::runtime_error("AES-GCM encryption failed");
    cipher.truncate(length + finalLength);
    return QByteArray(1, formatVersion) + nonce + cipher + tag;
}

std::optional<QByteArray> open(const QByteArray &key, const QByteArray &sealed)
{
    if (sealed.size() < 1 + nonceSize + tagSize || sealed.at(0) != formatVersion)
        return std::nullopt;
    const QByteArray nonce = sealed.mid(1, nonceSize);
    const QByteArray cipher = sealed.mid(1 + nonceSize, sealed.size() - 1 - nonceSize - tagSize);
    QByteArray tag = sealed.right(tagSize);
    CipherContext context(EVP_CIPHER_CTX_new());
    QByteArray plain(cipher.size(), Qt::Uninitialized);
    int length = 0;
    int finalLength = 0;
    const bool ok = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(nonce.constData())) == 1
        && EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char *>(plain.data()), &length,
                             reinterpret_cast<const unsigned char *>(cipher.constData()), int(cipher.size())) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1
        // The tag check happens here: a wrong key or a changed byte fails.
        && EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(plain.data()) + length, &finalLength) == 1;
    if (!ok)
        return std::nullopt;
    plain.truncate(length + finalLength);
    return plain;
}

// The key file's bytes (at most one more than a key, enough to tell a damaged one), or nothing when there
// is no key file. Any other failure to read it is thrown with its reason: a key that exists but cannot be
// read must never be taken for a missing one, or a new key would make everything it protected unreadable.
std::optional<QByteArray> readKeyFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return std::nullopt;
        throw LocalFileException(LocalFileException::Operation::ReadFile, path, QString::fromLocal8Bit(std::strerror(error)),
                                 LocalFileException::reasonFor(std::error_code(error, std::generic_category())));
    }
    QByteArray bytes(keySize + 1, Qt::Uninitialized);
    qsizetype total = 0;
    int error = 0;
    while (total < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        total += got;
    }
    ::close(fd);
    if (error != 0)
        throw LocalFileException(LocalFileException::Operation::ReadFile, path, QString::fromLocal8Bit(std::strerror(error)),
                                 LocalFileException::reasonFor(std::error_code(error, std::generic_category())));
    bytes.truncate(total);
    return bytes;
}

// A key file of the wrong length is refused, not replaced: it may be another version's key, and a new key
// would leave everything the old one protected unreadable for good.
QByteArray checkedKey(const QString &path, const QByteArray &bytes)
{
    if (bytes.size() != keySize)
        throw LocalFileException(LocalFileException::Operation::ReadFile, path,
                                 QStringLiteral("the data protection key has %1 bytes instead of %2").arg(bytes.size()).arg(keySize),
                                 LocalFileException::Reason::Damaged);
    return bytes;
}

// Writes a new key readable by the user alone, where no key file exists; the file is created with mode 0600
// so the key is never visible to others, not even for a moment. Returns false when another process created
// the key file first.
bool writeNewKeyFile(const QString &path, const QByteArray &key)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".%1.tmp").arg(::getpid()));
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw std::runtime_error("cannot create the data protection key file");
    const bool written = ::write(fd, key.constData(), size_t(key.size())) == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.constData());
        throw std::runtime_error("cannot write the data protection key file");
    }
    // link() never replaces: a key file that appeared meanwhile stays.
    const QByteArray target = QFile::encodeName(path);
    const bool linked = ::link(temporary.constData(), target.constData()) == 0;
    const int linkError = errno;
    ::unlink(temporary.constData());
    if (linked)
        return true;
    if (linkError == EEXIST)
        return false;
    throw std::runtime_error("cannot store the data protection key file");
}

} // namespace

LinuxDataProtection::LinuxDataProtection(QString keyFilePath, bool useSecretService, QObject *parent)
    : QObject(parent), m_keyFilePath(std::move(keyFilePath)), m_useSecretService(useSecretService)
{
}

bool LinuxDataProtection::secretServiceLikelyAvailable()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

QCoro::Task<QByteArray> LinuxDataProtection::protect(QByteArray plain)
{
    const QByteArray secret = co_await key();
    co_return seal(secret, plain);
}

QCoro::Task<std::optional<QByteArray>> LinuxDataProtection::unprotect(QByteArray protectedBytes)
{
    const QByteArray secret = co_await key();
    co_return open(secret, protectedBytes);
}

QCoro::Task<QByteArray> LinuxDataProtection::key()
{
    while (m_key.isEmpty()) {
        if (m_loading) {
            co_await qCoro(this, &LinuxDataProtection::keyLoaded);
            continue;
        }
        m_loading = true;
        QByteArray loaded;
        try {
            if (m_useSecretService && secretServiceLikelyAvailable()) {
                if (const auto stored = co_await keyFromSecretService())
                    loaded = *stored;
            }
            if (loaded.isEmpty())
                loaded = keyFromFile();
        } catch (...) {
            m_loading = false;
            Q_EMIT keyLoaded();
            throw;
        }
        m_key = loaded;
        m_loading = false;
        Q_EMIT keyLoaded();
    }
    co_return QByteArray(m_key); // a copy: QCoro moves from a named lvalue it is given
}

// The key from the Secret Service, created there on first use. Absent when the service cannot be reached
// in time; the key file is used then.
QCoro::Task<std::optional<QByteArray>> LinuxDataProtection::keyFromSecretService()
{
    using namespace std::chrono;
    auto *reader = new QKeychain::ReadPasswordJob(keychainService);
    reader->setAutoDelete(false);
    reader->setKey(keychainKey);
    reader->start();
    const auto read = co_await qCoro(reader, &QKeychain::Job::finished, milliseconds(secretServiceTimeoutMs));
    if (!read) {
        // A job that never answers cleans up after itself if it ever does.
        reader->setAutoDelete(true);
        co_return std::nullopt;
    }
    const QKeychain::Error readError = reader->error();
    const QByteArray stored = QByteArray::fromBase64(reader->binaryData());
    reader->deleteLater();
    if (readError == QKeychain::NoError && stored.size() == keySize)
        co_return stored;
    if (readError != QKeychain::EntryNotFound)
        co_return std::nullopt;

    // First use with a Secret Service: an existing key file keeps what it protected readable.
    const auto fromFile = readKeyFile(m_keyFilePath);
    const QByteArray created = fromFile ? checkedKey(m_keyFilePath, *fromFile) : randomBytes(keySize);
    auto *writer = new QKeychain::WritePasswordJob(keychainService);
    writer->setAutoDelete(false);
    writer->setKey(keychainKey);
    writer->setBinaryData(created.toBase64());
    writer->start();
    const auto written = co_await qCoro(writer, &QKeychain::Job::finished, milliseconds(secretServiceTimeoutMs));
    if (!written) {
        writer->setAutoDelete(true);
        co_return std::nullopt;
    }
    const bool ok = writer->error() == QKeychain::NoError;
    writer->deleteLater();
    if (!ok)
        co_return std::nullopt;
    co_return created;
}

QByteArray LinuxDataProtection::keyFromFile() const
{
    if (m_keyFilePath.isEmpty())
        throw std::runtime_error("no place to keep the data protection key");
    if (const auto existing = readKeyFile(m_keyFilePath))
        return checkedKey(m_keyFilePath, *existing);
    const QByteArray created = randomBytes(keySize);
    if (writeNewKeyFile(m_keyFilePath, created))
        return created;
    const auto winner = readKeyFile(m_keyFilePath);
    if (!winner)
        throw std::runtime_error("the data protection key file vanished while it was created");
    return checkedKey(m_keyFilePath, *winner);
}
