// SHA-1 over 1 GiB, as a sync run hashes a large file: the program's own Sha1 (OpenSSL on Linux, CNG on
// Windows) against Qt's QCryptographicHash, in the same 1 MiB pieces a file read gives.
//   sha1_bench [MiB]     prints one line per implementation: MiB/s and the digest

#include "utils/sha1.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>

namespace {

void measure(const char *name, qint64 mebibytes, const QByteArray &piece, const std::function<void(QByteArrayView)> &add,
             const std::function<QString()> &finish)
{
    QElapsedTimer timer;
    timer.start();
    for (qint64 i = 0; i < mebibytes; ++i)
        add(piece);
    const QString digest = finish();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("%-22s %6lld MiB in %6.2f s = %7.1f MiB/s  %s\n", name, static_cast<long long>(mebibytes), seconds,
                double(mebibytes) / seconds, qPrintable(digest));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const qint64 mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < piece.size(); ++i)
        piece[i] = char((i * 131) ^ (i >> 9));

    Sha1 own;
    measure("Sha1 (system)", mebibytes, piece, [&](QByteArrayView bytes) { own.addData(bytes); }, [&] { return own.hexDigest(); });
    QCryptographicHash qt(QCryptographicHash::Sha1);
    measure("QCryptographicHash", mebibytes, piece, [&](QByteArrayView bytes) { qt.addData(bytes); },
            [&] { return QString::fromLatin1(qt.result().toHex()); });
    return 0;
}
