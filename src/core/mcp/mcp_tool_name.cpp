/*
 * Builds the names under which server tools are offered. mcpToolNameFor cleans and joins the two
 * parts, and uniqueToolName settles clashes through the caller's test. Both cut from the front, so
 * the tool's end of a long name survives.
 */
#include "core/mcp/mcp_tool_name.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// A stable short tag for a name with no ASCII letters or digits at all.
QString hashTag(const QString &text) {
  quint64 h = 0;
  // The modulus keeps h below 2^31, so the multiplication cannot overflow 64 bits. "中" (20013)
  // gives "xffx".
  for (const QChar c : text) h = (h * 31 + c.unicode()) % (quint64{1} << 31);
  return u"x"_s + QString::number(h, 36);
}

// Each run of other characters, underscores included, becomes one underscore, and the ends are
// stripped: "Read  File!" gives "read_file".
QString cleanPart(const QString &part) {
  const QString lower = part.toLower();
  QString cleaned;
  bool inRun = false;
  for (const QChar c : lower) {
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')) {
      cleaned += c;
      inRun = false;
    } else if (!inRun) {
      cleaned += u'_';
      inRun = true;
    }
  }
  qsizetype start = 0;
  qsizetype end = cleaned.size();
  while (start < end && cleaned[start] == u'_') ++start;
  while (end > start && cleaned[end - 1] == u'_') --end;
  cleaned = cleaned.mid(start, end - start);
  return cleaned.isEmpty() ? hashTag(part) : cleaned;
}

QString keepLast(const QString &text, qsizetype n) { return text.size() > n ? text.right(n) : text; }

}  // namespace

QString mcpToolNameFor(const QString &serverName, const QString &toolName) {
  return keepLast(u"mcp_"_s + cleanPart(serverName) + u"_"_s + cleanPart(toolName), kMaxToolNameLength);
}

QString uniqueToolName(const QString &name, const std::function<bool(const QString &)> &taken) {
  if (!taken(name)) return name;
  for (int n = 2;; ++n) {
    const QString suffix = u"_"_s + QString::number(n);
    // The suffix is measured first: "_10" leaves room for 61 characters of the name.
    const QString candidate = keepLast(name, kMaxToolNameLength - suffix.size()) + suffix;
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace q7
