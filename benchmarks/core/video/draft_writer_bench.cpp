// A large storyboard: 500 video shots cut from 10 clips, each with an
// intro, an outro, a transition and two keyframes; 500 subtitles with an
// intro and a loop; 3 audio pieces. Measures parsing and the whole build
// (probing, copying, laying out, writing both files), then the check of the
// built draft and its install into a library (the copy plus the rewrite of
// a content file of about 2 MB).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstdlib>

#include "core/video/jianying/draft_verifier.h"
#include "core/video/jianying/draft_writer.h"
#include "core/video/jianying/jianying_drafts.h"
#include "support/paths.h"

namespace {

using namespace Qt::StringLiterals;
using q7::Json;

// Makes one large synthetic storyboard in a temporary folder and times four stages over it:
// parsing, building, verifying and installing a draft. fixture() makes the media, the effect
// catalog and the storyboard on the first call, and later calls share them. The build writes into
// a folder of its own, while verifying and installing start from the single draft that
// builtDraft() makes. Each benchmark fetches its inputs through these two functions before its
// timed loop, so any one of them can run alone and the setup stays out of its figure.
struct Fixture {
  QTemporaryDir dir;
  Json storyboard;
  std::shared_ptr<const q7::EffectCatalog> catalog;

  Fixture() {
    // The build awaits a worker, which needs an event loop.
    if (!QCoreApplication::instance()) {
      // QCoreApplication keeps references to argc and argv, so both must live as long as the
      // application object; locals without static would dangle once this constructor returns.
      static int argc = 1;
      static char name[] = "core_video_bench";
      static char *argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);  // lives as long as the process
    }
    const QString made = dir.filePath(u"made"_s);
    QProcess make;
    make.start(u"bash"_s, {q7::test::fixturePath(u"video/make-media"_s), made});
    // waitForFinished is also false when bash could not be started, so this covers a missing
    // shell, a run longer than ten minutes and a failing script.
    if (!make.waitForFinished(600000) || make.exitCode() != 0) {
      std::fprintf(stderr, "make-media failed: %s\n", make.readAllStandardError().constData());
      std::exit(1);
    }
    QStringList clips;
    for (int i = 0; i < 10; ++i) {
      clips.append(dir.filePath(u"clip%1.mp4"_s.arg(i)));
      QFile::copy(made + u"/clip.mp4"_s, clips.last());
    }
    Json catalogJson = Json::object();
    for (const char *category : {"transitions", "video_in", "video_out", "text_in", "text_loop"}) {
      Json list = Json::array();
      for (int i = 0; i < 400; ++i) {
        const std::string id = std::string(category) + std::to_string(i);
        // The category is part of the id, so ids stay distinct across categories: entry 7 of
        // video_in is named "Effect video_in7", with e "video_in7" and r "rvideo_in7".
        list.push_back({{"n", "Effect " + id}, {"e", id}, {"r", "r" + id}, {"d", 300000}});
      }
      catalogJson[category] = list;
    }
    catalog = std::make_shared<const q7::EffectCatalog>(
        q7::EffectCatalog::fromJsonString(q7::fromStd(q7::dumpJson(catalogJson))));

