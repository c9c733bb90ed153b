#include "services/platform/linux_desktop/ocr_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

#include "core/util/held_threads.h"
#include "services/platform/linux_desktop/ocr_backend.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

bool isWide(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F);
}

// The recogniser's module, loaded once and kept: the engine's library
// would not survive being unloaded and loaded again.
std::unique_ptr<OcrBackend> makeBackend(const QString &modulePath, QString *error) {
  QLibrary module(modulePath);
  if (!module.load()) {
    *error = module.errorString();
    return nullptr;
  }
  const auto create = reinterpret_cast<CreateOcrBackend>(module.resolve(kCreateOcrBackendSymbol));
  if (!create) {
    *error = module.errorString();
    return nullptr;
  }
  return std::unique_ptr<OcrBackend>(create());
}

}  // namespace

std::optional<QString> recognitionDataFolder() {
  QString folder = u"/usr/share/tesseract-ocr/5/tessdata"_s;
  if (qEnvironmentVariableIsSet("TESSDATA_PREFIX")) folder = qEnvironmentVariable("TESSDATA_PREFIX");
  if (folder.isEmpty()) return std::nullopt;
  const QDir dir(folder);
  for (const QString &model : {u"chi_sim.traineddata"_s, u"eng.traineddata"_s})
    if (!QFileInfo(dir.filePath(model)).isFile()) return std::nullopt;
  return dir.absolutePath();
}

QString tidyRecognizedLine(const QString &line) {
  const QList<uint> characters = line.trimmed().toUcs4();
  QString tidy;
  char32_t last = 0;
  for (qsizetype i = 0; i < characters.size(); ++i) {
    const char32_t c = characters[i];
    if (c == U' ' || c == U'\t') {
      qsizetype next = i;
      while (next < characters.size() && (characters[next] == U' ' || characters[next] == U'\t')) ++next;
      // Blanks between Latin words stay; between two wide characters
      // the model made them up.
      if (!(isWide(last) && next < characters.size() && isWide(characters[next]))) tidy += u' ';
      i = next - 1;
      continue;
    }
    tidy += QString::fromUcs4(&c, 1);
    last = c;
  }
  return tidy;
}

struct OcrEngine::State {
  QString modulePath;
  QMutex lock;  // guards api
  std::unique_ptr<OcrBackend> api;
  QTimer idle;
  // Declared last, so it goes first: its end waits for the jobs that use
  // the members above.
  QThreadPool thread;

  void unload() {
    // On the engine's thread, after whatever runs there now.
    (void)QtConcurrent::run(&thread, [this] {
      QMutexLocker locker(&lock);
      api.reset();
    });
  }
};

QString OcrEngine::defaultModulePath() { return QStringLiteral(Q7_OCR_MODULE); }

OcrEngine::OcrEngine(QString modulePath) : state_(std::make_shared<State>()) {
  state_->modulePath = std::move(modulePath);
  // One thread: the engine recognises one picture at a time, and a second
  // engine would double the memory. Made now and kept: one made at the
  // first picture could meet the user's process limit, and a pool that
  // could not make its thread never runs the job nor ends.
  state_->thread.setMaxThreadCount(1);
  state_->thread.setObjectName(u"recognition"_s);
  makePoolThreadsNow(state_->thread);
  state_->idle.setSingleShot(true);
  state_->idle.setInterval(kIdleUnloadMs);
  State *state = state_.get();
  QObject::connect(&state_->idle, &QTimer::timeout, &state_->idle, [state] { state->unload(); });
}

OcrEngine::~OcrEngine() { state_->idle.stop(); }

bool OcrEngine::loaded() const {
  QMutexLocker locker(&state_->lock);
  return state_->api != nullptr;
}

void OcrEngine::unload() { state_->unload(); }

QCoro::Task<Recognition> OcrEngine::recognize(QImage picture, int timeBoundMs) {
  const std::shared_ptr<State> state = state_;
  state->idle.stop();
  // The job holds the state by pointer: this coroutine keeps it alive until
  // the job is done, and the job must never be the one to end it.
  QFuture<Recognition> future = QtConcurrent::run(&state->thread, [state = state.get(), picture, timeBoundMs]() -> Recognition {
    Recognition result;
    QMutexLocker locker(&state->lock);
    if (!state->api) {
      const std::optional<QString> folder = recognitionDataFolder();
      if (!folder) {
        result.status = Recognition::Status::unavailable;
        result.error = u"这台电脑上认不了字（没装简体中文和英文的识别数据）。"_s;
        return result;
      }
      QString error;
      std::unique_ptr<OcrBackend> api = makeBackend(state->modulePath, &error);
      if (!api) {
        result.status = Recognition::Status::unavailable;
        result.error = u"这台电脑上认不了字（识别引擎没能加载：%1）。"_s.arg(error);
        return result;
      }
      if (!api->init(folder->toLocal8Bit().toStdString())) {
        result.status = Recognition::Status::unavailable;
        result.error = u"这台电脑上认不了字（识别引擎没能加载语言数据）。"_s;
        return result;
      }
      state->api = std::move(api);
    }
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull() || rgb.width() < 3 || rgb.height() < 3) return result;
    std::vector<OcrBackend::Line> lines;
    const OcrBackend::Outcome outcome =
        state->api->recognize(rgb.constBits(), rgb.width(), rgb.height(), int(rgb.bytesPerLine()), timeBoundMs, lines);
    if (outcome == OcrBackend::Outcome::timeout) {
      result.status = Recognition::Status::timeout;
      return result;
    }
    for (const OcrBackend::Line &line : lines) {
      const QString text = tidyRecognizedLine(QString::fromStdString(line.utf8));
      if (text.isEmpty()) continue;
      result.lines << RecognizedLine{text, QRect(line.left, line.top, line.right - line.left, line.bottom - line.top)};
    }
    return result;
  });
  Recognition recognition = co_await future;
  state->idle.start();
  co_return recognition;
}

QVariantMap OcrEngine::reply(const Recognition &recognition) {
  switch (recognition.status) {
    case Recognition::Status::timeout:
      return {{u"status"_s, u"timeout"_s}};
    case Recognition::Status::unavailable:
      return {{u"status"_s, u"unavailable"_s}, {u"error"_s, recognition.error}};
    case Recognition::Status::ok:
      break;
  }
  QVariantList lines;
  for (const RecognizedLine &line : recognition.lines)
    lines << QVariantMap{{u"text"_s, line.text},
                         {u"left"_s, qint64(line.box.x())},
                         {u"top"_s, qint64(line.box.y())},
                         {u"width"_s, qint64(line.box.width())},
                         {u"height"_s, qint64(line.box.height())}};
  return {{u"status"_s, u"ok"_s}, {u"lines"_s, lines}};
}

}  // namespace q7
