#include "services/platform/linux_desktop/program_idle.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace q7::x11 {

namespace {

// What the kernel tells of one local socket.
struct SocketFacts {
  std::optional<std::uint32_t> peer;
  QByteArray name;
  std::optional<std::uint32_t> unread;
  // What the program wrote that the server has not read yet.
  std::optional<std::uint32_t> unsent;
};

std::optional<SocketFacts> askAbout(int diagnostics, std::uint32_t inode, std::uint32_t show) {
  struct {
    nlmsghdr header;
    unix_diag_req body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = AF_UNIX;
  request.body.udiag_states = ~0u;
  request.body.udiag_ino = inode;
  request.body.udiag_show = show;
  request.body.udiag_cookie[0] = request.body.udiag_cookie[1] = ~0u;
  if (::send(diagnostics, &request, sizeof request, 0) != ssize_t(sizeof request)) return std::nullopt;
  alignas(nlmsghdr) char answer[8192];
  const ssize_t got = ::recv(diagnostics, answer, sizeof answer, 0);
  if (got <= 0) return std::nullopt;
  auto *header = reinterpret_cast<nlmsghdr *>(answer);
  if (!NLMSG_OK(header, std::uint32_t(got)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
  const auto *message = static_cast<const unix_diag_msg *>(NLMSG_DATA(header));
  if (message->udiag_ino != inode) return std::nullopt;
  SocketFacts facts;
  int left = int(header->nlmsg_len) - int(NLMSG_LENGTH(sizeof *message));
  for (auto *attribute = reinterpret_cast<rtattr *>(const_cast<unix_diag_msg *>(message) + 1); RTA_OK(attribute, left);
       attribute = RTA_NEXT(attribute, left)) {
    const auto *data = static_cast<const char *>(RTA_DATA(attribute));
    const std::size_t size = RTA_PAYLOAD(attribute);
    if (attribute->rta_type == UNIX_DIAG_PEER && size >= 4) {
      std::uint32_t peer;
      std::memcpy(&peer, data, 4);
      facts.peer = peer;
    } else if (attribute->rta_type == UNIX_DIAG_NAME) {
      facts.name = QByteArray(data, qsizetype(size));
    } else if (attribute->rta_type == UNIX_DIAG_RQLEN && size >= sizeof(unix_diag_rqlen)) {
      unix_diag_rqlen queues;
      std::memcpy(&queues, data, sizeof queues);
      facts.unread = queues.udiag_rqueue;
      facts.unsent = queues.udiag_wqueue;
    }
  }
  return facts;
}

// The kernel's functions a thread sleeps in while it waits for input.
bool waitsForInput(const QByteArray &wchan) {
  return wchan.contains("poll") || wchan.contains("select");
}

}  // namespace

std::optional<ProgramIdle> ProgramIdle::of(pid_t process) {
  if (process <= 0) return std::nullopt;
  const int diagnostics = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diagnostics < 0) return std::nullopt;
  // Bounded: a kernel that never answers must not hold a batch.
  const timeval limit{0, 200'000};
  ::setsockopt(diagnostics, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::vector<std::uint32_t> sockets;
  const QString folder = QStringLiteral("/proc/%1/fd").arg(process);
  for (const QString &entry : QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
    const QString link = QFile::symLinkTarget(folder + u'/' + entry);
    // "socket:[inode]"
    if (!link.contains(QStringLiteral("socket:["))) continue;
    const QString number = link.section(u'[', 1).section(u']', 0, 0);
    bool ok = false;
    const std::uint32_t inode = number.toUInt(&ok);
    if (!ok) continue;
    const std::optional<SocketFacts> own = askAbout(diagnostics, inode, UDIAG_SHOW_PEER);
    if (!own || !own->peer) continue;
    const std::optional<SocketFacts> peer = askAbout(diagnostics, *own->peer, UDIAG_SHOW_NAME);
    // The server's end of a local X connection carries its listening
    // socket's name, abstract or in the file system.
    if (peer && peer->name.contains("/.X11-unix/X")) sockets.push_back(inode);
  }
  if (sockets.empty()) {
    ::close(diagnostics);
    return std::nullopt;
  }
  return ProgramIdle(process, diagnostics, std::move(sockets));
}

ProgramIdle::ProgramIdle(pid_t process, int diagnostics, std::vector<std::uint32_t> sockets)
    : process_(process), diagnostics_(diagnostics), sockets_(std::move(sockets)) {}

ProgramIdle::ProgramIdle(ProgramIdle &&other) noexcept
    : process_(other.process_), diagnostics_(other.diagnostics_), sockets_(std::move(other.sockets_)) {
  other.diagnostics_ = -1;
}

ProgramIdle::~ProgramIdle() {
  if (diagnostics_ >= 0) ::close(diagnostics_);
}

ProgramIdle::Look ProgramIdle::look() const {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(process_));
  if (!stat.open(QIODevice::ReadOnly)) return Look::gone;
  const QByteArray text = stat.read(4096);
  // The state follows the command's closing parenthesis; a stopped or
  // dead program reads nothing, and a running one is not done yet.
  const qsizetype at = text.lastIndexOf(')');
  if (at < 0 || at + 2 >= text.size()) return Look::gone;
  const char state = text[at + 2];
  if (state == 'Z' || state == 'X') return Look::gone;
  if (state != 'S') return Look::busy;
  QFile wchan(QStringLiteral("/proc/%1/wchan").arg(process_));
  if (!wchan.open(QIODevice::ReadOnly) || !waitsForInput(wchan.read(128))) return Look::busy;
  for (const std::uint32_t socket : sockets_) {
    const std::optional<SocketFacts> facts = askAbout(diagnostics_, socket, UDIAG_SHOW_RQLEN);
    if (!facts) return Look::gone;
    // A server with requests of the program's still to carry out holds
    // back what it has for the program until it has: nothing unsent either.
    if (!facts->unread || *facts->unread != 0 || !facts->unsent || *facts->unsent != 0) return Look::busy;
  }
  return Look::idle;
}

bool ProgramIdle::settled() {
  if (lastLook_.isValid() && lastLook_.elapsed() < kLookApartMs) return streak_ >= kLooks;
  lastLook_.start();
  streak_ = look() == Look::idle ? streak_ + 1 : 0;
  return streak_ >= kLooks;
}

}  // namespace q7::x11
