/*
 * Holds the catalogue of ready-made connectors and turns a chosen one, with the user's field
 * values, into a McpServerConfig. toServer takes the program from mcpTemplateCommand and the
 * arguments from buildArgs, which runs fillPlaceholders over each argument. The platform profile
 * decides both the launcher's file name and which example path a field shows.
 */
#include "core/mcp/mcp_template.h"

#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

bool isWordCharacter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// Works in one pass from left to right and does not scan inserted values again, so a value that
// itself contains "{dir}" stays literal. With dir set to " /a ", "{dir}/x" becomes "/a/x".
QString fillPlaceholders(const QString &text, const QMap<QString, QString> &values) {
  QString out;
  qsizetype at = 0;
  while (at < text.size()) {
    if (text[at] == u'{') {
      qsizetype end = at + 1;
      while (end < text.size() && isWordCharacter(text[end])) ++end;
      // A placeholder needs at least one word character and a closing brace. Otherwise the "{" is
      // copied as plain text and scanning resumes just after it, so "{}" and "{a-b}" survive
      // unchanged.
      if (end > at + 1 && end < text.size() && text[end] == u'}') {
        const QString key = text.mid(at + 1, end - at - 1);
        // A key that is present with a blank value yields empty text; only an absent key keeps its
        // placeholder.
        out += values.contains(key) ? trim(values.value(key)) : text.mid(at, end - at + 1);
        at = end + 1;
        continue;
      }
    }
    out += text[at++];
  }
  return out;
}

}  // namespace

QStringList McpTemplate::buildArgs(const QMap<QString, QString> &values) const {
  QStringList built;
  // Each template argument gives exactly one built argument, so a path with spaces is not split.
  for (const QString &arg : args) built.append(fillPlaceholders(arg, values));
  return built;
}

McpServerConfig McpTemplate::toServer(const QString &id, const QMap<QString, QString> &values,
                                      const PlatformProfile &profile) const {
  return {id, name, mcpTemplateCommand(profile), buildArgs(values), true};
}

QString McpTemplateField::exampleFor(const PlatformProfile &profile) const {
  return profile.kind() == PlatformProfile::Kind::windows || posixExample.isEmpty() ? example : posixExample;
}

QString mcpTemplateCommand(const PlatformProfile &profile) { return npmLauncherCommand(u"npx"_s, profile); }

QString npmLauncherCommand(const QString &command, const PlatformProfile &profile) {
  if (profile.kind() != PlatformProfile::Kind::windows) return command;
  static const QStringList launchers = {u"npx"_s, u"npm"_s, u"pnpm"_s, u"yarn"_s};
  // The whole command is compared, ignoring case, but returned in its own spelling: "NPX" becomes
  // "NPX.cmd", while "npx.cmd" or a full path stays as it is.
  return launchers.contains(command.toLower()) ? command + u".cmd"_s : command;
}

// Built on the first call and kept for the life of the program, so the reference stays valid. Each
// placeholder in args needs a field with the same key, or it would reach the server unfilled.
const QList<McpTemplate> &mcpTemplates() {
  static const QList<McpTemplate> templates = {
      {u"filesystem"_s, u"文件系统"_s, u"读写指定的一个目录，能列文件、读、写、找。"_s,
       {u"-y"_s, u"@modelcontextprotocol/server-filesystem"_s, u"{dir}"_s},
       {{u"dir"_s, u"让它管哪个目录"_s, u"D:\\工作\\资料"_s, u"~/工作/资料"_s}}},
      {u"fetch"_s, u"抓网页"_s, u"把一个网址抓成 Markdown 再交给它，比它自己猜网页内容准。"_s,
       {u"-y"_s, u"@modelcontextprotocol/server-fetch"_s}, {}},
      {u"git"_s, u"Git"_s, u"看提交历史、看 diff、读某个提交改了什么。只读。"_s,
       {u"-y"_s, u"@modelcontextprotocol/server-git"_s, u"--repository"_s, u"{dir}"_s},
       {{u"dir"_s, u"仓库目录"_s, u"D:\\projects\\demo"_s, u"~/projects/demo"_s}}},
      {u"sqlite"_s, u"SQLite"_s, u"查一个 .db 文件：看表结构、跑只读查询。"_s,
       {u"-y"_s, u"@modelcontextprotocol/server-sqlite"_s, u"{db}"_s},
       {{u"db"_s, u"数据库文件"_s, u"D:\\data\\app.db"_s, u"~/data/app.db"_s}}},
      {u"memory"_s, u"知识图谱记忆"_s, u"存实体和它们之间的关系，适合长期累积的那种资料。"_s,
       {u"-y"_s, u"@modelcontextprotocol/server-memory"_s}, {}},
      {u"time"_s, u"时间"_s, u"时区换算、当前时间。比模型自己算准。"_s,
       {u"-y"_s, u"@modelcontextprotocol/server-time"_s}, {}},
      {u"playwright"_s, u"浏览器（Playwright）"_s,
       u"真开一个浏览器去点、填表、读动态页面。第一次连上要等它下一会儿浏览器。"_s,
       {u"-y"_s, u"@playwright/mcp@latest"_s}, {}},
      {u"excel"_s, u"Excel 表格"_s, u"按路径读写 xlsx：单元格、公式、新建工作表。也能读 xlsm。"_s,
       {u"-y"_s, QString::fromLatin1(kExcelMcpPackage)}, {}},
      {u"sequential-thinking"_s, u"慢思考"_s, u"给模型一块草稿纸，复杂问题分步推，中途还能回头改。"_s,
       {u"-y"_s, u"@modelcontextprotocol/server-sequential-thinking"_s}, {}},
  };
  return templates;
}

}  // namespace q7
