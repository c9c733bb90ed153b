// takeSnapshot over a large control tree: 2,000 elements and 24 recognition
// regions, every channel call answered at once, so what is measured is the
// merge itself (mapping, covering cells, explaining lines, sorting).

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include "core/desktop/desktop_channel.h"
#include "core/desktop/desktop_session.h"
#include "services/desktop/windows_desktop_driver.h"

namespace {

using namespace Qt::StringLiterals;

QVariant number(qint64 value) { return QVariant::fromValue<qint64>(value); }

QVariantMap rect(QVariantMap map, qint64 left, qint64 top, qint64 width, qint64 height) {
  map.insert(u"left"_s, number(left));
  map.insert(u"top"_s, number(top));
  map.insert(u"width"_s, number(width));
  map.insert(u"height"_s, number(height));
  return map;
}

class InstantChannel : public q7::DesktopChannel {
 public:
  InstantChannel() {
    QVariantList elements;
    // A checkerboard of buttons over a 4000 × 1800 image leaves 30 open
    // regions, of which 24 are read.
    for (int row = 0; row < 6; ++row)
      for (int column = row % 2; column < 10; column += 2)
        elements << rect({{u"name"_s, u"格子"_s}, {u"type"_s, number(50000)}, {u"interactive"_s, true}}, column * 400,
                         row * 300, 400, 300);
    for (int i = elements.size(); i < 2000; ++i)
      elements << rect({{u"name"_s, u"项目 %1"_s.arg(i)}, {u"type"_s, number(50020)}, {u"enabled"_s, true}},
                       (i * 37) % 3900, (i * 53) % 1750, 90, 24);
    tree_ = {{u"status"_s, u"ok"_s}, {u"elements"_s, elements}, {u"visited"_s, number(2000)}};
    QVariantList lines;
    for (int i = 0; i < 8; ++i) lines << rect({{u"text"_s, u"第 %1 行文字"_s.arg(i)}}, 10, i * 30, 200, 20);
    ocr_ = {{u"status"_s, u"ok"_s}, {u"lines"_s, lines}};
  }
  QCoro::Task<QVariant> invoke(QString method, QVariant) override {
    if (method == u"subtree") co_return tree_;
    if (method == u"ocr") co_return ocr_;
    throw q7::ChannelNotImplementedError(method);
  }
  void setHandler(q7::DesktopCallHandler) override {}

 private:
  QVariantMap tree_;
  QVariantMap ocr_;
};

// The image's size is all the snapshot reads of a capture.
class LargeImageDriver : public q7::WindowsDesktopDriver {
 public:
  using WindowsDesktopDriver::WindowsDesktopDriver;
  QCoro::Task<q7::DesktopScreenshot> capture() override {
    co_return q7::DesktopScreenshot{.rect = {0, 0, 4000, 1800}, .imageWidth = 4000, .imageHeight = 1800};
  }
};

void BM_TakeSnapshot2000Elements(benchmark::State &state) {
  static int argc = 1;
  static char name[] = "desktop_bench";
  static char *argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);  // lives as long as the process
  q7::DesktopSession session(std::make_shared<LargeImageDriver>(std::make_shared<InstantChannel>()));
  for (auto _ : state) {
    // Every call answers without suspending, so the task has finished here.
    auto task = session.takeSnapshot();
    benchmark::DoNotOptimize(session.lastSnapshot());
  }
  state.counters["listed"] = static_cast<double>(session.lastSnapshot()->elements().size());
}
BENCHMARK(BM_TakeSnapshot2000Elements)->Unit(benchmark::kMillisecond);

}  // namespace
