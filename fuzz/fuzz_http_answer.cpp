// An upload's answer as a hostile server could send it, in pieces of any size: the reader gives an
// answer, waits for more, or fails with HttpTransportException, and never holds more than its limit.
#include "net/http_answer_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the size of the pieces the bytes arrive in.
    const size_t piece = 1 + data[0] % 64;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    HttpAnswerReader reader;
    try {
        for (size_t at = 0; at < length; at += piece) {
            reader.append(QByteArrayView(bytes + at, qsizetype(std::min(piece, length - at))));
            if (const auto answer = reader.complete(false)) {
                if (answer->body.size() > HttpAnswerReader::mostBodyBytes || answer->status < 200)
                    __builtin_trap();
                return 0;
            }
        }
        if (const auto answer = reader.complete(true))
            if (answer->body.size() > HttpAnswerReader::mostBodyBytes || answer->status < 200)
                __builtin_trap();
    } catch (const HttpTransportException &) {
    }
    return 0;
}
