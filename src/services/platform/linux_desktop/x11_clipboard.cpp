/*
 * Reads the X CLIPBOARD selection by asking its owner directly over xcb. readClipboard first asks
 * the owner which formats it offers, then requests text and a URI list through the same Requestor
 * and passes what it gathered in a QMimeData to clipboardReply. Each request is a round of
 * messages: the owner writes its answer into a property on the Requestor's window, and take reads
 * and deletes it. Requests must run one after another, because they share that one property.
 */
#include "services/platform/linux_desktop/x11_clipboard.h"

#include <QDeadlineTimer>
#include <QMimeData>

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "core/desktop/desktop_channel.h"
#include "services/platform/linux_desktop/clipboard_bridge.h"

namespace q7::x11 {

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void ownerSilent() {
  // Thrown out of Requestor::wait, so a silent owner ends the whole read, including text already
  // fetched.
  throw ChannelPlatformError(u"clipboard_timeout"_s,
                             u"剪贴板里的内容是另一个程序提供的，它一直没回应（可能卡住了），这次读不到剪贴板。"
                             u"过一会儿再试，或者请用户重新复制一次。"_s);
}

class Requestor {
 public:
  Requestor(Connection &connection, int answerMs) : connection_(connection), answerMs_(answerMs) {
    xcb_connection_t *c = connection.raw();
    window_ = xcb_generate_id(c);
    // Without this mask the server would not report property changes on the window, and a transfer
    // in pieces would wait until it timed out.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, connection.root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    property_ = connection.atom("Q7_CLIPBOARD");
  }
  ~Requestor() {
    if (!connection_.broken()) xcb_destroy_window(connection_.raw(), window_);
    // The connection outlives this object, so the destroy request is pushed out now and does not
    // sit in xcb's buffer.
    xcb_flush(connection_.raw());
  }
  Requestor(const Requestor &) = delete;
  Requestor &operator=(const Requestor &) = delete;

  // The owner's data for target; none when it has no such form.
  std::optional<QByteArray> convert(xcb_atom_t selection, xcb_atom_t target) {
    xcb_connection_t *c = connection_.raw();
    // Clears any earlier answer, so that a leftover value cannot be read as this one's.
    xcb_delete_property(c, window_, property_);
    xcb_convert_selection(c, window_, selection, target, property_, XCB_CURRENT_TIME);
    const Event notified = wait([&](const xcb_generic_event_t *event) {
      if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
      const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
      // The target is compared too, so an answer to another format is passed over.
      return notify->requestor == window_ && notify->selection == selection && notify->target == target;
    });
    if (reinterpret_cast<const xcb_selection_notify_event_t *>(notified.get())->property == XCB_ATOM_NONE)
      return std::nullopt;
    auto [type, data] = take();
    // take has just deleted the INCR marker, and that deletion tells the owner to write the first
    // piece.
    if (type != connection_.atom("INCR")) return data;
    // Large data comes in pieces: each one is asked for by deleting the
    // last, and an empty piece ends it.
    QByteArray whole;
    for (;;) {
      wait([&](const xcb_generic_event_t *event) {
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        // Our own deletions raise this event too, with the state XCB_PROPERTY_DELETE; only a new
        // value means a piece is ready.
        return change->window == window_ && change->atom == property_ && change->state == XCB_PROPERTY_NEW_VALUE;
      });
      const QByteArray piece = take().second;
      if (piece.isEmpty()) return whole;
      whole += piece;
    }
  }

 private:
  using Event = Reply<xcb_generic_event_t>;

  // Reads the property whole and deletes it.
  std::pair<xcb_atom_t, QByteArray> take() {
    xcb_connection_t *c = connection_.raw();
    // The length counts 4-byte units: 0x1fffffff of them is 2147483644 bytes, just under the 2 GiB
    // limit of a signed 32-bit size.
    const auto answer =
        reply(xcb_get_property_reply(c, xcb_get_property(c, 1, window_, property_, XCB_ATOM_ANY, 0, 0x1fffffff), nullptr));
    if (!answer) return {XCB_ATOM_NONE, {}};
    return {answer->type, QByteArray(static_cast<const char *>(xcb_get_property_value(answer.get())),
                                     xcb_get_property_value_length(answer.get()))};
  }

