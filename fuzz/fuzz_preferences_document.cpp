// The preferences file as the store reads it: any bytes open or fail cleanly, and what opens writes back
// to a text that reads the same. A large text left in its JSON form is one exactly when a whole parse gives
// a string, and decodes and compares to that string. Boost.JSON 1.81 parses decimal fractions and huge numbers to the nearest
// double only approximately, so doubles are compared up to their last bits.
#include "platform/preferences_document.h"
#include "platform/stored_text.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cmath>
#include <cstdlib>

namespace {

bool sameValue(const boost::json::value &a, const boost::json::value &b)
{
    if (a.is_double() && b.is_double()) {
        const double x = a.get_double();
        const double y = b.get_double();
        return x == y || std::fabs(x - y) <= 1e-12 * std::fmax(std::fabs(x), std::fabs(y));
    }
    if (a.kind() != b.kind())
        return false;
    if (a.is_object()) {
        const auto &x = a.get_object();
        const auto &y = b.get_object();
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->key() != j->key() || !sameValue(i->value(), j->value()))
                return false;
        return true;
    }
    if (a.is_array()) {
        const auto &x = a.get_array();
        const auto &y = b.get_array();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!sameValue(x[i], y[i]))
                return false;
        return true;
    }
    return a == b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    boost::system::error_code ec;
    const boost::json::value whole = boost::json::parse(std::string_view(bytes.data(), size), ec);
    const bool isString = !ec && whole.is_string();
    if (StoredText::isJsonString(bytes) != isString
        || StoredText::fromJson(bytes.toByteArray(), 0, bytes.size()).utf8().has_value() != isString)
        std::abort();
    if (isString) {
        const QByteArray expected(whole.get_string().data(), qsizetype(whole.get_string().size()));
        const StoredText text = StoredText::fromJson(bytes.toByteArray(), 0, bytes.size());
        QByteArray pieces;
        const bool readWhole = text.readPieces([&pieces](QByteArrayView piece) {
            pieces.append(piece);
            return true;
        });
        if (text.utf8() != std::optional(expected) || !text.equalsUtf8(expected) || text.equalsUtf8(expected + 'x')
            || !readWhole || pieces != expected)
            std::abort();
    }

    QString error;
    const auto document = PreferencesDocument::parse(bytes, &error);
    if (!document)
        return 0;
    const std::string text = boost::json::serialize(*document);
    const auto again = PreferencesDocument::parse(QByteArrayView(text.data(), qsizetype(text.size())));
    if (!again || !sameValue(boost::json::value(*again), boost::json::value(*document)))
        std::abort();
    return 0;
}
