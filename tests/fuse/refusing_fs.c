// A file system for tests that passes everything through to a backing folder and, by option, behaves as
// drives the client meets on users' machines do:
//   --refuse-names   names a FAT, exFAT or SMB drive refuses (any of <>:"|?*\, a control character, a
//                    trailing space or dot) cannot be created: EINVAL;
//   --no-replace-ops no RENAME_NOREPLACE (a rename with flags: EINVAL) and no hard links (EPERM), as FUSE
//                    FAT drivers and many network shares;
//   --fold-case      names are found whatever their case and keep the case they were created with.
// Usage: refusing_fs --backing=DIR [options] MOUNTPOINT [-f] [-o ...]

#define _GNU_SOURCE
// Must stand before fuse.h: it selects the libfuse 3 interface, in which getattr, chmod and
// truncate take a file info, and rename and readdir take flags.
#define FUSE_USE_VERSION 35

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

// Filled by fuse_opt_parse through the offsets in option_spec. The switches must stay plain ints,
// since libfuse writes an int at each of those offsets.
struct options {
    const char *backing;
    int refuse_names;
    int no_replace_ops;
    int fold_case;
};

// Written in main before fuse_main starts and only read afterwards, so handlers running on several
// threads need no lock. Being static it starts zeroed: no backing folder, every switch off.
static struct options opts;

// For an option without a format, libfuse stores the last value, 1, in the field at that offset.
#define OPTION(t, p) {t, offsetof(struct options, p), 1}
static const struct fuse_opt option_spec[] = {
    {"--backing=%s", offsetof(struct options, backing), 0},
    OPTION("--refuse-names", refuse_names),
    OPTION("--no-replace-ops", no_replace_ops),
    OPTION("--fold-case", fold_case),
    FUSE_OPT_END,
};

// The name in `folder` that `name` stands for: itself when it exists, else, folding case, the first entry
// that differs from it in case alone.
static void find_name(const char *folder, const char *name, char *found, size_t size)
{
    // The name as given is the answer for each early return below, so a name that does not exist
    // yet is created in the case the caller wrote.
    snprintf(found, size, "%s", name);
    if (!opts.fold_case)
        return;
    char exact[PATH_MAX];
    struct stat info;
    snprintf(exact, sizeof exact, "%s/%s", folder, name);
    // An exact match wins over folding: with both `a.txt` and `A.txt` in the backing folder, each
    // is still reached by its own name.
    if (lstat(exact, &info) == 0)
        return;
    DIR *dir = opendir(folder);
    if (!dir)
        return;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        if (strcasecmp(entry->d_name, name) == 0) {
            // Copied before closedir, because the entry belongs to the directory stream.
            snprintf(found, size, "%s", entry->d_name);
            break;
        }
    }
    closedir(dir);
}

// The backing path of `path`, each name found as find_name finds it.
static void backing_path(const char *path, char *out, size_t size)
{
    // The path grows one name at a time, since each name must be looked up in the folder already
    // resolved. With backing `/b`, folding on and `docs` on disk, `/Docs/new.txt` becomes `/b`,
    // then `/b/docs`, then `/b/docs/new.txt`. The root `/` has no names and yields the backing
    // folder itself.
    snprintf(out, size, "%s", opts.backing);
    char copy[PATH_MAX];
    snprintf(copy, sizeof copy, "%s", path);
    char *save = NULL;
    // strtok_r keeps its position in `save`, so handlers on other threads can split their own
    // paths at the same time.
    for (char *name = strtok_r(copy, "/", &save); name; name = strtok_r(NULL, "/", &save)) {
        char found[NAME_MAX + 1];
        find_name(out, name, found, sizeof found);
        size_t used = strlen(out);
        snprintf(out + used, size - used, "/%s", found);
    }
}

// Whether the last name of `path` is one the drive refuses.
static int refused(const char *path)
{
    // Only handlers that bring a new name into being ask this. Opening, reading or removing a name
    // already in the backing folder is not held up by it.
    if (!opts.refuse_names)
        return 0;
    const char *name = strrchr(path, '/');
    name = name ? name + 1 : path;
    size_t length = strlen(name);
    if (length == 0)
        return 0;
    // Read as unsigned: the bytes of a UTF-8 letter such as `ä` lie above 127 and, as signed
    // chars, would be negative and pass for control characters.
    for (const unsigned char *c = (const unsigned char *)name; *c; ++c)
        if (*c < 32 || strchr("<>:\"|?*\\", *c))
            return 1;
    return name[length - 1] == ' ' || name[length - 1] == '.';
}

