/*
 * Checks that each listener receives, in order, what is published between its subscription and its
 * end, which comes from closing the broadcast or from its own stop token.
 */
#include "core/util/broadcast.h"

#include <gtest/gtest.h>

#include "support/wait.h"

namespace q7 {
namespace {

// Returns only once the stream ends, so awaiting it needs a close or a stop first.
QCoro::Task<std::vector<int>> collect(QCoro::AsyncGenerator<int> stream) {
  std::vector<int> values;
  QCORO_FOREACH(int value, stream) { values.push_back(value); }
  co_return values;
}

TEST(Broadcast, EveryListenerGetsWhatCameAfterItSubscribed) {
  Broadcast<int> broadcast;
  broadcast.publish(0);  // nobody listens yet
  auto first = collect(broadcast.listen({}));
  broadcast.publish(1);
  auto second = collect(broadcast.listen({}));
  broadcast.publish(2);
  test::pump(20);
  broadcast.publish(3);
  broadcast.close();
  // Published after the close, so neither list holds 4.
  broadcast.publish(4);
  EXPECT_EQ(test::await(first), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(test::await(second), (std::vector<int>{2, 3}));
  EXPECT_TRUE(test::await(collect(broadcast.listen({}))).empty());
}

TEST(Broadcast, AStopEndsOneListener) {
  Broadcast<int> broadcast;
  StopSource stop;
  auto stopped = collect(broadcast.listen(stop.token()));
  auto going = collect(broadcast.listen({}));
  broadcast.publish(1);
  // Lets both listeners take the 1 before one of them is stopped.
  test::pump(20);
  stop.requestStop();
  test::pump(20);
  broadcast.publish(2);
  broadcast.close();
  EXPECT_EQ(test::await(stopped), (std::vector<int>{1}));
  EXPECT_EQ(test::await(going), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace q7
