/*
 * Boils a failure down to a set of flags, one bit per sign, from either a peer's wording or an
 * HTTP status. The text route tests each table entry's substrings in turn, while the status route
 * looks at the number alone. Input that matches nothing gives an empty set.
 */
#include "net/failure_signs.h"

namespace {

using Sign = FailureSigns::Sign;

struct Words {
    Sign sign;
    std::initializer_list<const char16_t *> words;
};

// The words are the ones peers use; "GoogleSignInException" and "google_sign_in" name the Google Sign-In
// client's failure type and library.
const Words byWords[] = {
    {Sign::SessionRefused, {u"unauthorized", u"401"}},
    {Sign::AccessRefused, {u"Permission denied", u"Operation not permitted"}},
    {Sign::NotConfigured, {u"GoogleService-Info.plist", u"FirebaseOptions", u"not been configured"}},
    {Sign::Cancelled, {u"canceled", u"cancelled"}},
    {Sign::GoogleSignIn, {u"GoogleSignInException", u"google_sign_in", u"google.com"}},
    {Sign::Provider, {u"provider", u"apple.com"}},
    {Sign::Network, {u"network"}},
};

} // namespace

FailureSigns::FailureSigns(std::initializer_list<Sign> signs)
{
    for (const Sign sign : signs)
        m_bits |= unsigned(sign);
}

FailureSigns FailureSigns::read(QStringView peerText)
{
    FailureSigns signs;
    for (const Words &entry : byWords) {
        for (const char16_t *word : entry.words) {
            // The match is by substring, so "provider google.com" sets both GoogleSignIn (16) and
            // Provider (32), giving 48.
            if (peerText.contains(QStringView(word))) {
                signs.m_bits |= unsigned(entry.sign);
                // Leaves this sign's words only; later entries are still tested.
                break;
            }
        }
    }
    return signs;
}

FailureSigns FailureSigns::forStatus(int status)
{
    return status == 401 ? FailureSigns{Sign::SessionRefused} : FailureSigns();
}
