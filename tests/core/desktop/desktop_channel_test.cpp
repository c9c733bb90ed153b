/*
 * Checks how values sent by the native side are read and how a desktop channel answers calls. The
 * readers are tried first on bare QVariants and later on a reply that has travelled through
 * FakeDesktopHost. That fake host is then tested for overlapping calls, queued against standing
 * replies, unchanged reply types and calls in the opposite direction. A test scripts the host by
 * method name, awaits invoke, and then looks at the value, the exception or the recorded calls.
 */
#include <QCoro/QCoroTask>

#include <cmath>
#include <limits>

#include "core/desktop/desktop_channel.h"
#include "core/desktop/desktop_values.h"
#include "core/util/async.h"
#include "support/fake_desktop_host.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::FakeDesktopHost;
using test::i64;
using test::nullValue;

TEST(DesktopValues, NumbersTruncateTowardZeroAndReadNoneAsZero) {
  // Numbers beyond the 64-bit range are expected to stop at these limits. A plain cast from a
  // double such as 1e19 is undefined behaviour in C++, so the range has to be tested before
  // converting, and NaN needs its own case because comparing it with either limit gives false.
  constexpr qint64 max = std::numeric_limits<qint64>::max();
  constexpr qint64 min = std::numeric_limits<qint64>::min();
  const struct {
    QVariant value;
    qint64 expected;
  } cases[] = {
      {i64(42), 42},
      {QVariant(7), 7},
      {QVariant(12.9), 12},
      {QVariant(-12.9), -12},
      {QVariant(-0.5), 0},
      {QVariant(), 0},
      {nullValue(), 0},
      {QVariant(std::nan("")), 0},
      {QVariant(std::numeric_limits<double>::infinity()), max},
      {QVariant(-std::numeric_limits<double>::infinity()), min},
      {QVariant(1e19), max},
      {QVariant(-1e19), min},
      {QVariant(9223372036854775807.0), max},  // rounds to 2^63, one past the range
      {QVariant::fromValue<qulonglong>(18446744073709551615ull), max},
      {i64(min), min},
  };
  for (const auto &c : cases) EXPECT_EQ(desktop_value::toNumber(c.value, u"n"), c.expected) << c.value.toString().toStdString();
}

TEST(DesktopValues, AFlagIsTrueOnlyForTheBooleanTrue) {
  EXPECT_TRUE(desktop_value::toFlag(QVariant(true)));
  // QVariant's own toBool accepts 1 and the text "true". The reader must go by the stored type
  // instead, so a number sent for a flag reads as false and raises no error.
  for (const QVariant &value : {QVariant(false), QVariant(), nullValue(), i64(1), QVariant(1.0), QVariant(u"true"_s)})
    EXPECT_FALSE(desktop_value::toFlag(value)) << value.toString().toStdString();
}

TEST(DesktopValues, TextsReadNoneAsEmptyAndRefuseOtherShapes) {
  const QVariantMap map{{u"title"_s, u"记事本"_s}, {u"none"_s, nullValue()}, {u"number"_s, i64(3)}};
  EXPECT_EQ(desktop_value::text(map, u"title"_s), u"记事本"_s);
  EXPECT_EQ(desktop_value::text(map, u"none"_s), QString());
  EXPECT_EQ(desktop_value::text(map, u"missing"_s), QString());
  // A missing key yields an invalid QVariant. The optional reader keeps that apart as nullopt,
  // while text folds it into an empty string.
  EXPECT_EQ(desktop_value::toOptionalText(map.value(u"missing"_s), u"missing"), std::nullopt);
  EXPECT_THROW(desktop_value::text(map, u"number"_s), DesktopReplyError);
  EXPECT_THROW(desktop_value::toNumber(QVariant(u"12"_s), u"visited"), DesktopReplyError);
  EXPECT_THROW(desktop_value::toMap(QVariantList{}, u"reply"), DesktopReplyError);
  // Null is refused for a map, although text and toNumber read it as empty or 0.
  EXPECT_THROW(desktop_value::toMap(nullValue(), u"reply"), DesktopReplyError);
}

