#pragma once
// The two documents of a draft, laid out from a storyboard: the segments
// of each track with the materials they show or play (copied through the
// build's context), "draft_content.json" and the card
// "draft_meta_info.json". What cannot be honoured exactly becomes a warning
// line; what cannot be built throws StoryboardException naming the shot.
// Writing them, and where, is the writer's (draft_writer.h).

#include <QString>
#include <QStringList>

#include "core/util/json.h"
#include "core/video/jianying/storyboard.h"

namespace q7 {

class DraftBuildContext;

struct DraftLayout {
  Json document;  // draft_content.json
  Json card;      // draft_meta_info.json
  qint64 durationUs = 0;
  QStringList warnings;
};

// `draftDir` is where the draft will be, as the card names it.
DraftLayout layOutDraft(const Storyboard &board, DraftBuildContext &context, const QString &draftDir);

}  // namespace q7
