/*
 * Translates between the program's values and the chat-completions wire format. For a request,
 * chatRequestBody turns each message into JSON through messageToWire, which folds attachments into
 * the text of user messages, and serializes the whole. The URL helpers derive both endpoints from
 * one base address, and chatModelIds reads a model listing back into names. The functions keep no
 * state between calls.
 */
#include "core/llm/wire_format.h"

#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString textWithAttachments(const ChatMessage &message) {
  if (message.attachments.isEmpty()) return message.content;
  // Trailing blanks go so that exactly one empty line separates the text from the first
  // attachment; a message of attachments alone starts directly with the first marker.
  QString text = trimRight(message.content);
  for (const Attachment &attachment : message.attachments) {
    if (!text.isEmpty()) text += u"\n\n"_s;
    text += u"【附件："_s + attachment.name + (attachment.truncated ? u"，内容已截断"_s : QString()) + u"】\n"_s +
            attachment.text + u"\n【附件结束："_s + attachment.name + u"】"_s;
  }
  return text;
}

Json messageToWire(const ChatMessage &message) {
  Json wire = Json::object();
  wire["role"] = toStd(roleName(message.role));
  switch (message.role) {
    case Role::system:
      wire["content"] = toStd(message.content);
      break;
    case Role::user: {
      const QString text = textWithAttachments(message);
      // Without images the content is a plain string; with them it becomes an array of parts, text
      // first.
      if (message.images.isEmpty()) {
        wire["content"] = toStd(text);
        break;
      }
      Json parts = Json::array();
      // An images-only message gets no empty text part.
      if (!text.isEmpty()) parts.push_back(Json{{"type", "text"}, {"text", toStd(text)}});
      for (const ImagePart &image : message.images) {
        parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", toStd(image.dataUrl())}}}});
      }
      wire["content"] = std::move(parts);
      break;
    }
    case Role::assistant:
      wire["content"] = toStd(message.content);
      // hasToolCalls() must imply that toolCalls holds a value, since the loop dereferences it.
      if (message.hasToolCalls()) {
        Json calls = Json::array();
        for (const ToolCall &call : *message.toolCalls) {
          // The arguments travel as a string holding JSON text, not as a nested object, hence the
          // separate dumpJson.
          Json function = Json{{"name", toStd(call.name)}, {"arguments", dumpJson(call.arguments)}};
          calls.push_back(Json{{"id", toStd(call.id)}, {"type", "function"}, {"function", std::move(function)}});
        }
        wire["tool_calls"] = std::move(calls);
      }
      break;
    case Role::tool:
      // Without an id the member is still written, as JSON null.
      wire["tool_call_id"] = message.toolCallId ? Json(toStd(*message.toolCallId)) : Json();
      wire["content"] = toStd(message.content);
      break;
  }
  return wire;
}

QByteArray chatRequestBody(const QString &model, const QList<ChatMessage> &messages, const QList<ToolSpec> &tools,
                           double temperature) {
  Json body = Json::object();
  body["model"] = toStd(model);
  Json wireMessages = Json::array();
  for (const ChatMessage &message : messages) wireMessages.push_back(messageToWire(message));
  body["messages"] = std::move(wireMessages);
  body["stream"] = true;
  // The "tools" member is left out altogether when there are none, rather than sent as an empty
  // array.
  if (!tools.isEmpty()) {
    Json wireTools = Json::array();
    for (const ToolSpec &tool : tools) wireTools.push_back(tool.toWire());
    body["tools"] = std::move(wireTools);
  }
  body["temperature"] = temperature;
  return QByteArray::fromStdString(dumpJson(body));
}

bool anyMessageHasImages(const QList<ChatMessage> &messages) {
  return std::any_of(messages.begin(), messages.end(), [](const ChatMessage &m) { return !m.images.isEmpty(); });
}

namespace {
const QString kChatCompletions = u"/chat/completions"_s;

// Strips surrounding blanks and every trailing slash, so the suffix test and the joins below see
// one form: "host/v1//" becomes "host/v1".
QString trimmedBase(const QString &baseUrl) {
  QString url = trim(baseUrl);
  while (url.endsWith(u'/')) url.chop(1);
  return url;
}
}  // namespace

QString chatCompletionsUrl(const QString &baseUrl) {
  const QString url = trimmedBase(baseUrl);
  if (url.isEmpty()) return url;
  // A base that already names the full endpoint is kept, so the path is not appended twice.
  return url.endsWith(kChatCompletions) ? url : url + kChatCompletions;
}

QString modelsUrl(const QString &baseUrl) {
  QString url = trimmedBase(baseUrl);
  if (url.isEmpty()) return url;
  // Cuts a full endpoint back to its base first: "host/v1/chat/completions" gives
  // "host/v1/models".
  if (url.endsWith(kChatCompletions)) url.chop(kChatCompletions.size());
  return url + u"/models"_s;
}

// Keeps the listing's order and drops repeated ids, blank ids and elements without a usable "id".
// The word list matches anywhere in the id, ignoring case, so "Text-Embedding-X" falls to "embed".
// A value that is no array gives an empty list.
QStringList chatModelIds(const Json &list) {
  static const QStringList notForChat = {u"embed"_s, u"whisper"_s, u"tts"_s,        u"rerank"_s,     u"dall-e"_s,
                                         u"moderation"_s, u"audio"_s, u"image"_s, u"vision-ocr"_s};
  QStringList ids;
  if (!list.is_array()) return ids;
  for (const Json &element : list) {
    const std::optional<QString> raw = stringMember(element, "id");
    if (!raw) continue;
    const QString id = trim(*raw);
    if (id.isEmpty() || ids.contains(id)) continue;
    const bool skipped =
        std::any_of(notForChat.begin(), notForChat.end(), [&](const QString &word) { return id.contains(word, Qt::CaseInsensitive); });
    if (!skipped) ids.append(id);
  }
  return ids;
}

}  // namespace q7
