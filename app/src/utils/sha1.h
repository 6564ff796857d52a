#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

struct evp_md_ctx_st;

// An incremental SHA-1 digest through OpenSSL's EVP interface (which uses the CPU's SHA instructions).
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
    evp_md_ctx_st *m_context;
};
