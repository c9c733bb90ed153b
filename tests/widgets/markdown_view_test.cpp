// MarkdownText in a window (offscreen, software renderer): rows that stay
// while an answer streams, and a view that opens and fetches nothing.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "app/ui_engine.h"
#include "support/paths.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"
#include "widgets/markdown_model.h"

namespace q7::ui {
namespace {

QString fixtureAnswer() {
  QFile file(test::fixturePath(QStringLiteral("markdown/answer.md")));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QString::fromUtf8(file.readAll());
}

TEST(MarkdownModel, StreamingTouchesOnlyTheBlocksAtTheEnd) {
  MarkdownModel model;
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  const QString answer = fixtureAnswer();
  QList<markdown::Block> before;
  int touched = 0;
  for (qsizetype end = 20; end < answer.size() + 20; end += 20) {
    model.setText(answer.left(end));
    const QList<markdown::Block> after = markdown::parse(answer.left(end));
    for (const QList<QVariant> &signal : std::as_const(changed)) {
      // A row hears of a step only when its block changed.
      for (int row = signal[0].toModelIndex().row(); row <= signal[1].toModelIndex().row(); ++row) {
        ASSERT_LT(row, before.size());
        EXPECT_FALSE(before[row] == after[row]) << "row " << row << " at " << end;
        ++touched;
      }
    }
    changed.clear();
    before = after;
  }
  EXPECT_GT(touched, 10);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(model.rowCount(), 10);
  EXPECT_EQ(model.data(model.index(0), MarkdownModel::kindRole).toString(), QStringLiteral("heading"));
  EXPECT_EQ(model.data(model.index(6), MarkdownModel::languageRole).toString(), QStringLiteral("python"));
  EXPECT_EQ(model.data(model.index(0), MarkdownModel::gapRole).toInt(), 0);
  EXPECT_EQ(model.data(model.index(1), MarkdownModel::gapRole).toInt(), 8);
  model.setText(QString());
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_GE(removed.count(), 1);
}

// A MarkdownText in a shown window.
class MarkdownView : public ::testing::Test {
 protected:
  void load(QQmlEngine &engine, const QString &text) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Q7\nMarkdownText { width: 600 }", QUrl(QStringLiteral("file:///view.qml")));
    view.reset(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(view) << component.errorString().toStdString();
    view->setParentItem(window.contentItem());
    view->setProperty("text", text);
    window.resize(640, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // The text items of the view, in the order of the visual tree.
  QList<QQuickItem *> textItems() const {
    QList<QQuickItem *> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (item->inherits("QQuickTextEdit")) found.append(item);
      for (QQuickItem *child : item->childItems()) walk(child);
    };
    walk(view.get());
    return found;
  }

  QQuickWindow window;
  std::unique_ptr<QQuickItem> view;
};

TEST_F(MarkdownView, EarlierBlocksKeepTheirItemsWhileTheAnswerGrows) {
  QQmlEngine engine;
  prepareEngine(engine);
  load(engine, QStringLiteral("# 标题\n\n第一段。\n\n第二段"));
  const QList<QQuickItem *> before = textItems();
  ASSERT_EQ(before.size(), 3);
  view->setProperty("text", QStringLiteral("# 标题\n\n第一段。\n\n第二段继续写\n\n- 新的列表"));
  QCoreApplication::processEvents();
  const QList<QQuickItem *> after = textItems();
  ASSERT_EQ(after.size(), 4);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]) << "a growing block keeps its item and only changes its text";
  EXPECT_EQ(after[2]->property("source").toString(), QStringLiteral("第二段继续写"));
}

TEST_F(MarkdownView, AGrowingListKeepsTheItemsItShows) {
  QQmlEngine engine;
  prepareEngine(engine);
  load(engine, QStringLiteral("1. 第一项\n2. 第二"));
  const QList<QQuickItem *> before = textItems();
  ASSERT_EQ(before.size(), 2);
  view->setProperty("text", QStringLiteral("1. 第一项\n2. 第二项\n3. 第三"));
  QCoreApplication::processEvents();
  const QList<QQuickItem *> after = textItems();
  ASSERT_EQ(after.size(), 3);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]) << "the item that grew keeps its text item";
  EXPECT_EQ(after[1]->property("source").toString(), QStringLiteral("第二项"));
  EXPECT_EQ(after[2]->property("source").toString(), QStringLiteral("第三"));
}

