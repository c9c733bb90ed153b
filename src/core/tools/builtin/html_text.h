#pragma once
// A fetched page as the plain text a model can read: the HTML5 tree of the
// page, without scripts, styles, navigation and the like, its block elements
// on lines of their own.

#include <QString>

#include <QCoro/QCoroTask>

namespace q7 {

// Pure; cost grows with the nesting of the page, so callers off the event
// loop use htmlToTextInBackground.
QString htmlToText(const QString &html);

// htmlToText on a worker that owns its copy of the page.
QCoro::Task<QString> htmlToTextInBackground(QString html);

}  // namespace q7
