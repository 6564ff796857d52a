#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

// The file-system side of placing a downloaded file inside a sync folder, following no link (and, on
// Windows, no junction or other reparse point) below the folder. Plain C++ and the system's API, so the
// Windows side builds with the cross toolchain too. Every function blocks; call them off the UI thread.
class DownloadTarget final {
public:
    DownloadTarget() = delete;

    // Why a cloud file's name cannot be a file on this system.
    // NotAllowed: a character or a name that the system forbids (on Windows also reserved device names and
    // names ending in a point or a space).
    enum class NameProblem { None, NotAllowed, NameTooLong, PathTooLong };

    enum class Kind { Absent, File, Folder, Link, Other };

    struct Inspection {
        // A folder on the way is a link, a junction, or not a folder at all (a file holds its name).
        bool blockedOnTheWay = false;
        bool linkOnTheWay = false;
        Kind target = Kind::Absent;
        std::int64_t sizeBytes = 0;
    };

    enum class Commit { Done, TargetAppeared, TargetIsLink };

    // Checks the names below `root` (each part one name) against the system's rules.
    static NameProblem nameProblem(const std::filesystem::path &root, const std::vector<std::filesystem::path> &parts);

    // Looks at every folder on the way from `root` to the last part and at the last part itself, without
    // following links. `root` itself may be a link: the user chose it. Throws std::filesystem::filesystem_error
    // when a status cannot be read for another reason than absence.
    static Inspection inspect(const std::filesystem::path &root, const std::vector<std::filesystem::path> &parts);

    // Creates the missing folders on the way to the last part. Answers false, having written nothing
    // through it, when a folder on the way turns out to be a link or no folder (it may have been swapped
    // in since `inspect`). Throws std::filesystem::filesystem_error on other failures.
    static bool createFolders(const std::filesystem::path &root, const std::vector<std::filesystem::path> &parts);

    // Moves the finished `temporary` file to `target` (same folder). With `replace`, an existing file is
    // replaced, but never a link. Without it, whatever appeared at `target` in the meantime is kept and
    // the answer says so, also on file systems that can neither rename without replacing nor make hard
    // links; `temporary` is removed in every case but Done. Throws on other failures.
    static Commit commit(const std::filesystem::path &temporary, const std::filesystem::path &target, bool replace);

    // Whether the drive holding `folder` finds names whatever their case (FAT, NTFS, SMB shares, a casefolded
    // ext4 folder), so that two names differing in case alone are one file there. Never throws; a folder
    // it cannot tell about counts as telling case apart.
    static bool foldsCase(const std::filesystem::path &folder);

    // Whether the drive takes `name` in `folder`, before any byte is fetched for it. A name with a character
    // or an end that some drives refuse (FAT, exFAT, SMB) is tried by making an empty file of that name, only
    // where the name is free, and removing it again; other names are taken as they are. Throws
    // std::filesystem::filesystem_error for a failure that says nothing about the name.
    static bool takesName(const std::filesystem::path &folder, const std::filesystem::path &name);

    // Whether a failure of the system says that the drive does not take a name (a character, or a length,
    // that its file system forbids), which no later run changes until the name does.
    static bool isNameRefusal(std::error_code error);
    // Whether a failure of the system says that another program holds the file right now.
    static bool isBusy(std::error_code error);
};
