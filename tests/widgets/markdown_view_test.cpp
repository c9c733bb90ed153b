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
#include "widgets/clipboard_text.h"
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

// A text that grows in place, as a streamed answer's does, and tells each
// change.
class GrowingSource : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text NOTIFY textChanged)

 public:
  QString text() const { return held; }
  void set(const QString &text) {
    held = text;
    Q_EMIT textChanged();
  }
  void append(QStringView more) {
    held += more;
    Q_EMIT textChanged();
  }

  QString held;

 Q_SIGNALS:
  void textChanged();
};

// Every row of a model as its kind and texts.
QStringList rowsOf(const MarkdownModel &model) {
  QStringList rows;
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex at = model.index(row);
    QStringList cells;
    for (const int role : {MarkdownModel::kindRole, MarkdownModel::textRole, MarkdownModel::codeRole,
                           MarkdownModel::itemsRole})
      cells.append(model.data(at, role).toStringList().join(u'|'));
    rows.append(cells.join(u'/'));
  }
  return rows;
}

// Read from a source, the rows are those of its text at each change, and
// the text is held only while it is read, so the source's next growth is in
// place, never a copy. A text that does not extend the last one read is
// parsed whole.
TEST(MarkdownModel, ASourceIsReadAtEachChangeAndHeldByNothing) {
  GrowingSource source;
  MarkdownModel model;
  model.setSource(&source);
  const QString answer = fixtureAnswer();
  for (qsizetype at = 0; at < answer.size(); at += 37) {
    source.append(QStringView(answer).sliced(at, std::min<qsizetype>(37, answer.size() - at)));
    ASSERT_TRUE(source.held.isDetached()) << at;
    MarkdownModel whole;
    whole.setText(source.held);
    ASSERT_EQ(rowsOf(model), rowsOf(whole)) << at;
  }
  EXPECT_EQ(model.text(), answer);
  for (const QString &other : {QStringLiteral("另一段\n\n# 标题"), QStringLiteral("另一")}) {
    source.set(other);
    MarkdownModel whole;
    whole.setText(other);
    EXPECT_EQ(rowsOf(model), rowsOf(whole)) << other.toStdString();
  }
  model.setSource(nullptr);
  EXPECT_EQ(model.rowCount(), 0);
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
    window.grabWindow();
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
  window.grabWindow();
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
  window.grabWindow();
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
    window.grabWindow();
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

// A long answer in a scrolled view, as a chat or a file shows it: only
// rows near the window have items; the rest keep their place (a made row
// the height it took) and are made in the very frame that scrolls to them.
// Param: the answer alone in a flickable (a file), or as the middle row of
// a list view between two short ones (the chat).
class LongMarkdown : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData(GetParam() ? "import QtQuick\nimport Q7\n"
                                   "ListView { width: 640; height: 400; model: 3; cacheBuffer: 0\n"
                                   "  delegate: Item { required property int index; width: 600\n"
                                   "    height: index === 1 ? answer.implicitHeight : 80\n"
                                   "    MarkdownText { id: answer; objectName: index === 1 ? \"answer\" : \"\";\n"
                                   "                   width: 600; visible: index === 1 } } }"
                                 : "import QtQuick\nimport Q7\n"
                                   "Flickable { width: 640; height: 400; contentHeight: answer.implicitHeight\n"
                                   "  MarkdownText { id: answer; objectName: \"answer\"; width: 600 } }",
                      QUrl(QStringLiteral("file:///flick.qml")));
    flick.reset(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(flick) << component.errorString().toStdString();
    for (int part = 1; part <= 12; ++part) text += QStringLiteral("\n\n## 第 %1 部分\n\n").arg(part) + fixtureAnswer();
    flick->setParentItem(window.contentItem());
    window.resize(640, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    if (GetParam()) QMetaObject::invokeMethod(flick.get(), "forceLayout");
    std::function<QQuickItem *(QQuickItem *)> find = [&](QQuickItem *at) -> QQuickItem * {
      if (at->objectName() == QStringLiteral("answer")) return at;
      for (QQuickItem *child : at->childItems())
        if (QQuickItem *found = find(child)) return found;
      return nullptr;
    };
    answer = find(flick.get());
    ASSERT_TRUE(answer);
    answer->installEventFilter(&madeRows);
    answer->setProperty("text", text);
    window.grabWindow();
    // The answer's top at the window's top.
    scrollTo(answer->mapToItem(flick->property("contentItem").value<QQuickItem *>(), QPointF()).y());
  }

  double answerTop() const {
    return answer->mapToItem(flick->property("contentItem").value<QQuickItem *>(), QPointF()).y();
  }

  int rows() const { return int(markdown::parse(text).size()); }
  int made() const { return answer->property("madeCount").toInt(); }
  QQuickItem *row(int at) const {
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(answer, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, at));
    return item;
  }
  static QList<QQuickItem *> textItemsIn(QQuickItem *item) {
    QList<QQuickItem *> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *at) {
      if (at->inherits("QQuickTextEdit")) found.append(at);
      for (QQuickItem *child : at->childItems()) walk(child);
    };
    walk(item);
    return found;
  }
  void scrollTo(double y) {
    flick->setProperty("contentY", y);
    shot = window.grabWindow();
  }

  // Counts every row item the answer ever made.
  struct Made : QObject {
    int rows = 0;
    bool eventFilter(QObject *, QEvent *event) override {
      if (event->type() == QEvent::ChildAdded && qobject_cast<QQuickItem *>(static_cast<QChildEvent *>(event)->child()))
        ++rows;
      return false;
    }
  } madeRows;
  QQuickWindow window;
  QQmlEngine engine;
  std::unique_ptr<QQuickItem> flick;
  QQuickItem *answer = nullptr;
  QString text;
  QImage shot;
};

