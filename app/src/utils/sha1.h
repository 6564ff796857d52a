#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

// An incremental SHA-1 digest through the system's own cryptography (OpenSSL's EVP interface on Linux, CNG on
// Windows), both of which use the CPU's SHA instructions where it has them.
class Sha1 final {
    Q_DISABLE_COPY_MOVE(Sha1)
public:
    Sha1();
    ~Sha1();

    void addData(QByteArrayView bytes);
    // 40 lower-case hexadecimal digits; the digest cannot be extended afterwards.
    QString hexDigest();

    static QString hexOf(QByteArrayView bytes);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
