#pragma once
// Reads a draft folder and says what would go wrong when the editor opens
// it (missing media, empty tracks, broken or overlapping segments) and what
// would look careless (holes in the picture, long subtitles, shots all of
// one length, loud music). It never changes anything.
//
// `verifyDraft` (`draft_verifier`) reads "draft_content.json" on a worker
// through `readBoundedFile` (`core/platform/bounded_text_file`: a regular file
// only, opened without blocking, at most `kDraftFileLimit`; a FIFO or folder in
// its place is a report, not a hang) and reports errors and warnings in a fixed
// order (`DraftReport`: issues, summary, `toText`). Every number of the draft
// goes through the saturating helpers of `numbers.h`, so a draft holding 1e300
// neither casts out of range nor overflows a sum. Members of the wrong type
// throw `DraftFormatError`; a missing or broken file is a report, not a throw.

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include "core/util/errors.h"
#include "core/util/json.h"

namespace q7 {

// A draft whose members have types the editor would not write: a "tracks"
// that is no list, a "volume" that is no number.
Q7_DECLARE_ERROR(DraftFormatError);

struct DraftIssue {
  QString level;  // "error" or "warn"
  QString message;

  friend bool operator==(const DraftIssue &, const DraftIssue &) = default;
};

struct DraftReport {
  QString path;  // as given
  QList<DraftIssue> issues;
  // "canvas", "duration", "tracks", "segments", "shorts", "duration_us", in
  // this order; empty when the draft could not be read.
  Json summary = Json::object();

  bool hasErrors() const;
  QString toText() const;
};

// Throws DraftFileError when the file cannot be read and DraftFormatError
// for members of the wrong type. Reading and checking run on a worker.
QCoro::Task<DraftReport> verifyDraft(QString folder);

// The same on the calling thread.
DraftReport verifyDraftFolder(const QString &folder);

}  // namespace q7
