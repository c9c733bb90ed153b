/*
 * Turns a refused request's status and body into the sentence a user reads, masks a key inside a
 * text and words the retry count. The client runs the body through withoutSecret first, so the
 * detail humanizeLlmError quotes is already masked, and appends retrySuffix last.
 */
#include "core/llm/llm_error_text.h"

#include "core/llm/chat_stream_parser.h"
#include "core/util/json.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString humanizeLlmError(int status, const QString &body, bool hasImages) {
  // The server's own words go inside brackets after ours; with a status,
  // in the same brackets.
  QString said;
  if (const std::optional<Json> json = parseJson(body); json && json->is_object() && json->contains("error"))
    said = readErrorField(json->at("error")).trimmed();
  const QString suffix = said.isEmpty() ? QString() : u"（"_s + said + u"）"_s;
  const auto withStatus = [&said](const QString &label) {
    return u"（"_s + label + (said.isEmpty() ? QString() : u"："_s + said) + u"）"_s;
  };
  // Has to come before the plain status checks: a 400 with images ends here, while a 400 without
  // them falls through to the status < 500 line.
  if (hasImages && (status == 400 || status == 413 || status == 415 || status == 422)) {
    return u"这个模型可能不支持图片，或者这张图太大了。去设置里换一个能看图的试试"_s + suffix;
  }
  if (status == 401 || status == 403) return u"这个 API Key 不对或没权限，去设置里检查一下"_s + suffix;
  if (status == 402) return u"账户余额不足了"_s + suffix;
  if (status == 404) {
    return u"地址或模型名不对"_s + withStatus(u"HTTP 404"_s) +
           u"。最可能是模型名过期了，或者这个模型要充值/没给账户开通——有些平台对这两种情况统一回 404。去设置里点「拉取模型列表」，挑一个你的账号现在真能用的名字，顺便对一下地址。"_s;
  }
  if (status == 429) return u"请求太频繁，等一下再试"_s + suffix;
  if (status < 500) return u"请求失败"_s + withStatus(u"HTTP "_s + QString::number(status));
  return u"模型服务端出错了"_s + withStatus(QString::number(status)) + u"，过会儿再试"_s;
}

QString withoutSecret(QString text, const QString &secret) {
  const QString key = secret.trimmed();
  // QString::replace with an empty pattern would insert the mask around every character, so a
  // blank key leaves the text alone.
  if (key.isEmpty()) return text;
  return text.replace(key, u"••••（Key 已隐去）"_s);
}

QString retrySuffix(int attempt) {
  return attempt > 0 ? u"（已重试 "_s + QString::number(attempt) + u" 次）"_s : QString();
}

}  // namespace q7
