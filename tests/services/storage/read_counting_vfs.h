/*
 * Construction copies the default sqlite3_vfs, replaces its open function and registers the copy
 * as the default; destruction puts the original back. Every file opened through it is a File
 * wrapper followed in the same memory block by the real handle, and the method table forwards each
 * call to that handle. The read method alone adds to the counter on the way, and only for the
 * watched database. Create the object before opening the connections to be measured, and close
 * them before it is destroyed, because SQLite keeps pointers to the registered struct.
 */
#pragma once
// Counts the bytes SQLite reads from one file, on every connection the
// process opens while it lives: a thin layer over the default file system
// of SQLite, made the default for that time. Memory mapping is left off, so
// every read passes here.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace q7::test {

class ReadCountingVfs {
 public:
  explicit ReadCountingVfs(const QString &watchedPath) {
    instance() = this;
    // SQLite names the file by its full path, links resolved.
    const QString canonical = QFileInfo(watchedPath).canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist yet; the path is then used as
    // given and has to match SQLite's full name by itself.
    watched_ = QFile::encodeName(canonical.isEmpty() ? watchedPath : canonical);
    real_ = sqlite3_vfs_find(nullptr);
    // Everything not replaced below, such as deleting files or checking access, keeps the
    // default's own functions.
    vfs_ = *real_;
    vfs_.zName = "q7_read_counting";
    // SQLite allocates this many bytes per open file. If File takes 24 bytes and the real handle
    // 120, it reserves 144 and the real handle starts at byte 24.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &ReadCountingVfs::open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~ReadCountingVfs() {
    // The original becomes the default again first; unregistering the current default would leave
    // SQLite to pick an arbitrary replacement.
    sqlite3_vfs_register(real_, 1);
    sqlite3_vfs_unregister(&vfs_);
    instance() = nullptr;
  }
  // SQLite holds the address of vfs_, and pAppData and instance() point at this object, so a copy
  // would not be the registered one.
  ReadCountingVfs(const ReadCountingVfs &) = delete;
  ReadCountingVfs &operator=(const ReadCountingVfs &) = delete;

  qint64 bytesRead() const { return bytes_.load(); }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file *real;  // lies right behind this struct
    bool watched;
  };

  // One slot for the process, so only one counter may live at a time. It is a function-local
  // static because the table's captureless callbacks have no other way to reach the object.
  static ReadCountingVfs *&instance() {
    static ReadCountingVfs *current = nullptr;
    return current;
  }
  static sqlite3_file *real(sqlite3_file *file) { return reinterpret_cast<File *>(file)->real; }

  static int open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags) {
    auto *self = static_cast<ReadCountingVfs *>(vfs->pAppData);
    auto *wrapped = reinterpret_cast<File *>(file);
    wrapped->real = reinterpret_cast<sqlite3_file *>(wrapped + 1);
    // Temporary files may come without a name, hence the null check. The flag test leaves out
    // journals and WAL files, so their reads are not counted.
    wrapped->watched = name && (flags & SQLITE_OPEN_MAIN_DB) && self->watched_ == name;
    // The real open function gets real_ and not the copy, whose pAppData now points at this
    // object.
    const int rc = self->real_->xOpen(self->real_, name, wrapped->real, flags, outFlags);
    // SQLite calls xClose whenever pMethods is set, even after a failed open. Mirroring the real
    // handle closes exactly those files that need it.
    wrapped->base.pMethods = wrapped->real->pMethods ? &methods() : nullptr;
    return rc;
  }

  static const sqlite3_io_methods &methods() {
    static const sqlite3_io_methods table = [] {
      sqlite3_io_methods m{};
      m.iVersion = 2;  // no xFetch: no memory-mapped reads around the count
      m.xClose = [](sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); };
      m.xRead = [](sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset) {
        // Adds the amount requested, before the read runs, so a short or failed read counts in
        // full.
        if (reinterpret_cast<File *>(f)->watched && instance()) instance()->bytes_ += amount;
        return real(f)->pMethods->xRead(real(f), buffer, amount, offset);
      };
      m.xWrite = [](sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset) {
        return real(f)->pMethods->xWrite(real(f), buffer, amount, offset);
      };
      m.xTruncate = [](sqlite3_file *f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); };
      m.xSync = [](sqlite3_file *f, int flags) { return real(f)->pMethods->xSync(real(f), flags); };
      m.xFileSize = [](sqlite3_file *f, sqlite3_int64 *size) { return real(f)->pMethods->xFileSize(real(f), size); };
      m.xLock = [](sqlite3_file *f, int level) { return real(f)->pMethods->xLock(real(f), level); };
      m.xUnlock = [](sqlite3_file *f, int level) { return real(f)->pMethods->xUnlock(real(f), level); };
      m.xCheckReservedLock = [](sqlite3_file *f, int *out) {
        return real(f)->pMethods->xCheckReservedLock(real(f), out);
      };
      m.xFileControl = [](sqlite3_file *f, int op, void *arg) {
        return real(f)->pMethods->xFileControl(real(f), op, arg);
      };
      m.xSectorSize = [](sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); };
      m.xDeviceCharacteristics = [](sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); };
      m.xShmMap = [](sqlite3_file *f, int region, int size, int extend, void volatile **out) {
        return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
      };
      m.xShmLock = [](sqlite3_file *f, int offset, int n, int flags) {
        return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
      };
      m.xShmBarrier = [](sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); };
      m.xShmUnmap = [](sqlite3_file *f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); };
      return m;
    }();
    return table;
  }

  QByteArray watched_;
  sqlite3_vfs *real_ = nullptr;
  sqlite3_vfs vfs_{};
  // Atomic because connections on different threads may read at the same moment.
  std::atomic<qint64> bytes_{0};
};

}  // namespace q7::test