static int fs_getattr(const char *path, struct stat *info, struct fuse_file_info *fi)
{
    // An open file is asked through its descriptor, which needs no name lookup. Without one `fi`
    // is null and the path is resolved. The other handlers that take an optional `fi` do the same.
    if (fi)
        return fstat((int)fi->fh, info) == 0 ? 0 : -errno;
    char real[PATH_MAX];
    backing_path(path, real, sizeof real);
    // lstat, so a symbolic link is described as a link and not as its target.
    return lstat(real, info) == 0 ? 0 : -errno;
}

static int fs_readlink(const char *path, char *buffer, size_t size)
{
    char real[PATH_MAX];
    backing_path(path, real, sizeof real);
    // readlink writes no terminator, while FUSE expects a terminated string; one byte is kept back
    // for it.
    ssize_t length = readlink(real, buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

static int fs_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info *fi,
                      enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    char real[PATH_MAX];
    backing_path(path, real, sizeof real);
    DIR *dir = opendir(real);
    if (!dir)
        return -errno;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        struct stat info;
        memset(&info, 0, sizeof info);
        info.st_ino = entry->d_ino;
        // The file type sits in the upper bits of the mode: DT_DIR is 4, and 4 << 12 is 0x4000,
        // which is S_IFDIR.
        info.st_mode = (mode_t)(entry->d_type << 12);
        // Offset 0 tells libfuse to collect the whole listing in this one call, which is why the
        // `offset` argument can be ignored. A nonzero answer means the buffer takes no more.
        if (fill(buffer, entry->d_name, &info, 0, 0))
            break;
    }
    closedir(dir);
    return 0;
}

static int fs_mkdir(const char *path, mode_t mode)
{
    if (refused(path))
        return -EINVAL;
    char real[PATH_MAX];
    backing_path(path, real, sizeof real);
    // When folding, a folder that exists in another case is found by backing_path, so mkdir fails
    // with EEXIST as it would on such a drive.
    return mkdir(real, mode) == 0 ? 0 : -errno;
}

static int fs_unlink(const char *path)
{
    char real[PATH_MAX];
    backing_path(path, real, sizeof real);
    return unlink(real) == 0 ? 0 : -errno;
}

static int fs_rmdir(const char *path)
{
    char real[PATH_MAX];
    backing_path(path, real, sizeof real);
    return rmdir(real) == 0 ? 0 : -errno;
}

static int fs_symlink(const char *from, const char *to)
{
    // `from` is the text stored in the link and is passed on untouched; only `to` is a name
    // created here, so only it is checked and mapped.
    if (refused(to))
        return -EINVAL;
    char real[PATH_MAX];
    backing_path(to, real, sizeof real);
    return symlink(from, real) == 0 ? 0 : -errno;
}

static int fs_rename(const char *from, const char *to, unsigned int flags)
{
    // A plain rename has flags 0 and still works with this option; callers see only
    // RENAME_NOREPLACE and its like fail.
    if (flags && opts.no_replace_ops)
        return -EINVAL;
    if (refused(to))
        return -EINVAL;
    char real_from[PATH_MAX], real_to[PATH_MAX];
    backing_path(from, real_from, sizeof real_from);
    backing_path(to, real_to, sizeof real_to);
    // When folding, `real_to` is the existing entry even if its case differs, so RENAME_NOREPLACE
    // answers EEXIST for it.
    return renameat2(AT_FDCWD, real_from, AT_FDCWD, real_to, flags) == 0 ? 0 : -errno;
}

static int fs_link(const char *from, const char *to)
{
    // Checked before the name, so with both options on a bad name still gets EPERM.
    if (opts.no_replace_ops)
        return -EPERM;
    if (refused(to))
        return -EINVAL;
    char real_from[PATH_MAX], real_to[PATH_MAX];
    backing_path(from, real_from, sizeof real_from);
    backing_path(to, real_to, sizeof real_to);
    return link(real_from, real_to) == 0 ? 0 : -errno;
}

static int fs_chmod(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    if (fi)
        return fchmod((int)fi->fh, mode) == 0 ? 0 : -errno;
    char real[PATH_MAX];
    backing_path(path, real, sizeof real);
    return chmod(real, mode) == 0 ? 0 : -errno;
}

static int fs_chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi)
{
    if (fi)
        return fchown((int)fi->fh, uid, gid) == 0 ? 0 : -errno;
    char real[PATH_MAX];
    backing_path(path, real, sizeof real);
    // lchown changes a symbolic link itself, not the file it points to.
    return lchown(real, uid, gid) == 0 ? 0 : -errno;
}

