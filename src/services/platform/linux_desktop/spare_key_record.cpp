/*
 * Serialises typing on one display between processes with a file lock, and keeps a small record
 * beside it. The constructor sets the record's path only once it holds the lock, so reading,
 * writing and clearing do nothing without the turn. The lock lasts until the object is destroyed.
 */
#include "services/platform/linux_desktop/spare_key_record.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/util/errors.h"
#include "services/platform/private_folder.h"

namespace q7::x11 {

using namespace Qt::StringLiterals;

// Percent-encoding keeps the name inside the folder: ":0" gives "keyboard-:0", while a "/" becomes
// "%2F".
QString SpareKeyRecord::fileName(const QByteArray &display) {
  return u"keyboard-"_s + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLocal8Bit(display), ":"));
}

SpareKeyRecord::SpareKeyRecord(const QString &stateFolder, const QByteArray &display,
                               const std::function<bool()> &keepWaiting) {
  if (stateFolder.isEmpty()) return;
  if (const std::optional<QString> unfit =
          ensurePrivateFolder(stateFolder, PrivateFolderWording{u"状态文件夹"_s, u"不在里面记键盘映射。"_s})) {
    qWarning("[desktop] %s", qUtf8Printable(*unfit));
    return;
  }
  const QString path = QDir(stateFolder).filePath(fileName(display));
  // The lock has its own file because each write renames a new file over the record, and a lock on
  // that would stay with the replaced one.
  const int fd = ::open(QFile::encodeName(path + u".lock"_s).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    qWarning("[desktop] cannot keep the keyboard record in %s: %s", qUtf8Printable(stateFolder),
             qUtf8Printable(errnoText(errno)));
    return;
  }
  // Polled rather than waited for: a blocking lock cannot be given up.
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    if (error == EINTR) continue;
    // keepWaiting() is asked only after a failed try, so a free turn is taken even when no waiting
    // is allowed.
    if (error != EWOULDBLOCK || !keepWaiting()) {
      ::close(fd);
      // Only a turn held elsewhere counts as refused; after another error the caller goes on
      // without a record.
      refused_ = error == EWOULDBLOCK;
      if (!refused_) qWarning("[desktop] cannot take the typing turn: %s", qUtf8Printable(errnoText(error)));
      return;
    }
    QThread::msleep(10);
  }
  turn_ = fd;
  path_ = path;
}

SpareKeyRecord::~SpareKeyRecord() {
  // Closing the only descriptor lets the turn go.
  if (turn_ >= 0) ::close(turn_);
}

x11input::KeyRecord SpareKeyRecord::read() const {
  if (path_.isEmpty()) return {};
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // A record that does not decode reads as empty, just like a missing one.
  return x11input::decodeKeyRecord(file.read(64 * 1024)).value_or(x11input::KeyRecord());
}

void SpareKeyRecord::write(const x11input::KeyRecord &record) {
  if (path_.isEmpty()) return;
  // Not synced to disk: the record matters only while the X server runs,
  // and whatever takes the disk's last writes takes the server too.
  const QByteArray temporary = QFile::encodeName(path_ + u".new"_s);
  const QByteArray text = x11input::encodeKeyRecord(record);
  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  // One write may take only part: if 60 of 100 bytes go, the next pass sends the remaining 40.
  for (qsizetype done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.constData() + done, std::size_t(text.size() - done));
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    done += written ? n : 0;
  }
  // Closing can report a late write error, so it must succeed before the rename replaces the old
  // record.
  if (fd >= 0) written = ::close(fd) == 0 && written;
  if (written) written = ::rename(temporary.constData(), QFile::encodeName(path_).constData()) == 0;
  if (!written) {
    ::unlink(temporary.constData());
    qWarning("[desktop] cannot write the keyboard record %s: %s", qUtf8Printable(path_), qUtf8Printable(errnoText(errno)));
  }
}

// Removes the record alone; the lock file stays and the turn is still held.
void SpareKeyRecord::clear() {
  if (!path_.isEmpty()) QFile::remove(path_);
}

}  // namespace q7::x11
