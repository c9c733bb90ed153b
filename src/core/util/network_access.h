#pragma once
// The program's one HTTP client and the name lookups in front of it, made
// before the window so a request at the user's process limit still goes
// out or fails only itself.
//
// Qt's client runs its HTTP on a thread it makes at its first request and
// keeps for its life; a client made later, at the limit, never gets that
// thread and its requests wait for ever. Qt looks host names up on a pool
// of its own whose threads come and go: one that cannot be made leaves the
// lookup unanswered and the pool waiting for it at the exit. So every
// request of the window's thread goes through `networkAccess()`, one of
// four clients whose threads `readyNetworkAccessNow` makes at the start (a
// client holds at most six connections to a host and queues the rest; the
// one with the fewest open replies is given), and reaches it with
// its host already looked up (`addressedRequest`) on lookup threads made at
// the start too: Qt then sees an address and looks nothing up. The request
// keeps its name for the server (the Host header) and for TLS (the name
// sent and checked), goes over HTTP/1.1 (HTTP/2 would name the address to
// the server) and follows no redirect by itself (a redirect would carry
// the old Host); a request that goes through a proxy is left to the proxy.

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>

#include <QCoro/QCoroTask>

namespace q7 {

// A client of the window's thread, the least busy; made at the first call.
// Never cleared of its connections: that would end its thread.
QNetworkAccessManager &networkAccess();

// Makes the client's HTTP thread and the lookup threads now. False, with a
// debug line, when some could not be made.
bool readyNetworkAccessNow();

struct AddressedRequest {
  QNetworkRequest request;
  // Why the host could not be looked up, in Chinese; empty otherwise.
  QString failure;
};

// request with its host name replaced by the address it has now (IPv4
// before IPv6). A request to an address, or one a proxy takes, comes back
// as it was, its redirects left to the caller.
QCoro::Task<AddressedRequest> addressedRequest(QNetworkRequest request);

}  // namespace q7
