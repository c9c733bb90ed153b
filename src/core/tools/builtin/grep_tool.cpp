#include "core/tools/builtin/grep_tool.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <cerrno>
#include <type_traits>

#include "core/util/errno_clause.h"
#include "core/util/file_worker.h"
#include "core/util/line_matcher.h"
#include "core/util/text.h"
#include "core/platform/plain_files.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

const QString kStopped = u"搜索到时间了，已经停下。"_s;

// UTF-8 decoded as it is: a U+FEFF at the start stays (the usual decoding
// drops it as a byte order mark), so a line, or a file after its own mark,
// is the text the whole-file search looked at. Files joined together carry
// such marks at the start of their lines.
QString decodedAsIs(QByteArrayView bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  return decoder.decode(bytes);
}

// The state of one search: everything the worker builds, nothing shared.
class Search {
 public:
  Search(const GrepTool::Options &options, const std::atomic<bool> &stop)
      : options_(options), stop_(stop), matcher_(options.pattern, options.caseSensitive ? u"" : u"i") {
    // Over the whole text "^" and "$" must hold at every line's ends, so
    // the multi-line form finds every line the pattern matches on its own
    // (and some more, which the line's own search then turns down). A
    // negative look-around could see past a line's end and turn down a
    // line that matches, so such a pattern is searched line by line.
    if (!options.pattern.contains(u"(?!") && !options.pattern.contains(u"(?<!")) {
      const QStringView flags = options.caseSensitive ? u"m" : u"im";
      wholeText_ = std::make_unique<LineMatcher>(options.pattern, flags);
      wholeBytes_ = Utf8Matcher::create(options.pattern, flags);
    }
    if (options.glob) {
      const EcmaRegex glob = FileToolBase::globToRegExp(*options.glob);
      globMatcher_ = std::make_unique<LineMatcher>(glob.pattern(), glob.flags());
    }
  }

  // The visitor of the walk: false ends the whole search.
  bool searchFile(const QString &file);
  ToolResult answer(const QString &path) const;
  QString unreadableNote() const;
  QString unreadableFilesNote() const;

  bool stopped() const { return stopped_; }
  void noteWalk(const FileToolBase::WalkTally &tally) { walk_ = tally; }
  bool globGaveUp() const { return globGaveUp_; }

 private:
  template <typename View, typename WholeMatcher>
  void searchText(const QString &file, View all, WholeMatcher *whole);
  bool print(const QString &file, const QList<QStringView> &lines, qsizetype hit, qsizetype at);

  const GrepTool::Options &options_;
  const std::atomic<bool> &stop_;
  LineMatcher matcher_;
  std::unique_ptr<LineMatcher> wholeText_;  // the same pattern over a whole text
  std::unique_ptr<Utf8Matcher> wholeBytes_;  // and over a whole UTF-8 file
  std::unique_ptr<LineMatcher> globMatcher_;
  QByteArray bytes_;  // of the file being searched, its room kept for the next

  QStringList output_;
  qsizetype outputUnits_ = 0;
  QStringList files_;
  FileToolBase::WalkTally walk_;
  QSet<QString> fileSet_;
  qint64 matches_ = 0;
  bool truncated_ = false;
  int bigFiles_ = 0;
  int binaryFiles_ = 0;
  int gaveUpFiles_ = 0;
  static constexpr qsizetype kNamedUnreadable = 10;
  QStringList unreadable_;  // the first files that could not be read, with why
  qint64 unreadableCount_ = 0;
  bool stopped_ = false;
  bool globGaveUp_ = false;
};

bool Search::searchFile(const QString &file) {
  if (stop_.load(std::memory_order_relaxed)) {
    stopped_ = true;
    return false;
  }
  if (globMatcher_) {
    const LineMatcher::Outcome named = globMatcher_->find(FileToolBase::baseName(file));
    if (named == LineMatcher::Outcome::gaveUp) {
      globGaveUp_ = true;
      return false;
    }
    if (named == LineMatcher::Outcome::noMatch) return true;
  }
  // Opened without blocking and judged by what was opened: a FIFO put in
  // a file's place during the walk must not hold the search.
  // A binary file is told by its first bytes and read no further.
  const WholeFile whole =
      readWholeRegularFile(QFile::encodeName(file).constData(), GrepTool::kSizeLimit, bytes_,
                           {FileToolBase::kBinaryProbeBytes, &FileToolBase::looksBinary});
  if (whole.outcome == WholeFile::Outcome::tooBig) {
    ++bigFiles_;
    return true;
  }
  if (whole.outcome == WholeFile::Outcome::refused) {
    ++binaryFiles_;
    return true;
  }
  if (whole.outcome != WholeFile::Outcome::read) {
    // A file gone since the listing was never there to search; one the
    // system would not let us read is named in the answer.
    if (whole.error != 0 && whole.error != ENOENT && whole.error != ENOTDIR && whole.error != ELOOP) {
      if (unreadable_.size() < kNamedUnreadable)
        unreadable_ << FileToolBase::quoted(file) + u"（"_s + errnoClause(whole.error, u"open") + u"）"_s;
      ++unreadableCount_;
    }
    return true;
  }
  QByteArrayView text(bytes_);
  if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);
  // A UTF-8 file is searched as it is and only the lines looked at again
  // are decoded; any other is decoded whole, its broken bytes U+FFFD that
  // the pattern may meet.
  if ((wholeBytes_ || !wholeText_) && text.isValidUtf8()) {
    searchText(file, text, wholeBytes_.get());
  } else {
    const QString decoded = decodedAsIs(text);
    searchText(file, QStringView(decoded), wholeText_.get());
  }
  return !truncated_;
}

