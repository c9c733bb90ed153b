/*
 * Checks the texts a user sees when a model request fails, and the table of preset services. A
 * message is chosen by HTTP status and by whether pictures were sent, then completed with a detail
 * from the reply's body where one can be read. The presets are checked for their order, for lookup
 * by id and for the addresses they carry.
 */
#include "core/llm/llm_error_text.h"

#include <gtest/gtest.h>

#include "core/llm/llm_exception.h"
#include "core/llm/llm_provider.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

TEST(LlmErrorText, FirstMatchingRowGivesTheMessage) {
  const QString bad = uR"({"error":{"message":"bad"}})"_s;
  struct Case {
    int status;
    QString body;
    bool images;
    QString expected;
  };
  // Pictures change the text for 400 and 413, but 403 keeps its own even with them. The detail
  // comes from the error member, as its message, its plain text or compact JSON; HTML, an array or
  // a body without that member adds nothing.
  const std::vector<Case> cases = {
      {400, bad, false, u"请求失败（HTTP 400：bad）"_s},
      {400, bad, true, u"这个模型可能不支持图片，或者这张图太大了。去设置里换一个能看图的试试（bad）"_s},
      {413, u"too big"_s, true, u"这个模型可能不支持图片，或者这张图太大了。去设置里换一个能看图的试试"_s},
      {401, u"<html>nope</html>"_s, false, u"这个 API Key 不对或没权限，去设置里检查一下"_s},
      {403, uR"({"error":"denied"})"_s, true, u"这个 API Key 不对或没权限，去设置里检查一下（denied）"_s},
      {402, uR"({"error":{"code":1}})"_s, false, u"账户余额不足了（{\"code\":1}）"_s},
      {404, uR"({"message":"no error member"})"_s, false,
       u"地址或模型名不对（HTTP 404）。最可能是模型名过期了，或者这个模型要充值/没给账户开通——有些平台对这两种情况统一回 404。去设置里点「拉取模型列表」，挑一个你的账号现在真能用的名字，顺便对一下地址。"_s},
      {429, uR"({"error":{"message":"慢点"}})"_s, false, u"请求太频繁，等一下再试（慢点）"_s},
      {418, QString(), false, u"请求失败（HTTP 418）"_s},
      {503, uR"([1])"_s, false, u"模型服务端出错了（503），过会儿再试"_s},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(humanizeLlmError(c.status, c.body, c.images), c.expected) << c.status;
  }
  EXPECT_EQ(retrySuffix(0), QString());
  EXPECT_EQ(retrySuffix(2), u"（已重试 2 次）"_s);
}

TEST(LlmException, TextFormNamesTheStatus) {
  // The exception's text is UTF-8 and puts "null" where no status was given.
  EXPECT_STREQ(LlmException(u"坏了"_s, 503).what(), "LlmException(503): 坏了");
  EXPECT_STREQ(LlmException(u"断了"_s).what(), "LlmException(null): 断了");
}

TEST(LlmProvider, EightPresetsInOrderFoundByExactId) {
  QStringList ids;
  for (const LlmProvider &provider : llmProviders()) ids.append(provider.id);
  EXPECT_EQ(ids, (QStringList{u"deepseek"_s, u"dashscope"_s, u"zhipu"_s, u"moonshot"_s, u"siliconflow"_s, u"openai"_s,
                              u"ollama"_s, u"custom"_s}));
  // Lookup is case-sensitive, so a differently written id finds nothing.
  EXPECT_FALSE(providerById(u"DeepSeek"_s).has_value());
  const std::optional<LlmProvider> ollama = providerById(u"ollama"_s);
  ASSERT_TRUE(ollama.has_value());
  EXPECT_EQ(*ollama, llmProviders()[6]);
  EXPECT_EQ(ollama->baseUrl, u"http://127.0.0.1:11434/v1"_s);
  EXPECT_FALSE(ollama->keyPageUrl.has_value());
  const LlmProvider custom = *providerById(u"custom"_s);
  EXPECT_TRUE(custom.baseUrl.isEmpty() && custom.defaultModel.isEmpty() && !custom.keyPageUrl);
  // The first six are reached over https and have a page for getting a key. The last two are left
  // out: one is a local http address, the other is blank for the user to fill in.
  for (const LlmProvider &provider : llmProviders().mid(0, 6)) {
    EXPECT_TRUE(provider.baseUrl.startsWith(u"https://"_s)) << provider.id.toStdString();
    EXPECT_TRUE(provider.keyPageUrl.has_value()) << provider.id.toStdString();
  }
  EXPECT_TRUE(providerById(u"dashscope"_s)->baseUrl.endsWith(u"/compatible-mode/v1"_s));
  EXPECT_TRUE(providerById(u"zhipu"_s)->baseUrl.endsWith(u"/api/paas/v4"_s));
}

}  // namespace
}  // namespace q7
