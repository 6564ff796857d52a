#include "sync/cloud_listing_reader.h"

#include "services/vellumix_cloud_exception.h"
#include "utils/json_event_handler.h"
#include "utils/text_pool.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>

#include <array>
#include <string>

namespace CloudListingReader {

namespace {

// The parser's events, with a tree built only for one element of the top-level "files" array at a time.
// Depth counts the containers open around the current event: 1 inside the answer's object, 2 inside the
// "files" array, 3 and more inside one of its elements.
class ListingHandler final : public JsonEventHandler {
public:
    bool isObject() const { return m_isObject; }
    // Without the room the appends left over: the listing is held for a whole run.
    QList<RemoteCloudFile> takeFiles()
    {
        m_files.squeeze();
        return std::move(m_files);
    }

    bool on_object_begin(error_code &)
    {
        if (m_depth == 0)
            m_isObject = true;
        else if (m_inFiles && m_depth == 2)
            startElement();
        ++m_depth;
        return true;
    }
    bool on_object_end(std::size_t n, error_code &)
    {
        --m_depth;
        if (m_building) {
            m_elements.push_object(n);
            if (m_depth == 2)
                finishElement();
        }
        return true;
    }
    bool on_array_begin(error_code &)
    {
        if (m_depth == 1 && m_keyIsFiles)
            m_inFiles = true;
        ++m_depth;
        return true;
    }
    bool on_array_end(std::size_t n, error_code &)
    {
        --m_depth;
        if (m_building)
            m_elements.push_array(n);
        else if (m_depth == 1)
            m_inFiles = false;
        return true;
    }

    bool on_key_part(string_view s, std::size_t, error_code &)
    {
        if (m_building)
            m_elements.push_chars(s);
        else if (m_depth == 1)
            m_key.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code &)
    {
        if (m_building) {
            m_elements.push_key(s);
        } else if (m_depth == 1) {
            m_key.append(s.data(), s.size());
            // The last "files" of the answer is the one that counts, as in the answer's object.
            m_keyIsFiles = m_key == "files";
            if (m_keyIsFiles)
                m_files.clear();
            m_key.clear();
        }
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code &)
    {
        if (m_building)
            m_elements.push_chars(s);
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code &)
    {
        if (m_building)
            m_elements.push_string(s);
        return true;
    }
    bool on_int64(std::int64_t i, string_view, error_code &)
    {
        if (m_building)
            m_elements.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, string_view, error_code &)
    {
        if (m_building)
            m_elements.push_uint64(u);
        return true;
    }
    bool on_double(double d, string_view, error_code &)
    {
        if (m_building)
            m_elements.push_double(d);
        return true;
    }
    bool on_bool(bool b, error_code &)
    {
        if (m_building)
            m_elements.push_bool(b);
        return true;
    }
    bool on_null(error_code &)
    {
        if (m_building)
            m_elements.push_null();
        return true;
    }

private:
    void startElement()
    {
        m_arena.release();
        m_elements.reset(boost::json::storage_ptr(&m_arena));
        m_building = true;
    }
    void finishElement()
    {
        m_building = false;
        {
            const boost::json::value element = m_elements.release();
            RemoteCloudFile file = RemoteCloudFile::fromJson(element.get_object());
            if (file.mimeType)
                file.mimeType = m_mimeTypes.shared(*file.mimeType);
            m_files.append(std::move(file));
        }
        m_elements.reset();
    }

    QList<RemoteCloudFile> m_files;
    TextPool m_mimeTypes;
    std::string m_key;
    int m_depth = 0;
    bool m_isObject = false;
    bool m_keyIsFiles = false;
    bool m_inFiles = false;
    bool m_building = false;
    // One element's tree lives here and is dropped as a whole once the element is converted.
    std::array<unsigned char, 4096> m_buffer{};
    boost::json::monotonic_resource m_arena{m_buffer.data(), m_buffer.size()};
    boost::json::value_stack m_elements;
};

} // namespace

QList<RemoteCloudFile> read(std::string_view json)
{
    // Standard JSON and the same depth limit as a whole parse.
    boost::json::basic_parser<ListingHandler> parser{boost::json::parse_options{}};
    boost::json::error_code ec;
    const std::size_t used = parser.write_some(false, json.data(), json.size(), ec);
    if (!ec && used < json.size())
        ec = boost::json::error::extra_data;
    if (ec)
        throw boost::system::system_error(ec);
    if (!parser.handler().isObject())
        throw VellumixCloudException(QStringLiteral("Unerwartete API-Antwort."));
    return parser.handler().takeFiles();
}

} // namespace CloudListingReader
