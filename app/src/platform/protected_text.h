#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text form of a value protected for the current user: "vxp1:" followed by the Base64 of the protected
// bytes. Values stored before protection existed have no such prefix and are told apart by it.
class ProtectedText final {
public:
    static constexpr std::string_view prefix = "vxp1:";

    static std::string encode(const std::string &protectedBytes);
    // The protected bytes, or nothing when the text is not in protected form. A text with the prefix whose
    // remainder is not Base64 gives empty bytes, which no protection scheme unprotects: a damaged value
    // must read as absent rather than be taken for a value stored in the clear.
    static std::optional<std::string> decode(const std::string &text);
};
