// Probes per second: a mixed folder of 1,000 files, one long MP4 whose
// moov is large, and a 64 MiB zero-filled ".jpg" (the bounded marker walk).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "core/video/jianying/media_probe.h"
#include "support/paths.h"

namespace {

using namespace Qt::StringLiterals;

// Makes sample media once with external tools, then times q7::probeMediaFile over three kinds of
// input. media() does the making on its first call, ahead of the timed loop, and the benchmarks
// afterwards just read the stored paths. The probes go through probeQuietly, so a file that the
// probe rejects still counts as a probe. A tool that fails ends the whole process, since there
// would be nothing to measure.
void run(const QString &program, const QStringList &arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(600000) || process.exitCode() != 0) {
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
    std::exit(1);
  }
}

struct Media {
  QTemporaryDir dir;
  QStringList mixed;
  QString longClip;
  QString zeros;

  Media() {
    const QString made = dir.filePath(u"made"_s);
    run(u"bash"_s, {q7::test::fixturePath(u"video/make-media"_s), made});
    const QStringList names = QDir(made).entryList(QDir::Files, QDir::Name);
    for (int i = 0; i < 1000; ++i) {
      const QString name = names[i % names.size()];
      // The index in front keeps the copies apart when the names wrap around: with 8 names, files
      // 0 and 8 share a source but not a path.
      const QString copy = dir.filePath(QString::number(i) + u'_' + name);
      QFile::copy(made + u'/' + name, copy);
      mixed.append(copy);
    }
    longClip = dir.filePath(u"long.mp4"_s);
    // Ten minutes at 25 frames a second give about 15,000 video samples to index, while the tiny
    // picture keeps the encoding quick.
    run(u"ffmpeg"_s, {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-nostdin"_s, u"-y"_s, u"-f"_s, u"lavfi"_s,
                      u"-i"_s, u"testsrc2=size=64x48:rate=25:duration=600"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                      u"sine=duration=600"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-c:a"_s,
                      u"aac"_s, u"-shortest"_s, longClip});
    zeros = dir.filePath(u"x.jpg"_s);
    QFile file(zeros);
    // Growing an empty file with resize fills it with zeros without writing them from here; 64 <<
    // 20 is 67,108,864 bytes.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(64) << 20)) std::exit(1);
  }
};

Media &media() {
  static Media m;
  return m;
}

void probeQuietly(const QString &path) {
  try {
    benchmark::DoNotOptimize(q7::probeMediaFile(path));
  } catch (const q7::MediaProbeException &) {
  }
}

void BM_MixedFolder(benchmark::State &state) {
  const QStringList &files = media().mixed;
  for (auto _ : state) {
    for (const QString &path : files) probeQuietly(path);
  }
  state.SetItemsProcessed(state.iterations() * files.size());
}
BENCHMARK(BM_MixedFolder)->Unit(benchmark::kMillisecond);

void BM_LongMp4(benchmark::State &state) {
  const QString path = media().longClip;
  for (auto _ : state) {
    for (int i = 0; i < 500; ++i) probeQuietly(path);
  }
  // Must match the 500 probes of the inner loop, or the reported rate is wrong.
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_LongMp4)->Unit(benchmark::kMillisecond);

void BM_ZeroFilledJpeg(benchmark::State &state) {
  const QString path = media().zeros;
  for (auto _ : state) probeQuietly(path);
}
BENCHMARK(BM_ZeroFilledJpeg)->Unit(benchmark::kMillisecond);

}  // namespace