  // The first event accept takes; every wait gives the owner its full time.
  Event wait(const std::function<bool(const xcb_generic_event_t *)> &accept) {
    xcb_connection_t *c = connection_.raw();
    xcb_flush(c);
    // The clock restarts for each piece, so a long transfer may take far more than answerMs in
    // total.
    const QDeadlineTimer deadline(answerMs_);
    for (;;) {
      // The queue is emptied before the clock is checked, so an answer that has already arrived
      // still counts. Events not accepted are freed and lost to other users of this connection.
      while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        if (accept(event)) return reply(event);
        std::free(event);
      }
      if (connection_.broken())
        throw ChannelPlatformError(u"x11_connection_lost"_s, u"与 X 显示服务器的连接断了。"_s);
      const qint64 left = deadline.remainingTime();
      if (left == 0) ownerSilent();
      // Sleeps at most 200 ms at a time: with 4500 ms left it polls for 200, with 120 left for
      // 120.
      pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&socket, 1, int(std::min<qint64>(left, 200)));
    }
  }

  Connection &connection_;
  int answerMs_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t property_ = XCB_ATOM_NONE;
};

std::vector<xcb_atom_t> atomsIn(const QByteArray &data) {
  // Bytes that do not fill an atom are dropped: 10 bytes give two 4-byte atoms.
  std::vector<xcb_atom_t> atoms(std::size_t(data.size()) / sizeof(xcb_atom_t));
  std::memcpy(atoms.data(), data.constData(), atoms.size() * sizeof(xcb_atom_t));
  return atoms;
}

}  // namespace

QVariantMap readClipboard(Connection &connection, int answerMs) {
  xcb_connection_t *c = connection.raw();
  const xcb_atom_t clipboard = connection.atom("CLIPBOARD");
  const auto owner = reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
  // An empty map means nobody owns the clipboard or the owner refused TARGETS; silence throws
  // instead.
  if (!owner || owner->owner == XCB_WINDOW_NONE) return {};

  Requestor requestor(connection, answerMs);
  const std::optional<QByteArray> offered = requestor.convert(clipboard, connection.atom("TARGETS"));
  if (!offered) return {};
  const std::vector<xcb_atom_t> targets = atomsIn(*offered);
  const auto offers = [&](xcb_atom_t target) { return std::find(targets.begin(), targets.end(), target) != targets.end(); };

  // The same reading rules as for the clipboard Qt hands us.
  QMimeData data;
  const xcb_atom_t utf8 = connection.atom("UTF8_STRING"), plainUtf8 = connection.atom("text/plain;charset=utf-8");
  // Latin-1 STRING is tried only when neither UTF-8 form is offered, not when the owner offers one
  // and then refuses it.
  if (const xcb_atom_t text = offers(utf8) ? utf8 : offers(plainUtf8) ? plainUtf8 : XCB_ATOM_NONE; text != XCB_ATOM_NONE) {
    if (const std::optional<QByteArray> bytes = requestor.convert(clipboard, text))
      data.setText(QString::fromUtf8(*bytes));
  } else if (offers(XCB_ATOM_STRING)) {
    if (const std::optional<QByteArray> bytes = requestor.convert(clipboard, XCB_ATOM_STRING))
      data.setText(QString::fromLatin1(*bytes));
  }
  // Fetched in addition to any text, so copied files can arrive in both forms.
  if (const xcb_atom_t uris = connection.atom("text/uri-list"); offers(uris))
    if (const std::optional<QByteArray> bytes = requestor.convert(clipboard, uris))
      data.setData(u"text/uri-list"_s, *bytes);
  return clipboardReply(&data);
}

}  // namespace q7::x11
