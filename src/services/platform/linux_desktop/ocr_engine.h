#pragma once
// Text recognition for the channel's "ocr": libtesseract with the
// simplified Chinese and English models, sparse-text layout. One engine on
// one worker thread (made with the engine, so a recognition at the user's
// process limit makes none; the engine's OpenMP loops run on that thread
// alone, as the OpenMP runtime ends the process when it cannot make one),
// loaded at the first call (a quarter second and some
// 80 MB) and freed after a few idle minutes, so an idle assistant stays
// small. The engine's library comes in a module of ours (ocr_backend.h),
// loaded at the first call too.
//
// "ocr" (`OcrEngine`): the region captured over X, then libtesseract
// (chi_sim+eng, sparse text) on one worker thread of its own; loaded at the
// first call, freed after three idle minutes. Tesseract sits in a module of its
// own, `q7ocr` (`src/modules/ocr/`, behind `ocr_backend.h`), loaded by the path
// it was built at on the first call and kept: a start does not map the forty
// libraries it brings; a module that cannot be loaded is "unavailable" with the
// loader's reason; 20 s per region (then "timeout"); no language data
// (`TESSDATA_PREFIX` set empty, or Debian's folder without the models) is
// "unavailable". Blanks the Chinese model puts between wide characters are
// dropped.

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace q7 {

struct RecognizedLine {
  QString text;
  // Relative to the picture's top-left corner.
  QRect box;
  bool operator==(const RecognizedLine &) const = default;
};

struct Recognition {
  enum class Status { ok, timeout, unavailable };
  Status status = Status::ok;
  QString error;
  QList<RecognizedLine> lines;
};

// The folder holding chi_sim and eng data: TESSDATA_PREFIX when set (empty
// means none), else Debian's. None when either model is missing there.
std::optional<QString> recognitionDataFolder();

// The Chinese model puts a blank between every two characters; readers
// (and similarity checks) expect the line as written.
QString tidyRecognizedLine(const QString &line);

class OcrEngine {
 public:
  static constexpr int kIdleUnloadMs = 3 * 60 * 1000;
  static constexpr int kRegionTimeBoundMs = 20'000;

  // The module built beside the program.
  static QString defaultModulePath();

  explicit OcrEngine(QString modulePath = defaultModulePath());
  ~OcrEngine();
  OcrEngine(const OcrEngine &) = delete;
  OcrEngine &operator=(const OcrEngine &) = delete;

  // Recognises picture on the engine's thread; boxes relative to it.
  QCoro::Task<Recognition> recognize(QImage picture, int timeBoundMs = kRegionTimeBoundMs);
  // Whether the engine is loaded right now (for the idle release's tests).
  bool loaded() const;
  // Frees the engine now when no call is running.
  void unload();

  // The channel reply of a recognition.
  static QVariantMap reply(const Recognition &recognition);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace q7
