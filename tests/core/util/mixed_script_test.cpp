/*
 * Checks how joinMixedScript glues pieces together: each is trimmed, blank ones vanish, and the
 * characters at a seam decide whether a blank goes in.
 */
#include "core/util/mixed_script.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Han against Han joins bare, and so does a bracket, as in 「pdf」. "v" and "38" have no Han side,
// yet a blank parts them.
TEST(MixedScript, JoinsPutBlanksOnlyBetweenHanAndLatin) {
  const struct {
    QStringList pieces;
    QString joined;
  } cases[] = {
      {{u"填"_s, u"自定义"_s, u"的 API Key"_s}, u"填自定义的 API Key"_s},
      {{u"填"_s, u"DeepSeek"_s, u"的 API Key"_s}, u"填 DeepSeek 的 API Key"_s},
      {{u"填"_s, u"智谱 GLM"_s, u"的 API Key"_s}, u"填智谱 GLM 的 API Key"_s},
      {{u"填"_s, u"  本机 Ollama "_s, u"的 API Key"_s}, u"填本机 Ollama 的 API Key"_s},
      {{u"卸载「"_s, u"pdf"_s, u"」？"_s}, u"卸载「pdf」？"_s},
      {{u"v"_s, u"38"_s}, u"v 38"_s},
      {{u""_s, u"名字"_s, u"  "_s}, u"名字"_s},
      // A Han character outside the basic plane is one code point.
      {{u"\U00020000"_s, u"x"_s}, u"\U00020000 x"_s},
  };
  for (const auto &c : cases) EXPECT_EQ(joinMixedScript(c.pieces), c.joined) << c.joined.toStdString();
}

}  // namespace
}  // namespace q7
