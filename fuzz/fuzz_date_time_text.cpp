// Date-time texts of the listing and the stored forms: any text parses or is refused, and a parsed value
// formats to a text that parses to the same instant. Parsed for a whole index at once (local times through
// the converter's table of offsets), a text gives the same instant, in UTC. Runs in a zone with daylight
// saving time, so that the table meets days on which the offset changes.
#include "utils/date_time_text.h"
#include "utils/local_time_converter.h"

#include <ctime>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // One converter for all inputs, as one for a whole index: its table fills as the inputs go.
    static LocalTimeConverter converter;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QDateTime> parsed = DateTimeText::parse(text);
    const std::optional<QDateTime> converted = DateTimeText::parse(text, converter);
    if (parsed.has_value() != converted.has_value())
        std::abort();
    if (!parsed || !parsed->isValid())
        return 0;
    if (!converted->isValid() || !DateTimeText::isUtc(*converted)
        || converted->toMSecsSinceEpoch() != parsed->toMSecsSinceEpoch())
        std::abort();
    const std::optional<QDateTime> again = DateTimeText::parse(DateTimeText::format(*parsed));
    if (!again || DateTimeText::millisSinceEpoch(*again) != DateTimeText::millisSinceEpoch(*parsed))
        std::abort();
    return 0;
}