TEST(DesktopValues, ListsMapsAndBytesAreTakenOnlyInTheirOwnShape) {
  // The readers named as... answer a wrong shape with nullopt where toMap throws, which leaves the
  // fallback to the caller. Text is not converted to bytes either.
  EXPECT_EQ(desktop_value::asList(QVariantMap{{u"a"_s, i64(1)}}), std::nullopt);
  EXPECT_EQ(desktop_value::asList(QVariantList{i64(1)}), (QVariantList{i64(1)}));
  EXPECT_EQ(desktop_value::asMap(QVariantList{}), std::nullopt);
  EXPECT_EQ(desktop_value::asBytes(QVariant(u"abc"_s)), std::nullopt);
  EXPECT_EQ(desktop_value::asBytes(QByteArray("abc")), QByteArray("abc"));
}

TEST(DesktopChannel, TheNullChannelImplementsNothing) {
  // The process's channel is made once.
  ASSERT_EQ(defaultDesktopChannel(), defaultDesktopChannel());
  const auto channel = std::make_shared<NullDesktopChannel>();
  for (const QString &method : {u"screenRect"_s, u"readClipboard"_s, u"isLocked"_s}) {
    try {
      test::await(channel->invoke(method));
      // Reached only when invoke returned normally; without it a channel that answers would pass.
      ADD_FAILURE() << "no error for " << method.toStdString();
    } catch (const ChannelNotImplementedError &e) {
      EXPECT_EQ(e.method(), method);
    }
  }
}

TEST(DesktopChannel, PlatformErrorsKeepCodeMessageAndDetails) {
  const ChannelPlatformError withMessage(u"E_OCR"_s, u"认字引擎没装。"_s, QVariantMap{{u"hr"_s, i64(5)}});
  EXPECT_EQ(withMessage.message(), u"认字引擎没装。"_s);
  EXPECT_EQ(withMessage.platformMessage(), u"认字引擎没装。"_s);
  EXPECT_EQ(withMessage.details().toMap().value(u"hr"_s), i64(5));
  const ChannelPlatformError bare(u"E_OCR"_s);
  EXPECT_EQ(bare.code(), u"E_OCR"_s);
  // A missing message stays nullopt and does not become an empty string.
  EXPECT_EQ(bare.platformMessage(), std::nullopt);
}

// The shared pointers are taken by value so that the coroutine frame keeps host, order and replies
// alive while it is suspended. The append runs after the reply has arrived, which makes order a
// record of completion, not of starting.
QCoro::Task<> callAndRecord(std::shared_ptr<FakeDesktopHost> host, qint64 left, std::shared_ptr<QList<qint64>> order,
                            std::shared_ptr<QMap<qint64, QVariant>> replies) {
  auto call = host->invoke(u"ocr"_s, QVariantMap{{u"left"_s, i64(left)}});
  const QVariant reply = co_await call;
  order->append(left);
  replies->insert(left, reply);
}

TEST(FakeDesktopHost, OverlappingCallsAnsweredInReverseOrderEachGetTheirOwnReply) {
  auto host = std::make_shared<FakeDesktopHost>();
  // The first call waits longest, so the answers come back last to first.
  host->respond(u"ocr"_s, [](const QVariant &argument) {
    // With a delay of (3 - left) * 60, the calls for left 0, 1 and 2 wait 180, 120 and 60.
    const qint64 left = argument.toMap().value(u"left"_s).toLongLong();
    return FakeDesktopHost::Reply::of(QVariantMap{{u"lines"_s, QVariantList{u"region %1"_s.arg(left)}}})
        .after(static_cast<int>((3 - left) * 60));
  });
  auto order = std::make_shared<QList<qint64>>();
  auto replies = std::make_shared<QMap<qint64, QVariant>>();
  std::vector<QCoro::Task<>> calls;
  for (qint64 left : {0, 1, 2}) calls.push_back(callAndRecord(host, left, order, replies));
  EXPECT_EQ(host->countOf(u"ocr"_s), 3);  // all three are in flight before any answer
  test::await(whenAllDone(std::move(calls)));

  EXPECT_EQ(*order, (QList<qint64>{2, 1, 0}));
  // Replies are keyed by left, so one handed to the wrong call shows as a wrong region number even
  // when the order is right.
  for (qint64 left : {0, 1, 2})
    EXPECT_EQ(replies->value(left).toMap().value(u"lines"_s).toList(), (QVariantList{u"region %1"_s.arg(left)}));
}

