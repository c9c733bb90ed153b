/*
 * Runs pruneOldImages over small hand-built histories. idsOf boils a result down to ids, with a
 * star where pictures remain, so one comparison shows order, dropped messages and surviving
 * pictures together; whole-message comparisons then cover the other fields.
 */
#include "core/models/prune_old_images.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// Attachments and reasoning are filled in so that comparing whole messages notices if more than
// the pictures changes.
ChatMessage withImage(const QString &id, const QString &text) {
  ChatMessage message = ChatMessage::user(text);
  message.id = id;
  message.images = {ImagePart{u"AAAA"_s, u"image/png"_s}};
  message.attachments = {Attachment{u"a.txt"_s, u"附件"_s, 6, false}};
  message.reasoning = u"想法"_s;
  return message;
}

ChatMessage plain(const QString &id) {
  ChatMessage message = ChatMessage::assistant(u"答"_s);
  message.id = id;
  return message;
}

QStringList idsOf(const QList<ChatMessage> &messages) {
  QStringList ids;
  for (const ChatMessage &m : messages) ids << m.id + (m.images.isEmpty() ? u""_s : u"*"_s);
  return ids;
}

TEST(PruneOldImages, OnlyTheNewestThreeKeepTheirPictures) {
  // Messages 1 and 2 are older than the newest three with pictures. 2 has only white space as text
  // and goes entirely, despite its attachment and reasoning; 4 has no text either but stays with
  // its picture.
  const QList<ChatMessage> history{withImage(u"1"_s, u"第一张"_s), plain(u"a"_s),       withImage(u"2"_s, u" \n "_s),
                                   withImage(u"3"_s, u"三"_s),      plain(u"b"_s),       withImage(u"4"_s, u""_s),
                                   withImage(u"5"_s, u"五"_s)};
  const QList<ChatMessage> pruned = pruneOldImages(history);
  EXPECT_EQ(idsOf(pruned), (QStringList{u"1"_s, u"a"_s, u"3*"_s, u"b"_s, u"4*"_s, u"5*"_s}));
  // Everything but the pictures is kept.
  ChatMessage expected = history[0];
  expected.images.clear();
  EXPECT_EQ(pruned[0], expected);
  EXPECT_EQ(pruned[2], history[3]);
  EXPECT_EQ(history[0].images.size(), 1);  // the input is untouched

  const QList<ChatMessage> none{plain(u"x"_s), plain(u"y"_s)};
  EXPECT_EQ(pruneOldImages(none), none);
  const QList<ChatMessage> three{withImage(u"1"_s, u""_s), withImage(u"2"_s, u""_s), withImage(u"3"_s, u""_s)};
  EXPECT_EQ(pruneOldImages(three), three);
  EXPECT_TRUE(pruneOldImages({}).isEmpty());
}

}  // namespace
}  // namespace q7
