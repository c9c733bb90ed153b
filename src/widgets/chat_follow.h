#pragma once
// Keeps the chat's message list at its newest content while it follows:
// watches a ListView's scroll position and size, jumps to its end after
// growth, a resize or a send, and scrolls there for the jump button; says
// when older messages should come in above. What counts as "at the end"
// and "near the top" is view::ScrollFollow's.
//
// `ChatMessageList` (`src/widgets`) is a ListView over the items model:
// delegates exist only near the view, a streaming answer changes through its
// own row, and tiles keep their unfolded state (the answer's tiles sit on a QML
// ListModel that only grows). `markSeen` plays each entrance once; a delegate
// made again after scrolling away shows without it. Qt Quick has no selection
// across items: text is selectable within each block, and the copy controls
// copy whole answers, code and reports. The page hands it the chat's items as
// `items`, which it takes as its model only once it shows with a size (a turn
// of the event loop later) and keeps from then on: made behind the splash or
// while the page is still incubating, every row near the top would be built,
// laid out at a width still to come and dropped again on the start's critical
// path. With `opensAtEnd` (the page) the take fills no more than the first row
// while the model goes in and then goes to the end, so only the newest rows are
// made. A conversation opened later comes as a reset of the model: the list
// hears `modelAboutToBeReset` and holds its fill to the first row the same way,
// and right after the view has taken the reset (its `count` notification; a
// call-later as the fallback) it goes to the end, so only the rows in the
// window are made for the first frame. On the way to the end the fill holds to
// the window's bottom edge instead (a negative `displayMarginBeginning`): held
// to the top edge, the last rows were made, dropped as the view moved up past
// them and made again, finding their ids seen, so they showed without the
// entrance. The cache buffer (800 px) comes back two frames later
// (`afterAnimating`), which makes the rows beyond the window for the following
// frames.
//
// Delegate weight: what most answers do not show is made only when shown
// (`Loader`s for the reminder label, the thinking dots, the two notices, the
// reasoning block's content; `GlassRim` makes its software canvas only where no
// shader runs). A tool call's two tips (popups with labels of their own) are
// made when their icon is first pointed at and kept.
//
// Older messages: opening reads the newest 200; `ChatFollow` says `olderWanted`
// when `ScrollFollow::wantsOlder` holds (less than a window's height above the
// view while browsing, or everything fits), once per arrival near the top and
// again after the content changed, judged a turn of the event loop later on the
// state a change leaves (while following, only after the jump to the end); the
// page then calls `chat.loadOlder()`. The rows go in above through
// `ChatItemsModel::prepend` (inserted rows, no reset). A ListView pushes the
// rows on screen down when rows go in above a first row that shows, so the list
// notes the row at the top of the view and its offset at
// `rowsAboutToBeInserted` and, at the model's `prepended` signal (sent once
// every view has taken the rows), lays out (`forceLayout`) and puts that row
// back where it was, before a frame shows anything.
//
// Following the newest content: `ChatFollow` (`src/widgets`, C++) watches the
// message list's scroll position, content height, origin and height. While it
// follows, growth (streaming, entering rows, a resize, a strip or the banner
// that takes room) brings the list back to its end just after the change
// (`positionViewAtEnd`, which measures the rows it makes, then the list's
// bottom margin further, where the user's own scroll to the end stops). A row
// takes its height only after it is made, and one that shows while it grows
// keeps its top and pushes the rows after it out of the window, which drops
// them; the view's own jump, finding no last row, would drop every row it
// holds and make the last ones afresh, a long answer among them at its first
// small height, so the same push came again for ever. So while the last row
// is not made but rows within a window's count of it are, the jump (and "↓")
// goes to where those rows end, which makes the next ones there, and goes on
// from there after the growth. While
// the user moves the list (a flick or the wheel's glide) it does not jump: a
// jump would cancel the move in its first steps, still within reach of the end;
// growth during the move is followed once the move ends at the end. Rows laid
// out anew move the position too, so only a move while the list is `moving`
// (drag, flick, wheel) can leave the end. A send, a retry, an unattended start
// and another conversation return to the end at once; "↓" (`jumpToLatest`)
// scrolls there over 260 ms (out-cubic, a jump under reduced motion) and lands
// on the real end. The title cross-fades over 180 ms.
//
// Invariants: only the user's own move of the list leaves the end; while
// following, every growth is followed after the change; rows that go in above
// the view never move what the user is reading.

#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QQuickItem>
#include <QtQml/qqml.h>

#include <optional>

#include "core/view/chat_follow.h"

namespace q7::ui {

class ChatFollow : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The ListView to follow.
  Q_PROPERTY(QQuickItem *list READ list WRITE setList NOTIFY listChanged)
  Q_PROPERTY(bool sticky READ sticky NOTIFY stickyChanged)
  Q_PROPERTY(bool jumpShown READ jumpShown NOTIFY stickyChanged)

 public:
  explicit ChatFollow(QObject *parent = nullptr);

  QQuickItem *list() const { return list_; }
  void setList(QQuickItem *list);
  bool sticky() const { return follow_.sticky(); }
  bool jumpShown() const { return follow_.jumpShown(); }

  // A send: back to the end at once.
  Q_INVOKABLE void returnToEnd();
  // The jump button: back to following, scrolling to the end over 260 ms.
  Q_INVOKABLE void jumpToLatest();
  // Where the list stands now.
  view::ScrollSpan span() const;

 Q_SIGNALS:
  void listChanged();
  void stickyChanged();
  // The view came near the top of what it holds (again, or with other
  // content since the last time): the page asks for older messages.
  void olderWanted();

 private Q_SLOTS:
  void onScrolled();
  void onResized();

 private:
  bool byUser() const;
  void stopFlick();
  void followSoon();
  void jumpNow();
  // Where the rows the list has made near its end end, while its last row
  // is not among them.
  std::optional<double> madeRowsEnd() const;
  void checkOlder();
  void askForOlder();

  QPointer<QQuickItem> list_;
  view::ScrollFollow follow_;
  bool followPending_ = false;
  // Growth came while the user was moving the list.
  bool followAfterMove_ = false;
  bool olderWanted_ = false;
  bool olderCheckPending_ = false;
  double olderAskedAt_ = -1;
  QPropertyAnimation animation_;
};

}  // namespace q7::ui