TEST(FakeDesktopHost, QueuedRepliesComeFirstThenTheStandingOneAndUnscriptedMethodsAreNotImplemented) {
  FakeDesktopHost host;
  // The standing reply is set first but used last: the calls below get true, then the E_WTS error,
  // then false once the queue is empty.
  host.reply(u"isLocked"_s, QVariant(false));
  host.replyOnce(u"isLocked"_s, FakeDesktopHost::Reply::of(QVariant(true)));
  host.replyOnce(u"isLocked"_s, FakeDesktopHost::Reply::platformError(u"E_WTS"_s));
  EXPECT_EQ(test::await(host.invoke(u"isLocked"_s)), QVariant(true));
  EXPECT_THROW(test::await(host.invoke(u"isLocked"_s)), ChannelPlatformError);
  EXPECT_EQ(test::await(host.invoke(u"isLocked"_s)), QVariant(false));
  EXPECT_THROW(test::await(host.invoke(u"notify"_s, QVariantMap{{u"title"_s, u"t"_s}})), ChannelNotImplementedError);
  // Calls are recorded even when they end in an error, the unscripted notify included.
  EXPECT_EQ(host.methods(), (QStringList{u"isLocked"_s, u"isLocked"_s, u"isLocked"_s, u"notify"_s}));
  EXPECT_EQ(host.calls().last().argument.toMap().value(u"title"_s), QVariant(u"t"_s));
}

TEST(FakeDesktopHost, RepliesKeepTheirExactTypes) {
  // The shapes a careless host sends: the readers must see them as sent.
  FakeDesktopHost host;
  host.reply(u"subtree"_s, QVariantMap{{u"status"_s, u"ok"_s},
                                       {u"visited"_s, QVariant(12.9)},
                                       {u"truncated"_s, i64(1)},
                                       {u"elements"_s, QVariantMap{}}});
  const QVariantMap reply = desktop_value::toMap(test::await(host.invoke(u"subtree"_s)), u"subtree");
  // The double is still 12.9 on arrival; the cut to 12 happens in the reader. The integer 1 sent
  // for truncated reads as false, and a map sent for elements is not taken for an empty list.
  EXPECT_EQ(reply.value(u"visited"_s).metaType().id(), QMetaType::Double);
  EXPECT_EQ(desktop_value::number(reply, u"visited"_s), 12);
  EXPECT_FALSE(desktop_value::flag(reply, u"truncated"_s));
  EXPECT_EQ(desktop_value::asList(reply.value(u"elements"_s)), std::nullopt);
}

TEST(FakeDesktopHost, CallsFromTheNativeSideReachTheHandlerAndAreAnsweredWithNull) {
  FakeDesktopHost host;
  EXPECT_TRUE(desktop_value::isNull(host.callApplication(u"hotkeyPressed"_s)));  // no handler yet: dropped
  QStringList seen;
  host.setHandler([&](const QString &method, const QVariant &) { seen << method; });
  EXPECT_TRUE(desktop_value::isNull(host.callApplication(u"hotkeyPressed"_s)));
  EXPECT_TRUE(desktop_value::isNull(host.callApplication(u"somethingElse"_s, i64(3))));
  // The call dropped before the handler was set is not replayed later, so two entries remain.
  EXPECT_EQ(seen, (QStringList{u"hotkeyPressed"_s, u"somethingElse"_s}));
}

}  // namespace
}  // namespace q7
