#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The identity provider's project configuration: a JSON object with "apiKey", "projectId" and optionally
// "authDomain" and "appId".
struct FirebaseOptions {
    QString apiKey;
    QString projectId;
    QString authDomain;
    QString appId;

    static std::optional<FirebaseOptions> fromJson(const QByteArray &json);
    // VELLUMIX_FIREBASE_OPTIONS (a path, or the JSON itself), else "firebase_options.json" beside the program
    // or in its "data" folder, else in `extraFolder` when given.
    static std::optional<FirebaseOptions> locate(const QString &extraFolder = {});
};
