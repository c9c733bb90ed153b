#include "services/platform/linux_desktop/ocr_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

#include <dlfcn.h>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

bool isWide(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F);
}

// The engine's OpenMP loops ask for a fixed number of threads, whose
// waits spin: on a busy machine a small picture took two minutes instead of
// two seconds. With dynamic threads the runtime gives the loops only the
// processors the load leaves free. Looked up at run time: the OpenMP runtime
// comes with the engine's library, not with us.
void threadsByLoad() {
  using SetDynamic = void (*)(int);
  if (const auto set = reinterpret_cast<SetDynamic>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"))) set(1);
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
  QMutex lock;  // guards api
  std::unique_ptr<tesseract::TessBaseAPI> api;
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

OcrEngine::OcrEngine() : state_(std::make_shared<State>()) {
  // One thread: the engine recognises one picture at a time, and a second
  // engine would double the memory.
  state_->thread.setMaxThreadCount(1);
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
    threadsByLoad();
    if (!state->api) {
      const std::optional<QString> folder = recognitionDataFolder();
      if (!folder) {
        result.status = Recognition::Status::unavailable;
        result.error = u"这台电脑上认不了字（没装简体中文和英文的识别数据）。"_s;
        return result;
      }
      auto api = std::make_unique<tesseract::TessBaseAPI>();
      if (api->Init(folder->toLocal8Bit().constData(), "chi_sim+eng", tesseract::OEM_LSTM_ONLY) != 0) {
        result.status = Recognition::Status::unavailable;
        result.error = u"这台电脑上认不了字（识别引擎没能加载语言数据）。"_s;
        return result;
      }
      // Dots per inch of a screen: without it the engine guesses and warns.
      api->SetVariable("user_defined_dpi", "96");
      api->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
      state->api = std::move(api);
    }
    tesseract::TessBaseAPI &api = *state->api;
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull() || rgb.width() < 3 || rgb.height() < 3) return result;
    api.SetImage(rgb.constBits(), rgb.width(), rgb.height(), 3, int(rgb.bytesPerLine()));
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(timeBoundMs);
    const int failed = api.Recognize(&monitor);
    if (monitor.deadline_exceeded()) {
      api.Clear();
      result.status = Recognition::Status::timeout;
      return result;
    }
    if (failed == 0) {
      std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
      const tesseract::PageIteratorLevel level = tesseract::RIL_TEXTLINE;
      if (it && !it->Empty(level)) {
        do {
          const std::unique_ptr<char[]> raw(it->GetUTF8Text(level));
          int left = 0, top = 0, right = 0, bottom = 0;
          if (!raw || !it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
          const QString text = tidyRecognizedLine(QString::fromUtf8(raw.get()));
          if (text.isEmpty()) continue;
          result.lines << RecognizedLine{text, QRect(left, top, right - left, bottom - top)};
        } while (it->Next(level));
      }
    }
    api.Clear();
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
