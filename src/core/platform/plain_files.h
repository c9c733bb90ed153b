#pragma once
// The questions the file tools put to the disk, asked so that what a path
// turns out to be cannot trap them: a file is opened without blocking and
// judged by what was opened (a FIFO swapped in after a type check must not
// hang a worker), and a folder is listed by its raw names, so a name that is
// not UTF-8 is seen and counted instead of silently left out. POSIX only.
// Everything here touches the disk and belongs on a worker thread.
//
// "A file" is a regular file: FIFOs, sockets and devices are refused
// ("既不是文件也不是目录"). Files are opened without blocking and judged by what was
// opened (`openRegularFile`, `core/platform/plain_files.h`), so a FIFO swapped
// in after a type check cannot hold a worker; the backup copy opens the same
// way. Listings read raw names (`FolderListing`): a name that is not UTF-8
// cannot be sent back by the model, so `list_dir`, `grep`, `glob` and the
// missing-path hint count such entries in a note instead of dropping them.
// `list_dir` names FIFOs, sockets and devices "[管道]", "[套接字]", "[设备]"
// (`FolderEntry::Special`), and shows a name holding a line break or another
// control character as a JSON string with a note, so it stays on its row.
// `walkFiles` goes depth first with an explicit stack, takes each entry's type
// from the listing (no stat per file), never follows links, skips the 19 build
// and tool folder names and /dev, /proc, /sys, and hands at most 20,000 files
// to its visitor.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace q7 {

// What stat says of a path, enough to notice a change.
struct FileState {
  bool exists = false;
  bool regular = false;
  bool link = false;  // only where links are not followed

  qint64 size = 0;
  qint64 modifiedNs = 0;
  quint64 device = 0;
  quint64 inode = 0;
  quint64 links = 0;  // names of the inode: more than one is a hard link

  bool operator==(const FileState &) const = default;
};

// Links followed.
FileState fileStateOf(const QString &path);
// The entry itself: a link at path is a link, not what it points at.
FileState entryStateOf(const QString &path);

struct OpenedFile {
  enum class Problem { none, missing, denied, folder, notRegular, failed };
  Problem problem = Problem::none;
  QString reason;               // the system's message when the open failed
  std::unique_ptr<QFile> file;  // open for reading when problem is none
  FileState state;              // of the opened file
};

// Opens path (links followed) for reading only when it is a regular file.
OpenedFile openRegularFile(const QString &path);

// The descriptor of a file opened for reading, closed with its last
// holder: what a write opened and judged, handed to the copy that backs it
// up on another thread, so that no name is looked up again in between.
using ReadDescriptor = std::shared_ptr<const int>;
// A descriptor of its own for what `file` has open; nothing when the
// system gives none.
ReadDescriptor shareDescriptor(const QFile &file);

// What `file` has written put on the disk (fsync): nothing when it is
// there, else the errno.
std::optional<int> syncToDisk(const QFile &file);

// A whole regular file read at once into a buffer the caller keeps between
// files: open, stat, one read in the usual case and close, so a walk over
// thousands of small files spends its time on their bytes and not on calls.
struct WholeFile {
  enum class Outcome { read, notRead, tooBig, refused };
  Outcome outcome = Outcome::notRead;
  FileState state;  // of the opened file when outcome is not notRead
  // notRead: the errno of the open or read that failed; 0 for a file that
  // is no regular file.
  int error = 0;
};
// A look at a file's first bytes before the rest is read: a search skips a
// binary file after its first few kilobytes instead of reading it whole.
struct WholeFileProbe {
  qsizetype bytes = 0;
  bool (*refuse)(QByteArrayView start) = nullptr;
};
// path in the system's encoding. A file larger than limit by stat is not
// read. into holds exactly the file's bytes after a read. With a probe, its
// first probe.bytes (all of a smaller file) are read first; a file the probe
// refuses is read no further (refused, into holding those bytes).
WholeFile readWholeRegularFile(const char *path, qint64 limit, QByteArray &into, WholeFileProbe probe = {});

struct FolderEntry {
  enum class Kind { file, folder, link, other };
  // What an `other` is, where the system says.
  enum class Special { none, fifo, socket, device };
  QString name;      // decoded; meaningless when !readable
  bool readable;     // the name reads back to the same bytes (is UTF-8)
  Kind kind;         // the entry itself: a link is a link
  Special special = Special::none;
};

// One folder's entries, in the order the system delivers them, without "."
// and "..". Never follows a link.
class FolderListing {
 public:
  explicit FolderListing(const QString &folder);
  ~FolderListing();
  FolderListing(const FolderListing &) = delete;
  FolderListing &operator=(const FolderListing &) = delete;

  // The errno when the folder could not be opened.
  std::optional<int> error() const { return error_; }
  // The next entry, or false at the end.
  bool next(FolderEntry &entry);

 private:
  void *dir_ = nullptr;
  std::optional<int> error_;
};

}  // namespace q7
