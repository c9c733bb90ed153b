/*
 * Holds the preset table and finds entries in it by id. The table is built on the first call of
 * llmProviders and handed out by reference from then on; providerById scans it in order and
 * returns a copy, or nullopt for an unknown id.
 */
#include "core/llm/llm_provider.h"

using namespace Qt::StringLiterals;

namespace q7 {

const QList<LlmProvider> &llmProviders() {
  // The "custom" entry has no address of its own: chatCompletionsUrl keeps an empty base empty,
  // and streamChat then throws before sending anything.
  static const QList<LlmProvider> providers = {
      {u"deepseek"_s, u"深度求索"_s, u"https://api.deepseek.com"_s, u"deepseek-flash"_s,
       u"https://platform.deepseek.com/api_keys"_s},
      {u"dashscope"_s, u"通义千问"_s, u"https://dashscope.aliyuncs.com/compatible-mode/v1"_s, u"qwen3.8-flash"_s,
       u"https://bailian.console.aliyun.com/?apiKey=1"_s},
      {u"zhipu"_s, u"智谱 GLM"_s, u"https://open.bigmodel.cn/api/paas/v4"_s, u"glm-4.7"_s,
       u"https://open.bigmodel.cn/usercenter/apikeys"_s},
      {u"moonshot"_s, u"月之暗面 Kimi"_s, u"https://api.moonshot.cn/v1"_s, u"kimi-k2.6"_s,
       u"https://platform.moonshot.cn/console/api-keys"_s},
      {u"siliconflow"_s, u"硅基流动"_s, u"https://api.siliconflow.cn/v1"_s, u"Qwen/Qwen3-8B"_s,
       u"https://cloud.siliconflow.cn/account/ak"_s},
      {u"openai"_s, u"OpenAI"_s, u"https://api.openai.com/v1"_s, u"gpt-4o-mini"_s,
       u"https://platform.openai.com/api-keys"_s},
      {u"ollama"_s, u"本机 Ollama"_s, u"http://127.0.0.1:11434/v1"_s, u"qwen3:8b"_s, std::nullopt},
      {u"custom"_s, u"自定义"_s, QString(), QString(), std::nullopt},
  };
  return providers;
}

std::optional<LlmProvider> providerById(const QString &id) {
  for (const LlmProvider &provider : llmProviders()) {
    if (provider.id == id) return provider;
  }
  return std::nullopt;
}

}  // namespace q7