// A line as the pattern and the answer see it: a decoded text's own slice,
// or a UTF-8 file's line decoded.
QStringView textOf(QStringView line) { return line; }
QString textOf(QByteArrayView line) { return decodedAsIs(line); }

// The lines of a text as the search counts them: broken at "\n", a "\r"
// before the break not part of the line, a lone "\r" kept inside it, and a
// break at the very end starting no further line. Lines are found by their
// start, so only the ones around a match are ever cut out. Over decoded
// text or over UTF-8 bytes alike: both breaks are one unit in either.
template <typename View>
class Lines {
  using Unit = std::conditional_t<std::is_same_v<View, QStringView>, char16_t, char>;
  static constexpr Unit kBreak = '\n';

 public:
  explicit Lines(View text) : text_(text) {}

  bool exists(qsizetype start) const { return start < text_.size(); }
  qsizetype endOf(qsizetype start) const {
    const qsizetype end = text_.indexOf(kBreak, start);
    return end < 0 ? text_.size() : end;
  }
  qsizetype next(qsizetype start) const { return endOf(start) + 1; }
  qsizetype previous(qsizetype start) const { return start <= 1 ? 0 : text_.lastIndexOf(kBreak, start - 2) + 1; }
  qsizetype startOf(qsizetype position) const {
    return position == 0 ? 0 : text_.lastIndexOf(kBreak, position - 1) + 1;
  }
  View at(qsizetype start) const {
    const qsizetype end = endOf(start);
    View line = text_.sliced(start, end - start);
    if (end < text_.size() && line.endsWith(Unit('\r'))) line.chop(1);
    return line;
  }
  qsizetype breaksBetween(qsizetype from, qsizetype to) const { return text_.sliced(from, to - from).count(kBreak); }

 private:
  View text_;
};

template <typename View, typename WholeMatcher>
void Search::searchText(const QString &file, View all, WholeMatcher *whole) {
  const Lines<View> lines(all);
  // The whole text is searched at once and only a line that may hold a
  // match is cut out and asked again; one call per line is what made a
  // search slower than grep.
  bool lineByLine = whole == nullptr;
  qsizetype start = 0;  // of the line to look at next
  qsizetype index = 0;  // its number from 0
  qsizetype printedUpTo = -1;  // windows only move forward, so one mark is the printed set
  while (lines.exists(start)) {
    if (!lineByLine) {
      qsizetype hit = 0;
      const LineMatcher::Outcome found = whole->find(all, start, &hit);
      if (found == LineMatcher::Outcome::noMatch) return;
      if (found == LineMatcher::Outcome::gaveUp) {
        lineByLine = true;  // the rest of the file the old way, with its own limit per line
        continue;
      }
      const qsizetype lineStart = lines.startOf(hit);
      index += lines.breaksBetween(start, lineStart);
      start = lineStart;
      if (!lines.exists(start)) return;
    }
    qsizetype at = 0;
    const auto line = textOf(lines.at(start));
    const LineMatcher::Outcome found = matcher_.find(line, &at);
    if (found == LineMatcher::Outcome::gaveUp) {
      // The rest of this file is left out; the answer says so.
      ++gaveUpFiles_;
      return;
    }
    if (found == LineMatcher::Outcome::match) {
      // The window: up to `context` lines either side, none printed twice.
      const qsizetype from = std::max<qsizetype>(index - options_.context, printedUpTo + 1);
      qsizetype first = start;
      for (qsizetype k = index; k > from; --k) first = lines.previous(first);
      for (qsizetype k = index; k < from && lines.exists(first); ++k) first = lines.next(first);
      QStringList window;
      qsizetype units = 0;
      qsizetype to = from - 1;
      for (qsizetype k = from, shownStart = first; k <= index + options_.context && lines.exists(shownStart);
           ++k, shownStart = lines.next(shownStart)) {
        const QString shown = file + u':' + QString::number(k + 1) + (k == index ? u": "_s : u"- "_s) +
                              GrepTool::shownLine(textOf(lines.at(shownStart)), k == index ? at : 0);
        units += shown.size() + 1;
        window << shown;
        to = k;
      }
      if (outputUnits_ + units > GrepTool::kAnswerLimit) {
        truncated_ = true;
        return;
      }
      ++matches_;
      if (!fileSet_.contains(file)) {
        fileSet_.insert(file);
        files_ << file;
      }
      output_ << window;
      outputUnits_ += units;
      printedUpTo = std::max(printedUpTo, to);
      if (matches_ >= options_.maxResults) {
        truncated_ = true;
        return;
      }
    }
    start = lines.next(start);
    ++index;
  }
}