TEST_P(LongMarkdown, RowsFarFromTheWindowHoldNoTextItems) {
  const int count = rows();
  ASSERT_GT(count, 100);
  ASSERT_GT(answer->implicitHeight(), 10 * window.height());
  EXPECT_TRUE(row(0));
  EXPECT_FALSE(row(count - 1));
  EXPECT_LT(made(), count / 4) << "rows far away are not made";
  EXPECT_EQ(madeRows.rows, made()) << "not even once, to be let go later";
  EXPECT_LT(textItemsIn(answer).size(), count / 4) << "and hold no text items";
  const double firstHeight = row(1)->height();

  scrollTo(answerTop() + answer->implicitHeight() - window.height());
  ASSERT_TRUE(row(count - 1)) << "rows scrolled to are made in the frame that scrolled";
  EXPECT_FALSE(row(1)) << "rows scrolled away are let go";
  EXPECT_GT(row(count - 1)->height(), 0);
  int ink = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) ink += qGray(shot.pixel(x, y)) < 128;
  EXPECT_GT(ink, 500) << "the rows scrolled to are drawn in the frame that scrolled";

  // Back at the top, the made rows stand where they stood, one after another.
  scrollTo(answerTop());
  ASSERT_TRUE(row(1));
  EXPECT_DOUBLE_EQ(row(1)->height(), firstHeight);
  for (int at = 1; row(at); ++at)
    ASSERT_DOUBLE_EQ(row(at)->y(), row(at - 1)->y() + row(at - 1)->height()) << "row " << at << " lost its place";
}

// Far down a long answer, where the made rows stand on an item of their
// own, a drag with the mouse still selects the text under it.
TEST_P(LongMarkdown, AMouseDragFarDownSelectsTheTextUnderIt) {
  // In a plain flickable the sanitizer build's slow synthetic drag is taken
  // by the flickable itself, with the rows on their own item or not.
  if (!GetParam()) GTEST_SKIP() << "the chat's list only";
  scrollTo(answerTop() + answer->implicitHeight() - window.height());
  QQuickItem *target = nullptr;
  for (QQuickItem *item : textItemsIn(answer)) {
    const QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (shown.top() > 20 && shown.bottom() < window.height() - 20 && item->width() > 200 &&
        item->property("text").toString().trimmed().size() > 20) {
      target = item;
      break;
    }
  }
  ASSERT_TRUE(target) << "a text row inside the window";
  ASSERT_GT(answer->childItems().value(0)->y(), window.height()) << "the rows' own item stands far down";
  const double line = target->height() / std::max(1, target->property("lineCount").toInt()) / 2;
  const QPointF from = target->mapToScene(QPointF(2, line));
  const QPointF to = target->mapToScene(QPointF(target->width() / 2, line));
  QTest::mousePress(&window, Qt::LeftButton, {}, from.toPoint());
  for (int step = 1; step <= 10; ++step)
    QTest::mouseMove(&window, (from + (to - from) * step / 10.0).toPoint(), 20);
  QTest::mouseRelease(&window, Qt::LeftButton, {}, to.toPoint(), 20);
  EXPECT_FALSE(target->property("selectedText").toString().isEmpty());
}

// What the user reads stays put while rows above it are made for the first
// time and take heights other than their estimate.
TEST_P(LongMarkdown, RowsMadeAboveTheWindowDoNotMoveWhatItShows) {
  scrollTo(answerTop() + answer->implicitHeight() - window.height());
  scrollTo(answerTop() + answer->implicitHeight() / 2);
  const int shown = [&] {
    for (int at = 0;; ++at)
      if (row(at) && row(at)->mapToScene({0, row(at)->height()}).y() > 0) return at;
  }();
  const double onScreen = row(shown)->mapToScene({0, 0}).y();
  // Up by a little over a window, rows above made anew; then back down by
  // as much.
  const double y = flick->property("contentY").toDouble();
  scrollTo(y - 1.5 * window.height());
  scrollTo(flick->property("contentY").toDouble() + 1.5 * window.height());
  ASSERT_TRUE(row(shown));
  EXPECT_NEAR(row(shown)->mapToScene({0, 0}).y(), onScreen, 1.0);
}

// Copy and selection never go through rows that are not made: the answer's
// copy control copies the model's whole text, and a block whose text is
// selected keeps its item while it is scrolled away.
TEST_P(LongMarkdown, CopyAndSelectionOfTheWholeAnswerGiveItsWholeText) {
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Q7\nCopyAction {}", QUrl(QStringLiteral("file:///copy.qml")));
  std::unique_ptr<QObject> copy(component.create());
  ASSERT_TRUE(copy) << component.errorString().toStdString();
  copy->setProperty("text", answer->property("text"));
  QMetaObject::invokeMethod(copy.get(), "copy");
  ClipboardText clipboard;
  EXPECT_EQ(clipboard.text(), text);
  EXPECT_LT(made(), rows() / 4);

  QQuickItem *first = textItemsIn(row(1)).value(0);
  ASSERT_TRUE(first);
  first->forceActiveFocus();
  QMetaObject::invokeMethod(first, "selectAll");
  const QString selected = first->property("selectedText").toString();
  ASSERT_FALSE(selected.isEmpty());
  scrollTo(answerTop() + answer->implicitHeight() - window.height());
  ASSERT_TRUE(row(1)) << "the row with the selection is kept";
  EXPECT_EQ(textItemsIn(row(1)).value(0), first);
  EXPECT_EQ(first->property("selectedText").toString(), selected);
}

INSTANTIATE_TEST_SUITE_P(InAFlickableAndInAList, LongMarkdown, ::testing::Bool());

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
