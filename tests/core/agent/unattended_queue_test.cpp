/*
 * Checks a queue of goals handed out in order of arrival, and a cap that thins old images out of a
 * chat history. The queue cases follow goals from adding through taking, putting back at the front
 * and clearing. The cap cases compare its output list with the input, message by message.
 */
#include "core/agent/unattended_queue.h"

#include <gtest/gtest.h>

#include "core/agent/unattended_images.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(UnattendedQueue, FirstInFirstOut) {
  UnattendedQueue queue;
  EXPECT_TRUE(queue.isEmpty());
  EXPECT_FALSE(queue.takeNext());
  // The ideographic space U+3000 counts as blank too, so a goal made of it is refused and nothing
  // is queued.
  EXPECT_FALSE(queue.add(u" \n\u3000"_s));
  EXPECT_TRUE(queue.add(u"  整理桌面 \n"_s));
  EXPECT_TRUE(queue.add(u"备份照片"_s));
  QList<QueuedGoal> copy = queue.items();
  copy.clear();
  EXPECT_EQ(queue.items().size(), 2) << "items is a copy";

  const auto first = queue.takeNext();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (QueuedGoal{u"整理桌面"_s, UnattendedBudgetLevel::loose}));
  // A goal that was taken can go back ahead of those still waiting, so it keeps its turn.
  queue.addFirst(*first);
  EXPECT_EQ(queue.items(), (QList<QueuedGoal>{{u"整理桌面"_s}, {u"备份照片"_s}}));
  queue.clear();
  EXPECT_TRUE(queue.isEmpty());
}

ChatMessage withImages(const QString &text, int count) {
  ChatMessage m = ChatMessage::user(text);
  for (int i = 0; i < count; ++i) m.images.append({QString::number(i), u"image/png"_s});
  return m;
}

TEST(CapUnattendedImages, KeepsTheTwoNewestImages) {
  const QString note = u"（这张截图已经从上下文里移出，为了省 token。要看的话重新截一次。）"_s;
  const QList<ChatMessage> input{withImages(u" 最早 "_s, 1), withImages(u"无图"_s, 0), withImages(u""_s, 2),
                                 withImages(u"最新"_s, 1)};
  const QList<ChatMessage> out = capUnattendedImages(input);
  ASSERT_EQ(out.size(), 4);
  EXPECT_EQ(out[3], input[3]);
  EXPECT_EQ(out[1], input[1]);
  // Counting from the end, the last message uses one of the two places, so this one keeps its
  // later image, "1", and loses "0".
  EXPECT_EQ(out[2].images, (QList<ImagePart>{{u"1"_s, u"image/png"_s}}));
  EXPECT_EQ(out[2].content, note) << "blank text gives the note alone";
  EXPECT_TRUE(out[0].images.isEmpty());
  EXPECT_EQ(out[0].content, u"最早\n"_s + note);
  EXPECT_EQ(out[0].id, input[0].id);
  EXPECT_EQ(out[0].createdAt, input[0].createdAt);
  EXPECT_EQ(input[0].images.size(), 1) << "the input is left alone";

  const QList<ChatMessage> few{withImages(u"a"_s, 1), withImages(u"b"_s, 1)};
  EXPECT_EQ(capUnattendedImages(few), few);
  EXPECT_TRUE(capUnattendedImages({}).isEmpty());
}

}  // namespace
}  // namespace q7