// The answer as it streams, in the steps the chat sees: every prefix is
// shown without a warning (a row whose block changes kind passes through
// bindings of its old kind), and the end shows what the whole text shows.
TEST_F(MarkdownView, EveryPrefixOfAStreamedAnswerShowsCleanly) {
  QQmlEngine engine;
  prepareEngine(engine);
  QSignalSpy warnings(&engine, &QQmlEngine::warnings);
  const QString answer = fixtureAnswer();
  load(engine, QString());
  for (qsizetype end = 7; end < answer.size() + 7; end += 7) {
    view->setProperty("text", answer.left(end));
    QCoreApplication::processEvents();
  }
  for (const QList<QVariant> &signal : std::as_const(warnings))
    for (const QQmlError &error : signal[0].value<QList<QQmlError>>()) ADD_FAILURE() << error.toString().toStdString();
  const QList<QQuickItem *> streamed = textItems();
  QStringList shown;
  for (QQuickItem *item : streamed) shown << item->property("source").toString();
  load(engine, answer);
  QStringList whole;
  for (QQuickItem *item : textItems()) whole << item->property("source").toString();
  EXPECT_EQ(shown, whole);
}

// A long answer in a scrolled view: rows far from the window are not drawn
// and further away hold no text items, but keep their place, and rows
// scrolled to are drawn in that very frame.
TEST(MarkdownViewport, RowsFarFromTheWindowAreNotDrawn) {
  QQuickWindow window;
  QQmlEngine engine;
  prepareEngine(engine);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Q7\n"
                    "Flickable { width: 640; height: 400; contentHeight: answer.height\n"
                    "  MarkdownText { id: answer; objectName: \"answer\"; width: 600 } }",
                    QUrl(QStringLiteral("file:///flick.qml")));
  std::unique_ptr<QQuickItem> flick(qobject_cast<QQuickItem *>(component.create()));
  ASSERT_TRUE(flick) << component.errorString().toStdString();
  QString text;
  for (int part = 1; part <= 12; ++part) text += QStringLiteral("\n\n## 第 %1 部分\n\n").arg(part) + fixtureAnswer();
  auto *answer = flick->findChild<QQuickItem *>(QStringLiteral("answer"));
  ASSERT_TRUE(answer);
  answer->setProperty("text", text);
  flick->setParentItem(window.contentItem());
  window.resize(640, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.grabWindow();

  QList<QQuickItem *> rows;
  for (QQuickItem *child : answer->childItems())
    if (child->height() > 0) rows.append(child);
  ASSERT_GT(rows.size(), 100);
  ASSERT_GT(answer->height(), 10 * window.height());
  auto drawn = [&](QQuickItem *row) { return row->opacity() > 0; };
  // Further away a row lets its text items go and keeps only its height.
  auto parked = [&](QQuickItem *row) { return row->property("parked").toBool(); };
  auto textItemsIn = [](QQuickItem *item) {
    int count = 0;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *at) {
      count += at->inherits("QQuickTextEdit") ? 1 : 0;
      for (QQuickItem *child : at->childItems()) walk(child);
    };
    walk(item);
    return count;
  };
  EXPECT_TRUE(drawn(rows.first()));
  EXPECT_FALSE(drawn(rows.last()));
  EXPECT_FALSE(parked(rows.first()));
  EXPECT_TRUE(parked(rows.last()));
  const double height = answer->height();
  window.grabWindow();
  EXPECT_DOUBLE_EQ(answer->height(), height) << "a parked row keeps its height";
  EXPECT_LT(textItemsIn(answer), rows.size() / 2) << "rows far away hold no text items";
  for (qsizetype i = 1; i < rows.size(); ++i)
    ASSERT_DOUBLE_EQ(rows[i]->y(), rows[i - 1]->y() + rows[i - 1]->height()) << "row " << i << " lost its place";

  flick->setProperty("contentY", answer->height() - window.height());
  const QImage shot = window.grabWindow();
  EXPECT_TRUE(drawn(rows.last()));
  EXPECT_FALSE(drawn(rows.first()));
  EXPECT_FALSE(parked(rows.last()));
  EXPECT_TRUE(parked(rows.first()));
  EXPECT_GT(textItemsIn(rows.last()), 0);
  int ink = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) ink += qGray(shot.pixel(x, y)) < 128;
  EXPECT_GT(ink, 500) << "the rows scrolled to are drawn in the frame that scrolled";
}

