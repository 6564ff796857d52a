// A line of the run journal read back from damaged text (a kill cuts the last line short; a disk may hand
// back anything): reading never fails, and a record that was read once writes and reads back unchanged.
#include "sync/run_journal.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    bool valid = false;
    const RunJournal::Record record =
        RunJournal::fromLine(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), &valid);
    if (!valid)
        return 0;
    const QByteArray line = RunJournal::toLine(record);
    bool again = false;
    const RunJournal::Record reread = RunJournal::fromLine(QByteArrayView(line).chopped(1), &again);
    if (!again || reread.entry != record.entry || reread.changeKey != record.changeKey || reread.hash != record.hash
        || reread.changedWhileSent != record.changedWhileSent || RunJournal::toLine(reread) != line)
        std::abort();
    return 0;
}
