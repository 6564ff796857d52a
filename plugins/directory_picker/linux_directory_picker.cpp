#include "linux_directory_picker.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QLocale>

#include <memory>

QCoro::Task<std::optional<QString>> LinuxDirectoryPicker::pickFolder(QString acceptLabel)
{
    auto dialog = std::make_unique<QFileDialog>();
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    dialog->setWindowTitle(QStringLiteral("Ordner auswählen"));
    dialog->setLocale(QLocale(QLocale::German, QLocale::Germany));
    // Where people keep their documents, not wherever the program happened to be started.
    dialog->setDirectory(QDir::homePath());
    dialog->setModal(true);
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    const QStringList chosen = dialog->selectedFiles();
    if (result != QDialog::Accepted || chosen.isEmpty() || chosen.first().trimmed().isEmpty())
        co_return std::nullopt;
    // Accepted with nothing selected, a dialog answers with the folder it shows: at first the home folder,
    // which must never become a sync folder by a slip of the mouse. Only a folder selected (or typed) in
    // the one shown counts.
    if (QDir(chosen.first()).canonicalPath() == QDir(dialog->directory()).canonicalPath())
        co_return std::nullopt;
    co_return chosen.first();
}

extern "C" Q_DECL_EXPORT void *vellumixCreateDirectoryPicker()
{
    static LinuxDirectoryPicker picker;
    return static_cast<FolderPicker *>(&picker);
}
