#pragma once
// Replies of a scripted desktop host in the shapes the native side sends:
// capture frames of raw BGRA pixels, element, window and text line maps.

#include <QByteArray>
#include <QVariantMap>

#include "support/fake_desktop_host.h"

namespace q7::test {

// A capture reply of a width × height frame at (left, top), every pixel the
// same colour.
QVariantMap captureReply(qint64 width, qint64 height, qint64 left = 0, qint64 top = 0);

// An element map with a UI Automation control type (50000 is a button).
QVariantMap elementMap(const QString &name, qint64 type, qint64 left, qint64 top, qint64 width, qint64 height,
                       bool interactive = true, bool offscreen = false);

QVariantMap lineMap(const QString &text, qint64 left, qint64 top, qint64 width, qint64 height);

inline QVariantMap okWith(const QString &key, QVariantList list) {
  return {{QStringLiteral("status"), QStringLiteral("ok")}, {key, list}};
}

}  // namespace q7::test
