#pragma once
// How conversations travel to a chat-completions service, and the addresses
// derived from a base URL.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/llm/tool_spec.h"
#include "core/models/chat_message.h"
#include "core/util/json.h"

namespace q7 {

// The user text with each attachment folded in between its markers.
QString textWithAttachments(const ChatMessage &message);

// The chat-completions message object. Reasoning, id, time, origin and tool
// name never travel.
Json messageToWire(const ChatMessage &message);

// {"model", "messages", "stream": true, "tools" (only when any),
// "temperature"} as UTF-8 JSON text.
QByteArray chatRequestBody(const QString &model, const QList<ChatMessage> &messages, const QList<ToolSpec> &tools,
                           double temperature);

bool anyMessageHasImages(const QList<ChatMessage> &messages);

// The base URL trimmed, without trailing slashes, ending in
// "/chat/completions"; empty stays empty.
QString chatCompletionsUrl(const QString &baseUrl);
// The base URL trimmed, without trailing slashes or "/chat/completions",
// ending in "/models"; empty stays empty.
QString modelsUrl(const QString &baseUrl);

// The chat model ids of a model listing: text ids, trimmed, first occurrence
// only, without embedding, speech, image and moderation models.
QStringList chatModelIds(const Json &list);

}  // namespace q7
