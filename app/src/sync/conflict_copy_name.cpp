#include "sync/conflict_copy_name.h"

namespace {

constexpr qsizetype maxNameBytes = 255;

} // namespace

QString ConflictCopyName::make(const QString &fileName, const QDateTime &at, int number)
{
    // The extension is what follows the last point, but a leading point only hides a file: ".env" has none.
    const qsizetype point = fileName.lastIndexOf(u'.');
    QString base = point > 0 ? fileName.left(point) : fileName;
    const QString extension = point > 0 ? fileName.mid(point) : QString();
    QString mark = QStringLiteral(" (Konflikt %1)").arg(at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HHmm")));
    if (number > 1)
        mark += QStringLiteral(" (%1)").arg(number);
    const qsizetype room = maxNameBytes - (mark + extension).toUtf8().size();
    while (!base.isEmpty() && base.toUtf8().size() > room) {
        base.chop(1);
        // Never half a surrogate pair.
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    return base + mark + extension;
}
