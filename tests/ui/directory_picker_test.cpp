// The Linux folder picker as the host loads it: the plugin library, its dialog, a user's clicks.

#include "platform/folder_picker.h"
#include "support/async.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLibrary>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class DirectoryPickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dialog Qt draws itself: the same answers as the desktop's own dialogs, and no portal here.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        m_library.setFileName(QStringLiteral(VELLUMIX_BINARY_DIR "/bin/libdirectory_picker.so"));
        using Create = void *(*)();
        const auto create = reinterpret_cast<Create>(m_library.resolve("vellumixCreateDirectoryPicker"));
        ASSERT_TRUE(create) << m_library.errorString().toStdString();
        m_picker = static_cast<FolderPicker *>(create());
        ASSERT_TRUE(QDir().mkpath(m_home.filePath(QStringLiteral("Dokumente/Projekt"))));
        qputenv("HOME", m_home.path().toUtf8());
    }

    // Opens the picker, lets `user` act on its dialog, and gives what the picker answered.
    std::optional<QString> pick(const std::function<void(QFileDialog &)> &user)
    {
        auto answer = m_picker->pickFolder(QStringLiteral("Ordner verwenden"));
        QFileDialog *dialog = nullptr;
        EXPECT_TRUE(processEventsUntil([&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *found = qobject_cast<QFileDialog *>(widget); found && found->isVisible())
                    dialog = found;
            return dialog != nullptr;
        }));
        if (!dialog)
            return QStringLiteral("<no dialog>");
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Ordner verwenden"));
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(m_home.path()).canonicalPath());
        user(*dialog);
        return await(std::move(answer));
    }

    QLibrary m_library;
    FolderPicker *m_picker = nullptr;
    QTemporaryDir m_home;
};

TEST_F(DirectoryPickerTest, OnlyAFolderTheUserSelectedIsChosen)
{
    // "Ordner verwenden" with nothing selected would answer the folder the dialog shows: the home folder.
    EXPECT_EQ(pick([](QFileDialog &dialog) { static_cast<QDialog &>(dialog).accept(); }), std::nullopt);
    EXPECT_EQ(pick([](QFileDialog &dialog) { dialog.reject(); }), std::nullopt);
    // Entering a folder is not choosing it.
    EXPECT_EQ(pick([this](QFileDialog &dialog) {
                  dialog.setDirectory(m_home.filePath(QStringLiteral("Dokumente")));
                  static_cast<QDialog &>(dialog).accept();
              }),
              std::nullopt);

    const QString chosen = m_home.filePath(QStringLiteral("Dokumente/Projekt"));
    const std::optional<QString> answer = pick([&](QFileDialog &dialog) {
        dialog.setDirectory(m_home.filePath(QStringLiteral("Dokumente")));
        dialog.selectFile(QStringLiteral("Projekt"));
        processEventsUntil([] { return false; }, 200);
        static_cast<QDialog &>(dialog).accept();
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(QDir(*answer).canonicalPath(), QDir(chosen).canonicalPath());
}

} // namespace
