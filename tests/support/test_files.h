#pragma once

#include <QByteArray>
#include <QString>

// Files as a test makes and reads them: folders on the way are created, a missing file reads as
// "<missing>" so a comparison names what went wrong.
void writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