QString Search::unreadableNote() const {
  return FileToolBase::unreadableNamesNote(walk_.unreadableNames, u"没法搜"_s);
}

QString Search::unreadableFilesNote() const {
  QString note = QString::number(unreadableCount_) + u" 个文件读不了，没搜："_s + unreadable_.join(u"、"_s);
  if (unreadableCount_ > unreadable_.size()) note += u" 等"_s;
  return note;
}

ToolResult Search::answer(const QString &path) const {
  const QString gaveUpNote =
      u"%1 个文件里有一行让这个正则算不过来（回溯太多），那个文件从那一行起没搜；把 pattern 写简单点再试"_s.arg(
          gaveUpFiles_);
  if (matches_ > 0) {
    QString out = u"在 "_s + QString::number(files_.size()) + u" 个文件里找到 "_s + QString::number(matches_) +
                  u" 处匹配（pattern: `"_s + FileToolBase::shownArgument(options_.pattern) + u'`';
    if (options_.caseSensitive) out += u"，区分大小写"_s;
    out += u"）：\n\n"_s;
    for (const QString &line : output_) out += line + u'\n';
    if (truncated_) {
      out += u"（只列了前 "_s + QString::number(matches_) +
             u" 条。用更具体的 pattern、加 glob、或者缩小 path 再搜。）\n"_s;
    }
    if (bigFiles_ > 0) out += u"（另有 "_s + QString::number(bigFiles_) + u" 个超过 4 MiB 的文件没搜。）\n"_s;
    if (gaveUpFiles_ > 0) out += u"（"_s + gaveUpNote + u"。）\n"_s;
    if (walk_.unreadableNames > 0) out += u"（"_s + unreadableNote() + u"。）\n"_s;
    if (unreadableCount_ > 0) out += u"（另有 "_s + unreadableFilesNote() + u"。）\n"_s;
    if (walk_.stoppedAtLimit) out += u"（"_s + FileToolBase::walkLimitNote(walk_) + u"。）\n"_s;
    return ToolResult::success(trimRight(out), Json{{"files", files_.size()}, {"matches", matches_}});
  }
  QStringList notes;
  if (options_.glob) notes << u"只看 `"_s + FileToolBase::shownArgument(*options_.glob) + u'`';
  if (bigFiles_ > 0) notes << u"跳过 "_s + QString::number(bigFiles_) + u" 个超过 4 MiB 的文件"_s;
  if (binaryFiles_ > 0) notes << u"跳过 "_s + QString::number(binaryFiles_) + u" 个二进制文件"_s;
  if (gaveUpFiles_ > 0) notes << gaveUpNote;
  if (walk_.unreadableNames > 0) notes << unreadableNote();
  if (unreadableCount_ > 0) notes << unreadableFilesNote();
  if (walk_.stoppedAtLimit) notes << FileToolBase::walkLimitNote(walk_);
  // Only what was searched is said to hold no match.
  const QString where = walk_.stoppedAtLimit ? u" 下看过的 "_s + QString::number(walk_.files) + u" 个文件里"_s : u" 里"_s;
  QString out = u"在 "_s + FileToolBase::quoted(path) + where + u"没有找到匹配 `"_s +
                FileToolBase::shownArgument(options_.pattern) + u"` 的内容"_s;
  if (!notes.isEmpty()) out += u"（"_s + notes.join(u"，"_s) + u"）"_s;
  return ToolResult::success(out + u"。"_s);
}

}  // namespace

QString GrepTool::name() const { return u"grep"_s; }

QString GrepTool::description() const {
  return u"在文件或整个目录里按正则搜内容，返回命中的行号和那一行。找\"哪个文件里有这个函数/这句话\"时用，"
         u"别用 read_file 一个个翻。会自动跳过 .git、node_modules、build 这些目录，二进制文件和超过 4 MiB 的文件也会跳过。"
         u"pattern 是正则，不是通配符；搜普通文字直接写就行。"_s;
}

