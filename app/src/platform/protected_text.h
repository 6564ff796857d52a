#pragma once

#include <optional>
#include <string>

// The text form of a value protected for the current user, as it is stored in the preferences file:
// "vxp1:" followed by the protected bytes in Base64. Anything else is a value stored in the clear.
class ProtectedText final {
public:
    ProtectedText() = delete;

    static std::string encode(const std::string &protectedBytes);
    // The protected bytes, or std::nullopt when the text is not in that form.
    static std::optional<std::string> decode(const std::string &text);
};
