#pragma once

#include <QStringView>

#include <initializer_list>

// What a failure points at beyond its type: the few causes the message mappings tell apart. Our own code
// sets them where it knows the cause (a status, a missing configuration); a peer's refusal in its own words
// (the cloud service's message, the identity server's answer) is read for them once, where it arrives, so
// that nobody searches a failure's text afterwards.
class FailureSigns final {
public:
    enum class Sign : unsigned {
        SessionRefused = 1u << 0, // the peer did not accept the session: status 401, "unauthorized"
        AccessRefused = 1u << 1,  // the system refused access to a file or folder
        NotConfigured = 1u << 2,  // the sign-in is not set up for this program
        Cancelled = 1u << 3,      // the sign-in or its request was cancelled
        GoogleSignIn = 1u << 4,   // the Google sign-in failed as such
        Provider = 1u << 5,       // a federated sign-in provider (Apple, say) is not set up
        Network = 1u << 6,        // the sign-in could not reach its server
    };

    FailureSigns() = default;
    FailureSigns(std::initializer_list<Sign> signs);

    bool has(Sign sign) const { return (m_bits & unsigned(sign)) != 0; }
    bool isEmpty() const { return m_bits == 0; }
    bool operator==(const FailureSigns &) const = default;

    // What a peer's own words say, by the words the message mappings go by (case-sensitive).
    static FailureSigns read(QStringView peerText);
    // What a refusal with this HTTP status says: 401 refuses the session.
    static FailureSigns forStatus(int status);

private:
    unsigned m_bits = 0;
};