Json GrepTool::inputSchema() const {
  return Json{
      {"type", "object"},
      {"properties",
       {{"pattern",
         {{"type", "string"}, {"description", "正则表达式，例如 `class\\\\s+\\\\w+`；搜普通文字就直接写那几个字"}}},
        {"path", {{"type", "string"}, {"description", "在哪个文件或目录里搜。传目录会递归往下找。"}}},
        {"glob",
         {{"type", "string"}, {"description", "只看文件名匹配这个通配符的文件，例如 `*.dart`。不填就搜所有文本文件"}}},
        {"case_sensitive", {{"type", "boolean"}, {"description", "是否区分大小写，默认 false"}}},
        {"context", {{"type", "integer"}, {"description", "每条匹配前后各带几行上下文，默认 0，最多 5"}}},
        {"max_results", {{"type", "integer"}, {"description", "最多返回多少条匹配行，默认 100，最多 500"}}}}},
      {"required", {"pattern", "path"}}};
}

QCoro::Task<ToolResult> GrepTool::call(Json arguments, std::shared_ptr<ToolContext>) {
  Options options;
  options.pattern = requireString(arguments, "pattern");
  options.glob = optionalString(arguments, "glob");
  const auto sensitive = arguments.find("case_sensitive");
  options.caseSensitive = sensitive != arguments.end() && sensitive->is_boolean() && sensitive->get<bool>();
  options.context = int(std::clamp<qint64>(optionalInt(arguments, "context", 0), 0, 5));
  options.maxResults = int(std::clamp<qint64>(optionalInt(arguments, "max_results", 100), 1, 500));
  try {
    LineMatcher checked(options.pattern, options.caseSensitive ? u"" : u"i");
  } catch (const EcmaRegexError &e) {
    // The compiler's message quotes the pattern: a huge one is shown cut.
    const QString reason = QString::fromUtf8(e.what()).replace(options.pattern, shownArgument(options.pattern));
    co_return ToolResult::failure(withSystemText(u"正则写错了"_s, reason) +
                                  u"。如果只是想搜一段普通文字，把括号、方括号、反斜杠这些转义一下再试。"_s);
  }
  if (options.glob) {
    try {
      const EcmaRegex glob = globToRegExp(*options.glob);
      LineMatcher checked(glob.pattern(), glob.flags());
    } catch (const EcmaRegexError &) {
      co_return ToolResult::failure(u"通配符 `"_s + shownArgument(*options.glob) +
                                    u"` 太复杂，对文件名算不过来。写简单点再试。"_s);
    }
  }
  const qint64 deadline = deadlineMs_;
  Clock *clock = clock_;
  Body body = [options, deadline, clock](QString path) {
    return onStoppableWorker(
        [path = std::move(path), options](const std::atomic<bool> &stop) { return search(path, options, stop); },
        deadline, clock);
  };
  QCoro::Task<ToolResult> guarded = guard(std::move(arguments), std::move(body), false);
  ToolResult result = co_await guarded;
  co_return result;
}

ToolResult GrepTool::search(const QString &path, const Options &options, const std::atomic<bool> &stop) {
  const QFileInfo info(path);
  if (!info.exists()) {
    if (info.isSymbolicLink()) return ToolResult::failure(quoted(path) + u" 是个链接，换个真实路径再搜。"_s);
    return ToolResult::failure(u"找不到 "_s + quoted(path) + u"。"_s + siblingHint(path));
  }
  if (!info.isFile() && !info.isDir()) return ToolResult::failure(quoted(path) + u" 既不是文件也不是目录。"_s);
  Search search(options, stop);
  if (info.isFile()) {
    search.searchFile(path);
  } else {
    const WalkTally tally = walkFiles(path, [&search](const QString &file) { return search.searchFile(file); });
    search.noteWalk(tally);
  }
  if (search.stopped()) return ToolResult::failure(kStopped);
  if (search.globGaveUp()) {
    return ToolResult::failure(u"通配符 `"_s + shownArgument(*options.glob) +
                               u"` 太复杂，对文件名算不过来。写简单点再试。"_s);
  }
  return search.answer(path);
}

QString GrepTool::shownLine(QStringView line, qsizetype at) {
  if (line.size() <= kShownLine) return line.toString();
  qsizetype begin = std::clamp<qsizetype>(at - kShownLine / 2, 0, line.size() - kShownLine);
  if (begin > 0 && line[begin].isLowSurrogate() && line[begin - 1].isHighSurrogate()) ++begin;
  qsizetype end = std::min(begin + kShownLine, line.size());
  if (end < line.size() && line[end].isLowSurrogate() && line[end - 1].isHighSurrogate()) --end;
  QString out;
  if (begin > 0) out += u"…"_s;
  out += line.mid(begin, end - begin);
  if (end < line.size()) out += u"…"_s;
  return out;
}

}  // namespace q7
