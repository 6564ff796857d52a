#pragma once

#include <boost/json/array.hpp>
#include <boost/json/error.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/string_view.hpp>

#include <cstdint>

// The events of boost::json::basic_parser, each taken and passed over. A reader that wants some of them
// derives from this and declares those by the same name: the parser calls the derived one. Parsing with
// this alone checks a text without building anything.
struct JsonEventHandler {
    using error_code = boost::json::error_code;
    using string_view = boost::json::string_view;

    static constexpr std::size_t max_object_size = boost::json::object::max_size();
    static constexpr std::size_t max_array_size = boost::json::array::max_size();
    static constexpr std::size_t max_key_size = boost::json::string::max_size();
    static constexpr std::size_t max_string_size = boost::json::string::max_size();

    bool on_document_begin(error_code &) { return true; }
    bool on_document_end(error_code &) { return true; }
    bool on_object_begin(error_code &) { return true; }
    bool on_object_end(std::size_t, error_code &) { return true; }
    bool on_array_begin(error_code &) { return true; }
    bool on_array_end(std::size_t, error_code &) { return true; }
    bool on_key_part(string_view, std::size_t, error_code &) { return true; }
    bool on_key(string_view, std::size_t, error_code &) { return true; }
    bool on_string_part(string_view, std::size_t, error_code &) { return true; }
    bool on_string(string_view, std::size_t, error_code &) { return true; }
    bool on_number_part(string_view, error_code &) { return true; }
    bool on_int64(std::int64_t, string_view, error_code &) { return true; }
    bool on_uint64(std::uint64_t, string_view, error_code &) { return true; }
    bool on_double(double, string_view, error_code &) { return true; }
    bool on_bool(bool, error_code &) { return true; }
    bool on_null(error_code &) { return true; }
    bool on_comment_part(string_view, error_code &) { return true; }
    bool on_comment(string_view, error_code &) { return true; }

protected:
    // Ends the parse from a handler: one that answers false must say why, or the parser makes up a reason.
    static bool stop(error_code &ec)
    {
        ec = boost::json::error::syntax;
        return false;
    }
};

// The same for a reader that takes only texts: a number, a flag or null ends the parse.
struct JsonTextEventHandler : JsonEventHandler {
    bool on_int64(std::int64_t, string_view, error_code &ec) { return stop(ec); }
    bool on_uint64(std::uint64_t, string_view, error_code &ec) { return stop(ec); }
    bool on_double(double, string_view, error_code &ec) { return stop(ec); }
    bool on_bool(bool, error_code &ec) { return stop(ec); }
    bool on_null(error_code &ec) { return stop(ec); }
};
