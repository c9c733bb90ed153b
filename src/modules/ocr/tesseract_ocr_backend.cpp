// The text recogniser over libtesseract, loaded by OcrEngine at its first
// call.

#include "services/platform/linux_desktop/ocr_backend.h"

#include <dlfcn.h>

#include <memory>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

namespace {

// The engine's OpenMP loops run on the calling thread alone. The runtime
// ends the whole process when it cannot make a thread for a loop (the
// user's process limit reached, a fork bomb in a code run), and threads it
// asks for by number spin in their waits: on a busy machine a small picture
// took two minutes instead of two seconds. The engine's loops name their
// team's size themselves, which outranks a thread count; no parallel level
// allowed leaves every team at the thread that meets it. The setting is
// the calling thread's own: nothing in the environment changes, so the
// programs this one starts inherit nothing of it. Looked up at run time:
// the OpenMP runtime comes with the engine's library, loaded privately with
// this module.
void oneThread() {
  using SetLevels = void (*)(int);
  void *runtime = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (!runtime) return;
  if (const auto set = reinterpret_cast<SetLevels>(dlsym(runtime, "omp_set_max_active_levels"))) set(0);
  dlclose(runtime);
}

class TesseractBackend final : public q7::OcrBackend {
 public:
  bool init(const std::string &dataFolder) override {
    oneThread();
    if (api_.Init(dataFolder.c_str(), "chi_sim+eng", tesseract::OEM_LSTM_ONLY) != 0) return false;
    // Dots per inch of a screen: without it the engine guesses and warns.
    api_.SetVariable("user_defined_dpi", "96");
    api_.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    return true;
  }

  Outcome recognize(const unsigned char *rgb, int width, int height, int bytesPerLine, int timeBoundMs,
                    std::vector<Line> &lines) override {
    // Per call: the setting is the calling thread's, and the engine's worker
    // thread may have been replaced since the models were loaded.
    oneThread();
    api_.SetImage(rgb, width, height, 3, bytesPerLine);
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(timeBoundMs);
    const int failed = api_.Recognize(&monitor);
    if (monitor.deadline_exceeded()) {
      api_.Clear();
      return Outcome::timeout;
    }
    if (failed != 0) {
      api_.Clear();
      return Outcome::failed;
    }
    const std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
    const tesseract::PageIteratorLevel level = tesseract::RIL_TEXTLINE;
    if (it && !it->Empty(level)) {
      do {
        const std::unique_ptr<char[]> raw(it->GetUTF8Text(level));
        Line line;
        if (!raw || !it->BoundingBox(level, &line.left, &line.top, &line.right, &line.bottom)) continue;
        line.utf8 = raw.get();
        lines.push_back(std::move(line));
      } while (it->Next(level));
    }
    api_.Clear();
    return Outcome::ok;
  }

 private:
  tesseract::TessBaseAPI api_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) q7::OcrBackend *q7_create_ocr_backend() {
  return new TesseractBackend;
}
