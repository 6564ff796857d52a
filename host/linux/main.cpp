// The Linux host: creates the engine, loads the application library from data/, registers the native
// plugins and runs the event loop until the window closes. The window is kept transparent until the
// engine has drawn its first frame.

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibrary>
#include <QLibraryInfo>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTranslator>

#include <cstdio>

namespace {

using RegisterPlugin = void (*)(const char *, void *);
using AppMain = void (*)(QQmlApplicationEngine *);
using CreatePicker = void *(*)();

QString besideProgram(const QString &relative)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(relative);
}

void registerNativePlugins(RegisterPlugin registerPlugin)
{
    QLibrary pickerLibrary(besideProgram(QStringLiteral(VELLUMIX_DIRECTORY_PICKER_LIBRARY)));
    auto createPicker = reinterpret_cast<CreatePicker>(pickerLibrary.resolve("vellumixCreateDirectoryPicker"));
    if (!createPicker) {
        std::fprintf(stderr, "Native plugin directory_picker not loaded: %s\n", qPrintable(pickerLibrary.errorString()));
        return;
    }
    registerPlugin("directory_picker", createPicker());
}

// Everything the program says is German, so what Qt itself draws (the folder dialog above all) is German
// too, whatever language the system is set to. Without Qt's catalogues installed it stays in English.
void loadQtGerman(QTranslator &translator)
{
    if (translator.load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);
}

void showAfterFirstFrame(QObject *root)
{
    auto *window = qobject_cast<QQuickWindow *>(root);
    if (!window)
        return;
    window->setOpacity(0.0);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, connection] {
        QObject::disconnect(*connection);
        window->setOpacity(1.0);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumix"));
    QApplication::setOrganizationName(QStringLiteral("app.vellumix"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vellumix/app_icon.ico")));
    QTranslator qtGerman;
    loadQtGerman(qtGerman);

    QLibrary appLibrary(besideProgram(QStringLiteral("data/" VELLUMIX_APP_LIBRARY)));
    auto registerPlugin = reinterpret_cast<RegisterPlugin>(appLibrary.resolve("vellumixRegisterNativePlugin"));
    auto appMain = reinterpret_cast<AppMain>(appLibrary.resolve("vellumixMain"));
    if (!registerPlugin || !appMain) {
        std::fprintf(stderr, "Failed to create view controller: %s\n", qPrintable(appLibrary.errorString()));
        return 1;
    }

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &application,
                     [](QObject *root, const QUrl &) {
                         if (root)
                             showAfterFirstFrame(root);
                     });
    registerNativePlugins(registerPlugin);
    appMain(&engine);
    return application.exec();
}