// Records every URL the desktop would be asked to open.
class OpenRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public Q_SLOTS:
  void open(const QUrl &url) { opened.append(url); }
};

TEST_F(MarkdownView, LinksOpenNothingAndMarkupFetchesNothing) {
  test::ScriptedHttpServer server;
  server.onPath("/x.png", test::ScriptedResponse::text(200, "no picture", "image/png"));
  OpenRecorder recorder;
  for (const char *scheme : {"file", "http", "https", "javascript"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
  // A plain engine on purpose: the view itself must never parse markup, so
  // it stays safe without the program's network refusal.
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  load(engine, QStringLiteral("[点我](file:///etc/passwd) [js](javascript:alert(1)) https://example.org/a\n\n"
                              "<img src=\"%1\"> <a href=\"javascript:alert(1)\">a</a>\n\n- [item](http://x.org)")
                   .arg(server.url(QStringLiteral("/x.png"))));
  for (QQuickItem *item : textItems()) {
    // Click along the first line, where the links are.
    for (qreal x = 2; x < std::min<qreal>(item->width(), 400); x += 9) {
      const QPointF at = item->mapToScene(QPointF(x, 10));
      QTest::mouseClick(&window, Qt::LeftButton, {}, at.toPoint());
    }
  }
  // Then a link that does open and a picture that is fetched, by the same
  // engine in the same window: once both have arrived, an open or a fetch
  // the view had started before them would have arrived too.
  const QString sentinelUrl = QStringLiteral("https://sentinel.invalid/");
  server.onPath("/sentinel.png", test::ScriptedResponse::text(200, "no picture", "image/png"));
  QQmlComponent sentinelComponent(&engine);
  sentinelComponent.setData(
      QStringLiteral("import QtQuick\nText { textFormat: Text.StyledText; font.pixelSize: 20\n"
                     "onLinkActivated: (link) => Qt.openUrlExternally(link) }")
          .toUtf8(),
      QUrl(QStringLiteral("file:///sentinel.qml")));
  std::unique_ptr<QQuickItem> sentinel(qobject_cast<QQuickItem *>(sentinelComponent.create()));
  ASSERT_TRUE(sentinel) << sentinelComponent.errorString().toStdString();
  sentinel->setParentItem(window.contentItem());
  sentinel->setY(window.height() - 40);
  sentinel->setProperty("text", QStringLiteral("<a href=\"%1\">OPENOPEN</a> <img src=\"%2\" width=\"4\" height=\"4\">")
                                    .arg(sentinelUrl, server.url(QStringLiteral("/sentinel.png"))));
  ASSERT_TRUE(test::pumpUntil([&] { return server.requestCount() > 0; }, 20'000)) << "the sentinel fetched nothing";
  // Clicked where its link is drawn (the picture sets the line's height).
  QPointF onLink(-1, -1);
  for (qreal y = 1; y < sentinel->height() && onLink.x() < 0; y += 2) {
    QString link;
    QMetaObject::invokeMethod(sentinel.get(), "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, 12), Q_ARG(qreal, y));
    if (!link.isEmpty()) onLink = QPointF(12, y);
  }
  ASSERT_GE(onLink.x(), 0) << "the sentinel's link is not drawn";
  QTest::mouseClick(&window, Qt::LeftButton, {}, sentinel->mapToScene(onLink).toPoint());
  ASSERT_TRUE(test::pumpUntil([&] { return !recorder.opened.isEmpty(); }, 20'000)) << "the sentinel opened nothing";
  EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(sentinelUrl)});
  QList<QByteArray> fetched;
  for (const test::RecordedRequest &request : server.requests()) fetched.append(request.path());
  EXPECT_EQ(fetched, QList<QByteArray>{"/sentinel.png"});
  for (const char *scheme : {"file", "http", "https", "javascript"})
    QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

}  // namespace
}  // namespace q7::ui

#include "markdown_view_test.moc"
