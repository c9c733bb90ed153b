/*
 * Binds and listens on a Unix stream socket itself, then hands the ready descriptor to the
 * QLocalServer, which thus never handles the path.
 */
#include "services/platform/fresh_local_socket.h"

#include <QFile>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace q7 {

bool listenAtFreshPath(QLocalServer &server, const QString &path) {
  const QByteArray name = QFile::encodeName(path);
  sockaddr_un address{};
  // The strict bound keeps a terminating zero in the zero-filled sun_path: with Linux's 108 bytes,
  // 107 is the longest name accepted.
  if (name.isEmpty() || size_t(name.size()) >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The folder is the user's alone (0700): the socket's own mode adds nothing.
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      !server.listen(qintptr(fd))) {
    ::close(fd);
    return false;
  }
  return true;
}

}  // namespace q7
