/*
 * Reads a growing log in steps and separates command output from the exit marker line. readNew or
 * preload fills pending and advances the offset; release then moves on what can no longer become a
 * marker, and flush moves the rest at the end. Each byte waits in pending before it reaches the
 * tail, except in a burst, where older bytes are only counted as dropped.
 */
#include "services/code/log_follower.h"

#include <QFile>

#include <algorithm>

#include "core/platform/platform_profile.h"
#include "core/util/text.h"

namespace q7 {

namespace {

const QByteArrayView markerText(backgroundExitMarker);

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "[" -?\d+ "]" at `at`; the index after "]", or -1.
qsizetype bracketedNumberEnd(QByteArrayView bytes, qsizetype at) {
  if (at >= bytes.size() || bytes[at] != '[') return -1;
  qsizetype i = at + 1;
  if (i < bytes.size() && bytes[i] == '-') ++i;
  const qsizetype digits = i;
  while (i < bytes.size() && isDigit(bytes[i])) ++i;
  if (i == digits || i >= bytes.size() || bytes[i] != ']') return -1;
  return i + 1;
}

bool onlyLineEnds(QByteArrayView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; });
}

}  // namespace

std::optional<ExitMarker> findLastExitMarker(QByteArrayView bytes) {
  // Only the last occurrence is tried: if its bracket is still incomplete the result is none, even
  // when an earlier marker was whole.
  const qsizetype at = bytes.lastIndexOf(markerText);
  if (at < 0) return std::nullopt;
  const qsizetype open = at + markerText.size();
  const qsizetype end = bracketedNumberEnd(bytes, open);
  if (end < 0) return std::nullopt;
  ExitMarker marker;
  marker.at = at;
  marker.end = end;
  bool ok = false;
  // Cuts off both brackets: for "[-12]" with open 0 and end 5 the slice starts at 1 and is 3 bytes
  // long, "-12".
  const int code = bytes.sliced(open + 1, end - open - 2).toByteArray().toInt(&ok);
  if (ok) marker.exitCode = code;
  marker.lastLine = onlyLineEnds(bytes.sliced(end));
  return marker;
}

qsizetype markerHoldback(QByteArrayView pending) {
  const qsizetype n = pending.size();
  // The longest suffix is tried first, so the earliest possible marker start is kept and no part
  // of it slips into the tail.
  for (qsizetype k = std::min(LogFollower::holdbackLimit, n); k > 0; --k) {
    const QByteArrayView suffix = pending.sliced(n - k);
    if (suffix.size() < markerText.size()) {
      if (markerText.startsWith(suffix)) return k;
    } else if (suffix.startsWith(markerText) && !suffix.contains('\n')) {
      return k;
    }
  }
  return 0;
}

std::optional<QString> LogFollower::readNew() {
  QFile file(path_);
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) return file.errorString();
  const qint64 size = file.size();
  if (size <= offset_) return std::nullopt;
  // More than the tail keeps came at once: only its newest part is read
  // (a full tail even after a marker line), the rest (and all that was
  // kept) counts as dropped.
  const bool burst = size - offset_ > TailBuffer::trimAt;
  // Reads holdbackLimit bytes beyond the capacity, so the tail can still be filled when a marker
  // line is taken out of them.
  const qint64 from = burst ? size - TailBuffer::capacity - holdbackLimit : offset_;
  if (!file.seek(from)) return file.errorString();
  const QByteArray bytes = file.read(size - from);
  if (bytes.isEmpty()) return file.errorString();
  if (burst) {
    // The newest part may start inside a character.
    const qsizetype head = utf8ContinuationHead(bytes);
    // Counts what was pending, the unread gap and the cut character: with offset 100, 10 bytes
    // pending, from 5000 and head 2 that is 10 + 4900 + 2 = 4912.
    tail_.skip(pending_.size() + (from - offset_) + head);
    pending_ = bytes.mid(head);
  } else {
    pending_.append(bytes);
  }
  offset_ = from + bytes.size();
  return std::nullopt;
}

void LogFollower::takeFront(qsizetype count) {
  count = std::clamp<qsizetype>(count, 0, pending_.size());
  tail_.add(QByteArrayView(pending_).first(count));
  pending_.remove(0, count);
}

void LogFollower::release() {
  // The holdback comes off first, then a character split at the end of the remainder; both stay in
  // pending for the next read.
  const QByteArrayView movable = QByteArrayView(pending_).first(pending_.size() - markerHoldback(pending_));
  takeFront(completeUtf8Prefix(movable));
}

void LogFollower::flush() { takeFront(pending_.size()); }

std::optional<QString> LogFollower::preload(qsizetype keep) {
  QFile file(path_);
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) return file.errorString();
  const qint64 size = file.size();
  const qint64 from = std::max<qint64>(0, size - keep);
  if (!file.seek(from)) return file.errorString();
  QByteArray bytes = file.read(size - from);
  offset_ = from + bytes.size();
  // A window that starts inside a character starts at the next one.
  const qsizetype skip = from > 0 ? utf8ContinuationHead(bytes) : 0;
  // The tail starts with the unread bytes counted as dropped: a log of 5000 bytes with keep 1000
  // and one continuation byte at the cut gives 4001.
  tail_ = TailBuffer(from + skip);
  pending_ = bytes.mid(skip);
  return std::nullopt;
}

}  // namespace q7
