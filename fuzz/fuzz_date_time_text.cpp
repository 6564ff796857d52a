// Date-time texts of the listing and the stored forms: any text parses or is refused, and a parsed value
// formats to a text that parses to the same instant.
#include "utils/date_time_text.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QDateTime> parsed = DateTimeText::parse(text);
    if (!parsed || !parsed->isValid())
        return 0;
    const std::optional<QDateTime> again = DateTimeText::parse(DateTimeText::format(*parsed));
    if (!again || DateTimeText::millisSinceEpoch(*again) != DateTimeText::millisSinceEpoch(*parsed))
        std::abort();
    return 0;
}