static int fs_truncate(const char *path, off_t size, struct fuse_file_info *fi)
{
    if (fi)
        return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
    char real[PATH_MAX];
    backing_path(path, real, sizeof real);
    return truncate(real, size) == 0 ? 0 : -errno;
}

static int fs_utimens(const char *path, const struct timespec times[2], struct fuse_file_info *fi)
{
    if (fi)
        return futimens((int)fi->fh, times) == 0 ? 0 : -errno;
    char real[PATH_MAX];
    backing_path(path, real, sizeof real);
    // Special values in `times`, such as UTIME_OMIT, pass through as they are; a link's own times
    // are set, not its target's.
    return utimensat(AT_FDCWD, real, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int fs_create(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    if (refused(path))
        return -EINVAL;
    char real[PATH_MAX];
    backing_path(path, real, sizeof real);
    // When folding, a name present in another case opens that existing file, which keeps its first
    // spelling; with O_EXCL the call fails with EEXIST.
    int fd = open(real, fi->flags, mode);
    if (fd < 0)
        return -errno;
    // The handle carries the descriptor to the read, write, fsync and attribute handlers until
    // fs_release closes it.
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_open(const char *path, struct fuse_file_info *fi)
{
    char real[PATH_MAX];
    backing_path(path, real, sizeof real);
    int fd = open(real, fi->flags);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_read(const char *path, char *buffer, size_t size, off_t offset, struct fuse_file_info *fi)
{
    (void)path;
    // pread takes its own offset and leaves the descriptor's position alone, so parallel requests
    // on one open file do not disturb each other. The result is a byte count, 0 at the end of the
    // file, or a negative errno.
    ssize_t done = pread((int)fi->fh, buffer, size, offset);
    return done < 0 ? -errno : (int)done;
}

static int fs_write(const char *path, const char *buffer, size_t size, off_t offset, struct fuse_file_info *fi)
{
    (void)path;
    ssize_t done = pwrite((int)fi->fh, buffer, size, offset);
    return done < 0 ? -errno : (int)done;
}

static int fs_statfs(const char *path, struct statvfs *info)
{
    (void)path;
    // The figures are those of the drive holding the backing folder, whatever path was asked
    // about.
    return statvfs(opts.backing, info) == 0 ? 0 : -errno;
}

static int fs_release(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    // Called once for each successful open or create, after the last use of the handle, so the
    // descriptor is closed exactly once.
    close((int)fi->fh);
    return 0;
}

static int fs_fsync(const char *path, int datasync, struct fuse_file_info *fi)
{
    (void)path;
    int result = datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh);
    return result == 0 ? 0 : -errno;
}

static void *fs_init(struct fuse_conn_info *conn, struct fuse_config *cfg)
{
    (void)conn;
    // The backing inodes, so that two names of one file are seen to be one; nothing cached, so that a name
    // created under another case is found at once.
    cfg->use_ino = 1;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    // No private data: the handlers take their settings from the static `opts`.
    return NULL;
}

// Operations left out, such as mknod and setxattr, are answered by libfuse with ENOSYS. There is
// no opendir either, so fs_readdir opens and closes the folder itself.
static const struct fuse_operations operations = {
    .getattr = fs_getattr,
    .readlink = fs_readlink,
    .mkdir = fs_mkdir,
    .unlink = fs_unlink,
    .rmdir = fs_rmdir,
    .symlink = fs_symlink,
    .rename = fs_rename,
    .link = fs_link,
    .chmod = fs_chmod,
    .chown = fs_chown,
    .truncate = fs_truncate,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .statfs = fs_statfs,
    .release = fs_release,
    .fsync = fs_fsync,
    .readdir = fs_readdir,
    .init = fs_init,
    .create = fs_create,
    .utimens = fs_utimens,
};

int main(int argc, char *argv[])
{
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    // Takes this program's own options out of `args`; the mount point and FUSE's options stay in
    // it for fuse_main.
    if (fuse_opt_parse(&args, &opts, option_spec, NULL) != 0)
        return 1;
    if (!opts.backing) {
        fprintf(stderr, "refusing_fs: --backing=DIR is required\n");
        return 1;
    }
    // Made absolute before fuse_main, which without `-f` goes to the background and changes to
    // `/`; a relative folder would then be looked up from there.
    char *backing = realpath(opts.backing, NULL);
    if (!backing) {
        perror("refusing_fs: backing folder");
        return 1;
    }
    opts.backing = backing;
    // Serves until the file system is unmounted. `backing` must outlive this call, as handlers
    // read it through `opts`, so it is freed only afterwards.
    int result = fuse_main(args.argc, args.argv, &operations, NULL);
    fuse_opt_free_args(&args);
    free(backing);
    return result;
}
