// A FUSE file system for the tests of the draft writer: it passes a
// folder through, as a network mount would, with what such mounts lack or
// do: renameat2 with flags is refused (EINVAL, as sshfs does), and files
// whose names begin with a given word behave as slow or frozen media.
//
//   plain_fuse <backing folder> <mount point> [options of FUSE]
//
// - "trickle-*": read without the page cache, each read giving at most
//   400 bytes after 100 ms (4,000 bytes a second, in short reads).
// - "cached-*": read through the page cache, each request answered whole
//   at 5,000 bytes a second.
// - "frozen-*": read without the page cache; their times are always the
//   same, however the file changes.
// - "hung-*": an open never answers until the file system is unmounted.
//
// Paths only, as a path-based network file system has: no inode numbers
// of the backing folder show through.

#define FUSE_USE_VERSION 35
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static char backing[PATH_MAX];

static void real(char *into, const char *path) { snprintf(into, PATH_MAX, "%s%s", backing, path); }

static int begins(const char *path, const char *word) {
  const char *name = strrchr(path, '/');
  name = name ? name + 1 : path;
  return strncmp(name, word, strlen(word)) == 0;
}

static void pause_ms(long ms) {
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

static int fs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  char p[PATH_MAX];
  int done;
  if (fi)
    done = fstat((int)fi->fh, st);
  else {
    real(p, path);
    done = lstat(p, st);
  }
  if (done != 0) return -errno;
  if (begins(path, "frozen-")) {
    st->st_mtim.tv_sec = st->st_ctim.tv_sec = st->st_atim.tv_sec = 1000000000;
    st->st_mtim.tv_nsec = st->st_ctim.tv_nsec = st->st_atim.tv_nsec = 0;
  }
  return 0;
}

static int fs_readlink(const char *path, char *buffer, size_t size) {
  char p[PATH_MAX];
  real(p, path);
  const ssize_t n = readlink(p, buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

static int fs_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info *fi,
                      enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  char p[PATH_MAX];
  real(p, path);
  DIR *dir = opendir(p);
  if (!dir) return -errno;
  struct dirent *entry;
  while ((entry = readdir(dir)) != NULL) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_mode = (mode_t)entry->d_type << 12;
    if (fill(buffer, entry->d_name, &st, 0, 0)) break;
  }
  closedir(dir);
  return 0;
}

static int fs_mkdir(const char *path, mode_t mode) {
  char p[PATH_MAX];
  real(p, path);
  return mkdir(p, mode) == 0 ? 0 : -errno;
}

static int fs_unlink(const char *path) {
  char p[PATH_MAX];
  real(p, path);
  return unlink(p) == 0 ? 0 : -errno;
}

static int fs_rmdir(const char *path) {
  char p[PATH_MAX];
  real(p, path);
  return rmdir(p) == 0 ? 0 : -errno;
}

static int fs_symlink(const char *target, const char *path) {
  char p[PATH_MAX];
  real(p, path);
  return symlink(target, p) == 0 ? 0 : -errno;
}

// No flags, as sshfs: neither an exchange nor a rename that refuses to
// replace.
static int fs_rename(const char *from, const char *to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  char a[PATH_MAX], b[PATH_MAX];
  real(a, from);
  real(b, to);
  return rename(a, b) == 0 ? 0 : -errno;
}

static int fs_link(const char *from, const char *to) {
  char a[PATH_MAX], b[PATH_MAX];
  real(a, from);
  real(b, to);
  return link(a, b) == 0 ? 0 : -errno;
}

static int fs_chmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
  if (fi) return fchmod((int)fi->fh, mode) == 0 ? 0 : -errno;
  char p[PATH_MAX];
  real(p, path);
  return chmod(p, mode) == 0 ? 0 : -errno;
}

static int fs_chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi) {
  if (fi) return fchown((int)fi->fh, uid, gid) == 0 ? 0 : -errno;
  char p[PATH_MAX];
  real(p, path);
  return lchown(p, uid, gid) == 0 ? 0 : -errno;
}

static int fs_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
  if (fi) return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
  char p[PATH_MAX];
  real(p, path);
  return truncate(p, size) == 0 ? 0 : -errno;
}

static int fs_utimens(const char *path, const struct timespec times[2], struct fuse_file_info *fi) {
  if (fi) return futimens((int)fi->fh, times) == 0 ? 0 : -errno;
  char p[PATH_MAX];
  real(p, path);
  return utimensat(AT_FDCWD, p, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static void choose_cache(const char *path, struct fuse_file_info *fi) {
  fi->direct_io = begins(path, "trickle-") || begins(path, "frozen-");
  fi->keep_cache = 0;
}

static int fs_open(const char *path, struct fuse_file_info *fi) {
  // Until the file system ends: pause is where its workers are cancelled.
  if (begins(path, "hung-"))
    for (;;) pause();
  char p[PATH_MAX];
  real(p, path);
  const int fd = open(p, fi->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  choose_cache(path, fi);
  return 0;
}

static int fs_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
  char p[PATH_MAX];
  real(p, path);
  const int fd = open(p, fi->flags, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  choose_cache(path, fi);
  return 0;
}

static int fs_read(const char *path, char *buffer, size_t size, off_t offset, struct fuse_file_info *fi) {
  if (begins(path, "trickle-")) {
    pause_ms(100);
    if (size > 400) size = 400;
  } else if (begins(path, "cached-")) {
    pause_ms((long)(size * 1000 / 5000));
  }
  const ssize_t n = pread((int)fi->fh, buffer, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int fs_write(const char *path, const char *buffer, size_t size, off_t offset, struct fuse_file_info *fi) {
  (void)path;
  const ssize_t n = pwrite((int)fi->fh, buffer, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int fs_statfs(const char *path, struct statvfs *st) {
  char p[PATH_MAX];
  real(p, path);
  return statvfs(p, st) == 0 ? 0 : -errno;
}

static int fs_release(const char *path, struct fuse_file_info *fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int fs_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
  (void)path;
  return (datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh)) == 0 ? 0 : -errno;
}

static void *fs_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  (void)conn;
  // Every look goes to the backing folder: what another program changes
  // there shows at once.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  return NULL;
}

static const struct fuse_operations operations = {
    .init = fs_init,
    .getattr = fs_getattr,
    .readlink = fs_readlink,
    .readdir = fs_readdir,
    .mkdir = fs_mkdir,
    .unlink = fs_unlink,
    .rmdir = fs_rmdir,
    .symlink = fs_symlink,
    .rename = fs_rename,
    .link = fs_link,
    .chmod = fs_chmod,
    .chown = fs_chown,
    .truncate = fs_truncate,
    .utimens = fs_utimens,
    .open = fs_open,
    .create = fs_create,
    .read = fs_read,
    .write = fs_write,
    .statfs = fs_statfs,
    .release = fs_release,
    .fsync = fs_fsync,
};

int main(int argc, char **argv) {
  if (argc < 3 || !realpath(argv[1], backing)) {
    fprintf(stderr, "usage: plain_fuse <backing folder> <mount point> [options of FUSE]\n");
    return 2;
  }
  // FUSE is given the mount point and what follows, in the foreground.
  char *args[64];
  int count = 0;
  args[count++] = argv[0];
  args[count++] = (char *)"-f";
  for (int i = 2; i < argc && count < 63; ++i) args[count++] = argv[i];
  args[count] = NULL;
  return fuse_main(count, args, &operations, NULL);
}
