/*
 * Turns a caught exception, held as an exception_ptr, into the German sentence a user reads, or
 * into facts about it such as its signs. The public functions that take a failure rethrow it and
 * let catch clauses sort it by type; the helpers above them build the sentences from a kind, an
 * operation or a reason. technical(), ownMessage() and sessionLost() give nullopt for types they
 * do not handle, so a caller can try one after another and end with unexpected(), as reasonText()
 * does with the first two. The pointer must not be null, since rethrowing a null one is undefined.
 */
#include "services/failure_message.h"

#include "identity/identity_error.h"
#include "identity/session_lost_error.h"
#include "net/http_client.h"
#include "services/cloud_transfer_exception.h"
#include "services/vellumix_auth_exception.h"
#include "services/vellumix_cloud_exception.h"
#include "services/vellumix_sync_exception.h"
#include "services/vellumix_update_exception.h"
#include "utils/file_system_path.h"
#include "utils/external_program_exception.h"
#include "utils/local_file_exception.h"
#include "utils/undecodable_text_exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <boost/system/system_error.hpp>

#include <filesystem>

namespace FailureMessage {

namespace {

using Operation = LocalFileException::Operation;
using Reason = LocalFileException::Reason;

QString transportMessage(HttpTransportException::Kind kind)
{
    using Kind = HttpTransportException::Kind;
    // The switch has no default, so a compiler that checks enum switches can point out a new kind.
    // Interrupted, and any value without a case, ends at the sentence below.
    switch (kind) {
    case Kind::Unreachable:
        return QStringLiteral("Die Vellumix Cloud ist nicht erreichbar. Bitte prüfe deine Internetverbindung und "
                              "versuche es erneut.");
    case Kind::TimedOut:
        return QStringLiteral("Die Vellumix Cloud antwortet nicht. Bitte versuche es später erneut.");
    case Kind::Insecure:
        return QStringLiteral("Es konnte keine sichere Verbindung zur Vellumix Cloud hergestellt werden.");
    case Kind::LocalWrite:
        return QStringLiteral("Eine heruntergeladene Datei konnte nicht gespeichert werden. Bitte prüfe den freien "
                              "Speicherplatz.");
    case Kind::Interrupted:
        break;
    }
    return QStringLiteral("Die Verbindung zur Vellumix Cloud wurde unterbrochen. Bitte versuche es erneut.");
}

QString transferMessage(const CloudTransferException &error)
{
    using Kind = HttpTransportException::Kind;
    // Only the last part of the path is named in the interruption sentences: "/home/a/Fotos/x.jpg"
    // becomes "x.jpg". A failed local write shows the whole path instead, because there the place
    // on the disk matters.
    const QString name = QFileInfo(error.path()).fileName();
    const bool upload = error.direction() == CloudTransferException::Direction::Upload;
    switch (error.kind()) {
    case Kind::LocalWrite:
        return QStringLiteral("Die Datei „%1“ konnte nicht gespeichert werden. Bitte prüfe den freien Speicherplatz.")
            .arg(QDir::toNativeSeparators(error.path()));
    // These two kinds concern the connection as a whole and not one file, so the general sentence
    // without a file name is used.
    case Kind::Unreachable:
    case Kind::Insecure:
        return transportMessage(error.kind());
    // A timeout in the middle of a transfer is told as an interruption that names the file, unlike
    // in transportMessage(), where it has a sentence of its own.
    case Kind::TimedOut:
    case Kind::Interrupted:
        break;
    }
    return upload ? QStringLiteral("Beim Hochladen von „%1“ wurde die Verbindung zur Vellumix Cloud unterbrochen. Bitte "
                                   "versuche es erneut.").arg(name)
                  : QStringLiteral("Beim Herunterladen von „%1“ wurde die Verbindung zur Vellumix Cloud unterbrochen. "
                                   "Bitte versuche es erneut.").arg(name);
}

const QString unexpectedAnswer =
    QStringLiteral("Die Vellumix Cloud hat eine unerwartete Antwort gesendet. Bitte versuche es später erneut.");

// Gives a phrase without a final full stop, because the callers add the punctuation. An empty
// result means the reason is unknown, and callers must test for it before they put the phrase into
// a sentence.
QString reasonPhrase(Reason reason)
{
    switch (reason) {
    case Reason::AccessDenied:
        return QStringLiteral("Zugriff verweigert");
    case Reason::NameTooLong:
        return QStringLiteral("Der Name ist zu lang");
    case Reason::IsFolder:
        return QStringLiteral("An dieser Stelle liegt ein Ordner");
    case Reason::NotFolder:
        return QStringLiteral("An dieser Stelle liegt eine Datei");
    case Reason::NotFound:
        return QStringLiteral("Nicht gefunden");
    case Reason::DiskFull:
        return QStringLiteral("Kein Speicherplatz mehr frei");
    case Reason::Damaged:
        return QStringLiteral("Der Inhalt ist beschädigt");
    case Reason::ReadOnly:
        return QStringLiteral("Das Laufwerk ist schreibgeschützt");
    case Reason::Unknown:
        break;
    }
    return {};
}

// The settings are one file the user never names: the sentence says what failed and why, without a path.
QString settingsWriteMessage(Reason reason)
{
    const QString text = QStringLiteral("Die Einstellungen konnten nicht gespeichert werden");
    switch (reason) {
    case Reason::DiskFull:
        return text + QStringLiteral(": kein Speicherplatz frei.");
    case Reason::AccessDenied:
        return text + QStringLiteral(": keine Berechtigung zum Schreiben.");
    case Reason::ReadOnly:
        return text + QStringLiteral(": das Laufwerk ist schreibgeschützt.");
    // Seen from the settings file, these three reasons all mean that its folder cannot be used, so
    // they share one ending.
    case Reason::NotFolder:
    case Reason::NotFound:
    case Reason::IsFolder:
        return text + QStringLiteral(": der Ordner der Einstellungen ist nicht zugänglich.");
    // These reasons add nothing here: the sentence is closed with a full stop and gives no cause.
    case Reason::NameTooLong:
    case Reason::Damaged:
    case Reason::Unknown:
        break;
    }
    return text + u'.';
}

// Joins what failed with why. WriteFile on "/a/b.txt" with DiskFull gives "Die Datei „/a/b.txt“
// konnte nicht gespeichert werden: Kein Speicherplatz mehr frei."; with Unknown the sentence ends
// after "werden".
QString fileMessage(Operation operation, const QString &path, Reason reason)
{
    const QString shown = QDir::toNativeSeparators(path);
    QString text;
    switch (operation) {
    case Operation::ReadFile:
        text = QStringLiteral("Die Datei „%1“ konnte nicht gelesen werden").arg(shown);
        break;
    case Operation::WriteFile:
        text = QStringLiteral("Die Datei „%1“ konnte nicht gespeichert werden").arg(shown);
        break;
    case Operation::ReadFolder:
        text = QStringLiteral("Der Ordner „%1“ konnte nicht gelesen werden").arg(shown);
        break;
    case Operation::CreateFolder:
        text = QStringLiteral("Der Ordner „%1“ konnte nicht angelegt werden").arg(shown);
        break;
    case Operation::ReadSettings:
        text = QStringLiteral("Die Einstellungen in „%1“ konnten nicht gelesen werden").arg(shown);
        break;
    case Operation::WriteSettings:
        // Returns at once, because this sentence must not show the path and words its reasons
        // differently from reasonPhrase().
        return settingsWriteMessage(reason);
    }
    const QString phrase = reasonPhrase(reason);
    // Both texts go into one arg() call, which replaces the markers in a single pass. With two
    // chained calls, a file named "100%2.txt" would have the "%2" in its own name replaced by the
    // reason.
    return phrase.isEmpty() ? text + u'.' : QStringLiteral("%1: %2.").arg(text, phrase);
}

QString pathText(const std::filesystem::path &path)
{
    return fromFileSystemPath(path);
}

// A walk or status read of std::filesystem: it does not say what it meant to do, the path does.
QString filesystemMessage(const std::filesystem::filesystem_error &error)
{
    const QString path = pathText(error.path1());
    // The disk is asked now, after the failure. A path that has vanished or cannot be examined
    // counts as no folder, so the message then speaks of a file.
    const bool isFolder = QFileInfo(path).isDir();
    return fileMessage(isFolder ? Operation::ReadFolder : Operation::ReadFile, path,
                       LocalFileException::reasonFor(error.code()));
}

} // namespace

QString textForm(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        // what() is read as UTF-8. Something thrown that does not derive from std::exception has
        // no text and gets the fixed words below.
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

std::optional<QString> technical(const std::exception_ptr &failure)
{
    // The order of the clauses matters: CloudTransferException derives from HttpTransportException
    // and must be caught first, or the message would lose the file and the direction.
    try {
        std::rethrow_exception(failure);
    } catch (const CloudTransferException &error) {
        return transferMessage(error);
    } catch (const HttpTransportException &error) {
        return transportMessage(error.kind());
    } catch (const LocalFileException &error) {
        return fileMessage(error.operation(), error.path(), error.reason());
    } catch (const std::filesystem::filesystem_error &error) {
        return filesystemMessage(error);
    } catch (const boost::system::system_error &) {
        // Boost.JSON's parser: the answer was not the JSON it should be.
        return unexpectedAnswer;
    } catch (const UndecodableTextException &) {
        // The body of an answer in a character set it does not declare.
        return unexpectedAnswer;
    } catch (const ExternalProgramException &) {
        return QStringLiteral("Es ist kein Programm eingerichtet, das dies öffnen kann.");
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> ownMessage(const std::exception_ptr &failure)
{
    // The messages are passed on unchanged. IdentityError and SessionLostError have no clause here
    // although isOwnKind() counts them; the second is worded by sessionLost().
    try {
        std::rethrow_exception(failure);
    } catch (const VellumixAuthException &error) {
        return error.message();
    } catch (const VellumixCloudException &error) {
        return error.message();
    } catch (const VellumixSyncException &error) {
        return error.message();
    } catch (const VellumixUpdateException &error) {
        return error.message();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> sessionLost(const std::exception_ptr &failure)
{
    using Cause = SessionLostError::Cause;
    try {
        std::rethrow_exception(failure);
    } catch (const SessionLostError &error) {
        switch (error.cause()) {
        case Cause::AccountDisabled:
            return QStringLiteral("Dein Konto wurde deaktiviert. Bitte wende dich an den Support.");
        case Cause::AccountDeleted:
            return QStringLiteral("Dein Konto existiert nicht mehr.");
        // Leaves the switch for the sentence after it, which asks for a new sign-in.
        case Cause::SignInExpired:
            break;
        case Cause::StoredSignInUnreadable:
            // The detail may be null and must be tested first, because reasonText() rethrows what
            // it is given.
            if (!error.detail())
                return QStringLiteral("Die gespeicherte Anmeldung konnte nicht gelesen werden.");
            // The format has no final full stop because the reason brings its own: a
            // LocalFileException with AccessDenied for "/a/key" ends the sentence with "Zugriff
            // verweigert („/a/key“)."
            return QStringLiteral("Die gespeicherte Anmeldung konnte nicht gelesen werden: %1").arg(reasonText(error.detail()));
        case Cause::StoredSignInDamaged:
            return QStringLiteral("Die gespeicherte Anmeldung ist beschädigt oder mit einem anderen Schlüssel gesichert. "
                                  "Bitte melde dich erneut an.");
        }
        return QStringLiteral("Deine Anmeldung ist abgelaufen. Bitte melde dich erneut an.");
    } catch (...) {
        return std::nullopt;
    }
}

FailureSigns signs(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const IdentityError &error) {
        return error.signs();
    } catch (const VellumixCloudException &error) {
        return error.signs();
    } catch (const VellumixAuthException &error) {
        return error.signs();
    } catch (const HttpCancelledException &) {
        // The other clauses return signs stored in the exception; for a cancelled request the type
        // alone says it, so the sign is made here.
        return {FailureSigns::Sign::Cancelled};
    } catch (...) {
        return {};
    }
}

bool isOwnKind(const std::exception_ptr &failure)
{
    // The empty clauses fall through to the true at the end. A new exception class of ours that
    // derives from none of these needs its own clause here, or it is reported as foreign.
    try {
        std::rethrow_exception(failure);
    } catch (const VellumixAuthException &) {
    } catch (const VellumixCloudException &) {
    } catch (const VellumixSyncException &) {
    } catch (const VellumixUpdateException &) {
    } catch (const IdentityError &) {
    } catch (const SessionLostError &) {
    } catch (const HttpTransportException &) {
    } catch (const HttpCancelledException &) {
    } catch (const LocalFileException &) {
    } catch (const UndecodableTextException &) {
    } catch (const ExternalProgramException &) {
    } catch (...) {
        // A std::filesystem or Boost system error also lands here, although technical() has a
        // message for it: having a German text and being of our own type are separate questions.
        return false;
    }
    return true;
}

QString unexpected()
{
    return QStringLiteral("Ein unerwarteter Fehler ist aufgetreten. Bitte versuche es erneut.");
}

QString reasonText(const std::exception_ptr &failure)
{
    // Disk failures are handled before technical(), whose full sentence would repeat the "konnte
    // nicht" of the text this reason is put into. Here only the reason and the path are given, or
    // "„/a/b“ ist nicht zugänglich." when the reason is unknown.
    try {
        std::rethrow_exception(failure);
    } catch (const LocalFileException &error) {
        const QString phrase = reasonPhrase(error.reason());
        const QString path = QDir::toNativeSeparators(error.path());
        return phrase.isEmpty() ? QStringLiteral("„%1“ ist nicht zugänglich.").arg(path)
                                : QStringLiteral("%1 („%2“).").arg(phrase, path);
    } catch (const std::filesystem::filesystem_error &error) {
        const QString phrase = reasonPhrase(LocalFileException::reasonFor(error.code()));
        const QString path = QDir::toNativeSeparators(pathText(error.path1()));
        return phrase.isEmpty() ? QStringLiteral("„%1“ ist nicht zugänglich.").arg(path)
                                : QStringLiteral("%1 („%2“).").arg(phrase, path);
    } catch (...) {
    }
    // Other failures arrive here through the empty catch-all. The pointer still holds the
    // exception, so each lookup can rethrow it again, and unexpected() makes sure the result is
    // never empty of words.
    if (auto text = technical(failure))
        return *text;
    if (auto text = ownMessage(failure))
        return *text;
    return unexpected();
}

} // namespace FailureMessage