    Json video = Json::array();
    Json text = Json::array();
    for (int i = 0; i < 500; ++i) {
      // Each category holds 400 effects, so the number wraps: shot 399 uses effect 399 and shot
      // 400 uses effect 0 again. A larger number would name an effect the catalog does not have.
      const std::string n = std::to_string(i % 400);
      // Shots touch end to start, 500 of 1.5 s making 750 s. The outro is written
      // "effect_video_out7" where the catalog has "Effect video_out7", so an exact comparison of
      // the two names would not match.
      video.push_back({{"material", q7::toStd(clips[i % 10])},
                       {"start", i * 1.5},
                       {"duration", 1.5},
                       {"source_start", 0.2},
                       {"intro", "Effect video_in" + n},
                       {"outro", {{"name", "effect_video_out" + n}, {"duration", 0.3}}},
                       {"transition", "Effect transitions" + n},
                       {"keyframes", {{"uniform_scale", 0, 1.0}, {"uniform_scale", 1.5, 1.05}}}});
      text.push_back({{"text", "第 " + std::to_string(i) + " 句字幕"},
                      {"start", i * 1.5},
                      {"duration", 1.4},
                      {"intro", "Effect text_in" + n},
                      {"loop", "Effect text_loop" + n}});
    }
    Json audio = Json::array();
    for (int i = 0; i < 3; ++i) {
      // The pieces start at 0, 200 and 400 s, inside the 750 s of video, and all name the same
      // file.
      audio.push_back({{"material", q7::toStd(made + u"/sound.wav"_s)}, {"start", i * 200}, {"fade_in", 1}});
    }
    storyboard = {{"name", "bench"}, {"video", video}, {"text", text}, {"audio", audio}};
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_ParseStoryboard(benchmark::State &state) {
  const Json &storyboard = fixture().storyboard;
  for (auto _ : state) benchmark::DoNotOptimize(q7::Storyboard::parse(storyboard));
}
BENCHMARK(BM_ParseStoryboard)->Unit(benchmark::kMillisecond);

void BM_BuildDraft(benchmark::State &state) {
  Fixture &f = fixture();
  const q7::Storyboard board = q7::Storyboard::parse(f.storyboard);
  // The fixed seed gives each call of this function the same random sequence; the iterations
  // within one call continue it.
  const q7::JianyingDraftWriter writer(f.catalog, std::make_shared<QRandomGenerator>(1));
  const QString out = f.dir.filePath(u"out"_s);
  // mkpath also succeeds when the folder exists, which matters because the library may call this
  // function several times while it settles the iteration count.
  QDir().mkpath(out);
  for (auto _ : state) {
    q7::DraftBuildResult result = QCoro::waitFor(writer.build(board, out));
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_BuildDraft)->Unit(benchmark::kMillisecond);

// The draft the last two measure, built once.
const QString &builtDraft() {
  static const QString draft = [] {
    Fixture &f = fixture();
    const q7::JianyingDraftWriter writer(f.catalog, std::make_shared<QRandomGenerator>(2));
    // A folder apart from BM_BuildDraft's "out", so the draft measured later is not mixed with
    // that benchmark's output.
    const QString out = f.dir.filePath(u"verified"_s);
    QDir().mkpath(out);
    return QCoro::waitFor(writer.build(q7::Storyboard::parse(f.storyboard), out)).draftDir;
  }();
  return draft;
}

void BM_VerifyDraft(benchmark::State &state) {
  const QString draft = builtDraft();
  for (auto _ : state) {
    q7::DraftReport report = QCoro::waitFor(q7::verifyDraft(draft));
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_VerifyDraft)->Unit(benchmark::kMillisecond);

// No editor runs: the library's check answers at once.
class NoEditor final : public q7::ProcessLookup {
 public:
  QCoro::Task<q7::ProcessLook> look(qint64) override { co_return q7::ProcessLook{}; }
  // A fixed answer keeps the timing independent of the programs that happen to run on the machine.
  QCoro::Task<bool> isImageRunning(QString) override { co_return false; }
};

void BM_InstallDraft(benchmark::State &state) {
  Fixture &f = fixture();
  const QString draft = builtDraft();
  const QString local = f.dir.filePath(u"Local"_s);
  const QString indexFolder = local + u"/JianyingPro/User Data/Projects/com.lveditor.draft"_s;
  const QString root = f.dir.filePath(u"library"_s);
  QDir().mkpath(indexFolder);
  QDir().mkpath(root);
  QFile index(indexFolder + u"/root_meta_info.json"_s);
  if (!index.open(QIODevice::WriteOnly)) std::exit(1);
  index.write(QByteArray::fromStdString(
      q7::dumpJson(Json{{"all_draft_store", {{{"draft_name", "x"}, {"draft_root_path", q7::toStd(root)}}}}})));
  // Closing flushes the buffered bytes, so the index is complete on disk before the first install.
  index.close();
  q7::JianyingDrafts::Options options;
  options.processes = std::make_shared<NoEditor>();
  const q7::JianyingDrafts drafts(q7::Environment{{u"LOCALAPPDATA"_s, local}}, options);
  for (auto _ : state) {
    q7::InstallResult result = QCoro::waitFor(drafts.install(u"bench"_s, draft));
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_InstallDraft)->Unit(benchmark::kMillisecond);

}  // namespace
