#pragma once
// The recogniser proper, built as a module of its own (q7ocr) and loaded at
// the first recognition: the engine's library and the forty it pulls in
// (image codecs, archives, TLS) then stay out of a program that never reads
// the screen. Plain types only across the boundary: the module links the
// engine and nothing of ours.

#include <string>
#include <vector>

namespace q7 {

class OcrBackend {
 public:
  enum class Outcome { ok, timeout, failed };
  struct Line {
    std::string utf8;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
  };

  virtual ~OcrBackend() = default;
  // Loads the simplified Chinese and English models from dataFolder;
  // false when they could not be loaded.
  virtual bool init(const std::string &dataFolder) = 0;
  // Reads 8-bit RGB pixels, giving up after timeBoundMs; the lines in
  // reading order, boxes relative to the picture.
  virtual Outcome recognize(const unsigned char *rgb, int width, int height, int bytesPerLine, int timeBoundMs,
                            std::vector<Line> &lines) = 0;
};

// The module's one export.
using CreateOcrBackend = OcrBackend *(*)();
inline constexpr const char *kCreateOcrBackendSymbol = "q7_create_ocr_backend";

}  // namespace q7
