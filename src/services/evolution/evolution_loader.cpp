/*
 * Collects skills, memories and audit entries into one EvolutionData, with a text for each source
 * that could not be read. load() awaits three steps in turn: a worker job walks the app and
 * project skill folders, the memory store is asked for its entries, and a second worker job parses
 * the log. The worker functions return their own structs by value and only load() merges them, so
 * the jobs share no state with the result.
 */
#include "services/evolution/evolution_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>
#include <optional>

#include "core/skills/builtin_skills.h"
#include "core/skills/skill.h"
#include "core/util/errors.h"
#include "core/util/json.h"
#include "core/util/text.h"
#include "core/platform/bounded_text_file.h"
#include "services/skills/skill_loader.h"
#include "services/skills/skill_store.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// Both folder walks append to the same lists, so an error in one folder does not drop the skills
// found in the other.
struct Gathered {
  QList<SkillActivity> skills;
  QStringList errors;
};

// Qt keeps milliseconds and rounds finer digits, which could move an
// install made at 23:59:59.9995 to the next day: cut them instead.
QString withMillisAtMost(QString text) {
  // The search starts after the ten characters of a "yyyy-MM-dd" date, so only a dot in the time
  // part can open a fraction.
  const qsizetype dot = text.indexOf(u'.', 10);
  if (dot < 0) return text;
  qsizetype end = dot + 1;
  while (end < text.size() && text.at(end).isDigit()) ++end;
  // Cuts only the digits past the third and keeps any zone suffix: in "23:59:59.9995Z" one
  // character at dot + 4 goes, which leaves "23:59:59.999Z".
  if (end - dot - 1 > 3) text.remove(dot + 4, end - dot - 4);
  return text;
}

// Only a marker naming a readable time moves the skill; any other marker
// leaves it at the file's modification time.
std::optional<QDateTime> installedAt(const QString &markerPath) {
  const BoundedTextRead read = readBoundedTextFile(markerPath);
  if (!read.text) return std::nullopt;
  const std::optional<Json> json = parseJson(*read.text);
  if (!json || !json->is_object()) return std::nullopt;
  const std::optional<QString> text = stringMember(*json, "installedAt");
  if (!text) return std::nullopt;
  const QDateTime time = QDateTime::fromString(withMillisAtMost(text->trimmed()), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  // File modification times are made local as well, so both kinds of time fall on calendar days of
  // the same zone.
  return time.toLocalTime();
}

// Adds one activity for each subfolder that holds a SKILL.md. A folder that does not exist is
// normal and adds no error; one that exists but cannot be used adds one.
void collect(const QString &folder, bool appFolder, Gathered &out) {
  const QFileInfo info(folder);
  if (!info.exists()) return;
  if (!info.isDir()) {
    out.errors.append(u"技能目录读不出来："_s + u"不是文件夹："_s + folder);
    return;
  }
  // Listing an unreadable folder would just give an empty list, and the failure would then look
  // like a folder without skills.
  if (!info.isReadable() || !info.isExecutable()) {
    out.errors.append(u"技能目录读不出来："_s + u"没有读取权限："_s + folder);
    return;
  }
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
  const QStringList &builtins = builtinSkillIds();
  for (const QFileInfo &entry : entries) {
    const QString name = entry.fileName();
    const QString file = entry.filePath() + u"/SKILL.md"_s;
    const QFileInfo fileInfo(file);
    if (!fileInfo.exists()) continue;
    // A cloned project may hold anything here, a link to a device included.
    const BoundedTextRead read = readBoundedTextFile(file);
    if (!read.text) {
      out.errors.append(u"技能「"_s + name + u"」读不出来："_s + read.error);
      continue;
    }
    const SkillParseResult parsed = Skill::parseDetailed(*read.text);
    QDateTime time = fileInfo.lastModified().toLocalTime();
    EvolutionSkillSource source = EvolutionSkillSource::project;
    if (appFolder) {
      const QString marker = entry.filePath() + u'/' + QString::fromUtf16(SkillStore::kMarkerName);
      if (QFileInfo::exists(marker)) {
        // The marker's presence alone decides the source; a marker without a readable time still
        // means store and only leaves the file's time in place.
        source = EvolutionSkillSource::store;
        if (const std::optional<QDateTime> installed = installedAt(marker)) time = *installed;
      } else {
        // Built-in skills are recognised by their folder name, not by the name written inside
        // SKILL.md.
        source = builtins.contains(name) ? EvolutionSkillSource::bundled : EvolutionSkillSource::user;
      }
    }
    // A file that was read but did not parse is still listed, under its folder name and with an
    // empty description, and adds no error.
    out.skills.append(SkillActivity{parsed.skill ? parsed.skill->name : name, source, time,
                                    parsed.skill ? parsed.skill->description : QString()});
  }
}

Gathered gatherSkills(const QString &skillsDir, const QString &projectDirText) {
  Gathered out;
  collect(skillsDir, true, out);
  if (const std::optional<QString> projectSkills = projectSkillsDirOf(projectDirText)) collect(*projectSkills, false, out);
  return out;
}

// Holds either entries or an error. Both stay empty when the path is blank or the log does not
// exist yet, so a missing log is not reported as a failure.
struct AuditRead {
  QList<CodeAuditEntry> entries;
  std::optional<QString> error;
};

// Lossy like the log's own trimming: one bad byte must not hide every line.
AuditRead readAudits(const QString &path) {
  AuditRead out;
  if (path.isEmpty() || !QFileInfo::exists(path)) return out;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    out.error = file.errorString();
    return out;
  }
  const QString text = decodeUtf8Lossy(file.readAll());
  // readAll() has no failure result of its own, so the device's error state is checked afterwards;
  // a read that broke off counts as failed, not as a shorter log.
  if (file.error() != QFileDevice::NoError) {
    out.error = file.errorString();
    return out;
  }
  for (QStringView line : QStringView(text).split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    // Lines that parseLine() rejects, such as a half-written one, are skipped without an error.
    if (std::optional<CodeAuditEntry> entry = CodeAuditEntry::parseLine(line)) out.entries.append(std::move(*entry));
  }
  return out;
}

}  // namespace

QCoro::Task<EvolutionData> EvolutionLoader::load() {
  // The copy lives in the coroutine's frame and also shares ownership of the memory store. No
  // member is read after this line, so the awaits below do not depend on the loader still
  // existing.
  const EvolutionSources sources = sources_;
  EvolutionData data;

  QFuture<Gathered> skillsFuture = QtConcurrent::run(
      [dir = sources.skillsDir, project = sources.projectDirText] { return gatherSkills(dir, project); });
  Gathered gathered = co_await skillsFuture;
  data.skills = std::move(gathered.skills);
  data.errors.append(gathered.errors);

  // A store that throws leaves the memories empty, adds its text and lets the audit log still be
  // read.
  if (sources.memories) {
    try {
      QCoro::Task<QList<MemoryEntry>> all = sources.memories->all();
      data.memories = co_await std::move(all);
    } catch (const Q7Error &error) {
      data.errors.append(u"记忆库读不出来："_s + error.message());
    } catch (const std::exception &error) {
      data.errors.append(u"记忆库读不出来："_s + QString::fromUtf8(error.what()));
    }
  }

  QFuture<AuditRead> auditFuture = QtConcurrent::run([path = sources.auditLogPath] { return readAudits(path); });
  AuditRead audits = co_await auditFuture;
  if (audits.error) {
    data.errors.append(u"审计日志读不出来："_s + *audits.error);
  } else {
    data.audits = std::move(audits.entries);
  }
  co_return data;
}

}  // namespace q7
