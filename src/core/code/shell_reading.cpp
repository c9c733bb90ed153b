// Reading a line: parsing it within the budgets, the walk over its tree,
// and each command's words, assignments and redirections in their order;
// what the reader does with each is in the other shell_reading_*.cpp files
// (shell_reader.h).

#include "core/code/shell_reading.h"

#include "core/code/shell_reader.h"

#include <tree_sitter/api.h>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "core/code/bash_grammar.h"
#include "core/code/program_table.h"
#include "core/code/shell_dialect.h"
#include "core/code/shell_fork_bomb.h"

namespace q7::shell_reader {

using namespace program_table;
using namespace shell_files;

namespace {

// The text between backticks as the shell runs it: a backslash before "$",
// "`" or a backslash is taken out (inside double quotes, before '"' too),
// any other stays. What is left is read as a line, and an escaped backtick
// there opens the next level.
QString backtickBody(QStringView node, bool inDoubleQuotes) {
  QStringView inside = node.mid(1);
  if (inside.endsWith(u'`')) inside.chop(1);
  QString body;
  body.reserve(inside.size());
  for (qsizetype k = 0; k < inside.size(); ++k) {
    if (inside[k] == u'\\' && k + 1 < inside.size() &&
        (QStringView(u"$`\\").contains(inside[k + 1]) || (inDoubleQuotes && inside[k + 1] == u'"')))
      ++k;
    body += inside[k];
  }
  return body;
}

// The grammar's scanner asks for its column at every character of a
// here-document's body, and tree-sitter 0.20 counts the column from the
// line's start each time: a body line of L characters costs L²/2 steps
// inside one call of the scanner, where no parse budget reaches (one line of
// 60,000 characters took 10 s). A text whose lines after its first "<<",
// their lengths squared and summed, pass the bound is not parsed; a text of
// at most 4 KiB always fits.
bool heredocLinesFit(QStringView line) {
  const qsizetype heredoc = line.indexOf(u"<<");
  if (heredoc < 0) return true;
  qint64 columns = 0;
  for (qsizetype from = line.indexOf(u'\n', heredoc); from >= 0;) {
    const qsizetype end = line.indexOf(u'\n', from + 1);
    const qint64 length = (end < 0 ? line.size() : end) - from - 1;
    columns += length * length;
    if (columns > kMostHeredocColumns) return false;
    from = end;
  }
  return true;
}

std::atomic<bool> endlessWalk{false};

}  // namespace

void Reader::readLine(QStringView line, int level, int function, ShellDialect lineDialect) {
  readLineIn(line, level, Context{.function = function}, lineDialect);
}

void Reader::readLineIn(QStringView line, int level, const Context &context, ShellDialect lineDialect) {
  if (outOfTime()) return;
  if (level > kDeepestReread || line.size() > kLongestParsed) {
    out.unreadable = true;
    return;
  }
  if (level > 0) {
    reread += line.size();
    if (reread > kMostReread) {
      out.unreadable = true;
      return;
    }
  }
  // Measured after the re-read bound, so a line it turns away costs nothing.
  if (!heredocLinesFit(line)) {
    out.unreadable = true;
    return;
  }
  // The first short lines are read whole, so an everyday command's
  // verdict depends on no machine: they are bounded by the judgement's own
  // budget alone, which no everyday line comes near. The rest share the
  // parses' budget (the grammar's error recovery is superlinear on some
  // inputs: 2 KiB of "x=(" take 150 ms).
  const JudgementBudget *parseBudget = &parses;
  if (line.size() <= kUntimedLength && untimed + line.size() <= kMostUntimed) {
    untimed += line.size();
    parseBudget = &judgement;
  } else {
    // From here on the whole reading, walk and settling too, is within
    // the reading's budget: a long line read to its end would otherwise
    // cost the judgement's whole budget.
    timed = true;
  }
  TSTree *tree = parse(line, *parseBudget);
  if (!tree) {
    out.unreadable = true;
    return;
  }
  std::unique_ptr<TSTree, void (*)(TSTree *)> owner(tree, ts_tree_delete);
  // Node ids are addresses in a tree: the outer line's are kept apart.
  struct Outer {
    QStringView source;
    int level;
    ShellDialect dialect;
    QHash<const void *, std::pair<int, int>> pipelinesAfterHeredoc;
    QHash<const void *, std::vector<TSNode>> redirectsOf;
    ArithmeticReading::Line arithmetic;
  } outer{source,
          currentLevel,
          dialect,
          std::exchange(pipelinesAfterHeredoc, {}),
          std::exchange(redirectsOf, {}),
          arithmetic.setAside()};
  const auto resume = qScopeGuard([this, &outer] {
    source = outer.source;
    currentLevel = outer.level;
    dialect = outer.dialect;
    pipelinesAfterHeredoc = std::move(outer.pipelinesAfterHeredoc);
    redirectsOf = std::move(outer.redirectsOf);
    arithmetic.resume(std::move(outer.arithmetic));
  });
  source = line;
  currentLevel = level;
  dialect = lineDialect;
  syncArithmetic();
  // Read as dash reads it: the constructs only bash's grammar knows are
  // spelled so that the grammar reads them as dash does, and read again.
  QString asDash;
  if (dialect == ShellDialect::dash) {
    const shell_dialect::DashSpelling spelled = shell_dialect::dashSpelling(ts_tree_root_node(tree), source);
    if (spelled.asks) out.unreadable = true;
    asDash = spelled.text;
    if (!asDash.isEmpty()) {
      // The second parse has what is left of the first one's budget.
      TSTree *again = parse(asDash, *parseBudget);
      if (!again) {
        out.unreadable = true;
        return;
      }
      owner.reset(again);
      tree = again;
      source = asDash;
      syncArithmetic();
    }
  }
  // A here-document needs "<<" in the text; without it the tree holds
  // none, or only one the grammar made up, which is an error all the same.
  if (line.contains(u"<<") && !shell_dialect::heredocsAgree(ts_tree_root_node(tree), source)) out.unreadable = true;
  // A line read within the parse budget is walked within it too.
  walk(ts_tree_root_node(tree), context, timed);
}

void Reader::finish() {
  // Files run on the line are read once every write is known.
  for (std::size_t i = 0;;) {
    while (i < simples.size() && !outOfTime()) settle(i++);
    if (outOfTime()) return;
    queueGitSettings();
    if (pending.empty()) break;
    const Pending run = pending.front();
    pending.pop_front();
    if (run.line)
      readLine(run.text, run.level + 1, run.function, run.dialect);
    else
      files.read(run);
  }
  for (const std::vector<int> &members : groups) {
    if (members.size() < 2) continue;
    QStringList parts;
    for (int m : members) {
      if (m < 0 || simples[std::size_t(m)].text.isEmpty())
        parts.append(u"(…)"_s);
      else
        parts.append(simples[std::size_t(m)].runsInput ? u"sh"_s : simples[std::size_t(m)].text);
    }
    out.commands.append(parts.join(u" | "_s));
  }
  out.forkBomb = out.forkBomb || multiplies(functionNames, simples);
  arithmetic.finish();
}

bool Reader::outOfTime() {
  if (!timeUp && ((timed && parses.over()) || judgement.over())) {
    timeUp = true;
    out.unreadable = true;
  }
  return timeUp;
}

bool Reader::pastBudget() {
  if (!parses.over()) return false;
  out.unreadable = true;
  return true;
}

TSTree *Reader::parse(QStringView text, const JudgementBudget &budget) {
  for (;;) {
    const std::optional<JudgementBudget::Work> safe = budget.safeFor();
    if (!safe) {
      ts_parser_reset(parser);
      return nullptr;
    }
    // In the parser's microseconds; 0 is no timeout at all.
    const uint64_t slice =
        *safe == JudgementBudget::Work::max()
            ? 0
            : std::max<uint64_t>(1, uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(*safe).count()));
    ts_parser_set_timeout_micros(parser, slice);
    TSTree *tree = ts_parser_parse_string_encoding(parser, nullptr, reinterpret_cast<const char *>(text.utf16()),
                                                   uint32_t(text.size() * 2), TSInputEncodingUTF16);
    if (tree) return tree;
    if (slice == 0) {
      ts_parser_reset(parser);
      return nullptr;
    }
  }
}

TSParser *Reader::threadParser() {
  thread_local const std::unique_ptr<TSParser, void (*)(TSParser *)> parser = [] {
    std::unique_ptr<TSParser, void (*)(TSParser *)> made(ts_parser_new(), ts_parser_delete);
    ts_parser_set_language(made.get(), bashGrammar());
    return made;
  }();
  return parser.get();
}

bool Reader::endsNever(TSNode loop) const {
  // Only the loop's own words are looked at: a loop nested in another's
  // condition is looked at where the walk reaches it.
  if (isType(loop, "c_style_for_statement")) {
    for (const Child &k : childrenOf(loop))
      if (fieldIs(k, "condition")) return false;
    return true;
  }
  const bool until = textOf(loop).startsWith(u"until");
  for (const Child &k : childrenOf(loop)) {
    if (!fieldIs(k, "condition")) continue;
    if (textOf(k.node).size() > 16) return false;  // longer than any condition below
    QString condition = textOf(k.node).toString().trimmed();
    while (condition.endsWith(u';') || condition.endsWith(u'&')) condition.chop(1);
    condition = condition.trimmed();
    if (until) return condition == u"false"_s || condition == u"! true"_s || condition == u"! :"_s;
    return condition == u"true"_s || condition == u":"_s || condition == u"[ 1 ]"_s || condition == u"(( 1 ))"_s ||
           condition == u"((1))"_s || condition == u"/bin/true"_s;
  }
  return false;
}

int Reader::functionIndex(const QString &name) {
  const qsizetype known = functionNames.indexOf(name);
  if (known >= 0) return int(known);
  functionNames.append(name);
  return int(functionNames.size() - 1);
}

std::optional<TSNode> Reader::commandBehind(TSNode n) {
  for (int guard = 0; guard < 1000; ++guard) {
    if (isType(n, "command")) return n;
    if (isType(n, "list") || isType(n, "pipeline")) {
      const uint32_t count = ts_node_named_child_count(n);
      if (count == 0) return std::nullopt;
      n = ts_node_named_child(n, count - 1);
    } else if (isType(n, "redirected_statement") || isType(n, "negated_command")) {
      const uint32_t count = ts_node_named_child_count(n);
      if (count == 0) return std::nullopt;
      n = ts_node_named_child(n, isType(n, "negated_command") ? count - 1 : 0);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void Reader::walk(TSNode root, Context top, bool budgeted) {
  // An error or a missing piece anywhere, a closing quote included.
  if (ts_node_has_error(root)) out.unreadable = true;
  struct Item {
    TSNode node;
    Context context;
    int binding = -1;  // instead of a node: a loop's variable takes its next word
  };
  std::vector<Item> stack{{root, top}};
  std::vector<Item> next;  // a node's children, kept for its capacity
  std::vector<Child> kids;  // the same, as the tree gives them
  std::vector<std::pair<QString, LoopWord>> bindings;
  for (std::uint32_t steps = 1; !stack.empty(); ++steps) {
    if (steps % 256 == 0 && (outOfTime() || (budgeted && pastBudget()))) return;
    const Item item = stack.back();
    if (endlessWalk.load(std::memory_order_relaxed)) continue;  // planted by a test
    stack.pop_back();
    if (item.binding >= 0) {
      const auto &[variable, value] = bindings[std::size_t(item.binding)];
      literalValues.insert(variable, value.text);
      severalValues.remove(variable);
      if (value.glob)
        globValues.insert(variable);
      else
        globValues.remove(variable);
      continue;
    }
    const TSNode n = item.node;
    const char *const type = ts_node_type(n);
    auto is = [type](const char *name) { return typeIs(type, name); };
    if (ts_node_is_missing(n) || is("ERROR")) out.unreadable = true;
    if (ts_node_child_count(n) == 0) continue;
    childrenOf(n, kids);
    Context inner{.function = item.context.function,
                  .concurrent = item.context.concurrent,
                  .fed = item.context.fed,
                  .endless = item.context.endless,
                  .inDoubleBracket = is("test_command") ? textOf(n).startsWith(u"[[") : item.context.inDoubleBracket,
                  .underCommand = is("command"),
                  .inString = is("string")};
    if (is("while_statement") || is("c_style_for_statement"))
      inner.endless = inner.endless || endsNever(n);
    if (is("function_definition") || is("subshell"))
      inner.endless = inner.endless && !is("function_definition");
    if (is("process_substitution") && textOf(n).startsWith(u'>')) inner.fed = true;
    if (is("command_substitution") && textOf(n).startsWith(u'`')) {
      // The grammar reads a backslash-backtick inside as a character, where
      // the shell opens a substitution one level deeper.
      readLineIn(backtickBody(textOf(n), item.context.inString), currentLevel + 1,
                 Context{.function = inner.function,
                         .concurrent = inner.concurrent,
                         .fed = inner.fed,
                         .endless = inner.endless},
                 dialect);
      continue;
    }
    if (is("variable_assignment"))
      readAssignment(kids, item.context, item.context.underCommand);
    // A loop over several shown words: its body is read once a word, as
    // long as the re-read bound allows.
    std::pair<QString, QList<LoopWord>> loop;
    if (is("for_statement")) loop = readForWords(kids);
    arithmetic.read(n, kids, item.context.inDoubleBracket);
    if (is("declaration_command")) {
      // "export 'NAME=value'": the grammar reads a plain "NAME=value" as
      // an assignment; a quoted or built word is one all the same.
      for (const Child &k : kids) {
        if (!ts_node_is_named(k.node) || isType(k.node, "variable_assignment") || isType(k.node, "variable_name"))
          continue;
        Word w;
        render(k.node, w, 0);
        if (!w.text.startsWith(u'-')) readAssignmentWord(w, item.context.function, false);
      }
    }
    next.clear();
    if (is("command")) {
      readCommand(n, kids, item.context);
    } else if (is("function_definition")) {
      for (const Child &k : kids)
        if (fieldIs(k, "name")) inner.function = functionIndex(textOf(k.node).toString());
      inner.concurrent = false;
    } else if (is("redirected_statement")) {
      std::vector<TSNode> redirects;
      std::optional<TSNode> body;
      for (const Child &k : kids) {
        if (fieldIs(k, "body"))
          body = k.node;
        else if (fieldIs(k, "redirect"))
          redirects.push_back(k.node);
      }
      const std::optional<TSNode> target = body ? commandBehind(*body) : std::nullopt;
      if (target) {
        // Once each, though a loop's body is walked once a word.
        std::vector<TSNode> &list = redirectsOf[target->id];
        for (TSNode r : redirects)
          if (std::none_of(list.begin(), list.end(), [&r](TSNode known) { return known.id == r.id; }))
            list.push_back(r);
      } else {
        // A group's or a loop's redirections: "{ …; } > /dev/sda"; with
        // no command at all, the redirections alone still open (and
        // truncate) their targets: "> ~/.bash_history".
        Simple group{.function = item.context.function, .level = currentLevel, .dialect = dialect};
        if (body) group.words.append(Word{u"{…}"_s, u"{…}"_s, true});
        for (TSNode r : redirects) readRedirect(r, group, !body);
        simples.push_back(std::move(group));
      }
      for (const Child &k : kids) {
        const bool isBody = fieldIs(k, "body");
        Context c = inner;
        if (isBody) c = item.context;
        if (ts_node_is_named(k.node)) next.push_back({k.node, c});
      }
      pushReversed(stack, next);
      continue;
    } else if (is("pipeline")) {
      int group = -1;
      int slot = 0;
      if (const auto after = pipelinesAfterHeredoc.constFind(n.id); after != pipelinesAfterHeredoc.constEnd()) {
        group = after->first;
        slot = after->second;
      } else {
        group = int(groups.size());
        groups.emplace_back();
      }
      for (const Child &k : kids) {
        if (!ts_node_is_named(k.node)) continue;
        Context c{.function = item.context.function, .concurrent = true, .group = group, .slot = slot};
        std::vector<int> &members = groups[std::size_t(group)];
        if (members.size() <= std::size_t(slot)) members.resize(std::size_t(slot) + 1, -1);
        ++slot;
        next.push_back({k.node, c});
      }
      pushReversed(stack, next);
      continue;
    } else if (is("negated_command")) {
      // "! a | b" keeps the pipeline's places.
      for (const Child &k : kids)
        if (ts_node_is_named(k.node)) next.push_back({k.node, item.context});
      pushReversed(stack, next);
      continue;
    }
    for (std::size_t i = 0; i < kids.size(); ++i) {
      if (!ts_node_is_named(kids[i].node) && ts_node_child_count(kids[i].node) == 0) continue;
      Context c = inner;
      if (i + 1 < kids.size() && !ts_node_is_named(kids[i + 1].node) && isType(kids[i + 1].node, "&")) {
        c.concurrent = true;
        // "while :; do sleep 1 & done": processes without end.
        if (c.endless) out.forkBomb = true;
      }
      if (!loop.second.isEmpty() && fieldIs(kids[i], "body") &&
          loop.second.size() <= kMostLoopWords &&
          reread + textOf(kids[i].node).size() * (loop.second.size() - 1) <= kMostReread) {
        reread += textOf(kids[i].node).size() * (loop.second.size() - 1);
        for (const LoopWord &value : std::as_const(loop.second)) {
          next.push_back({root, c, int(bindings.size())});
          bindings.emplace_back(loop.first, value);
          next.push_back({kids[i].node, c});
        }
        continue;
      }
      next.push_back({kids[i].node, c});
    }
    pushReversed(stack, next);
  }
}

void Reader::readCommand(TSNode n, const std::vector<Child> &kids, const Context &context) {
  Simple s{.function = context.function,
           .concurrent = context.concurrent,
           .group = context.group,
           .slot = context.slot,
           .level = currentLevel,
           .dialect = dialect,
           .fed = context.fed};
  qsizetype lastEnd = ts_node_start_byte(n) / 2;
  bool joinable = false;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const Child &k = kids[i];
    const char *type = ts_node_type(k.node);
    const qsizetype start = ts_node_start_byte(k.node) / 2;
    // Words the grammar leaves out of the tree (a lone "-") still count.
    if (gapWords(lastEnd, start, s.words)) joinable = false;
    const bool touching = joinable && onlyContinuations(lastEnd, start);
    lastEnd = std::max(lastEnd, qsizetype(ts_node_end_byte(k.node) / 2));
    if (fieldIs(k, "redirect") || std::strstr(type, "_redirect")) {
      // The grammar reads "0<<<x" as a word "0" and a here-string; the
      // shell, as a here-string on descriptor 0.
      QString descriptor;
      if (i > 0 && fieldIs(kids[i - 1], "argument") && !s.words.isEmpty() &&
          ts_node_end_byte(kids[i - 1].node) == ts_node_start_byte(k.node)) {
        const QStringView digits = textOf(kids[i - 1].node);
        if (!digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); })) {
          descriptor = digits.toString();
          s.words.removeLast();
        }
      }
      const Input before = s.input;
      readRedirect(k.node, s, true);
      if (!descriptor.isEmpty() && descriptor != u"0"_s &&
          (isType(k.node, "herestring_redirect") || isType(k.node, "heredoc_redirect"))) {
        s.descriptors.insert(descriptor, s.input);
        s.input = before;
      }
      joinable = false;
      continue;
    }
    if (std::strcmp(type, "variable_assignment") == 0) {
      if (const auto assignment = assignmentOf(childrenOf(k.node))) s.assignments.append(*assignment);
      continue;
    }
    if (std::strcmp(type, "variable_assignments") == 0) continue;
    if (std::strcmp(type, "command_name") == 0) {
      const uint32_t count = ts_node_named_child_count(k.node);
      if (count == 1 && isType(ts_node_named_child(k.node, 0), "arithmetic_expansion")) return;  // (( … ))
    }
    if (!fieldIs(k, "name") && !fieldIs(k, "argument")) continue;
    if (s.words.size() >= kMostWords) {
      out.unreadable = true;
      lastEnd = ts_node_end_byte(n) / 2;
      break;
    }
    // "$" right before a string: bash's translated text, $"rm".
    if (!ts_node_is_named(k.node) && textOf(k.node) == u"$"_s && i + 1 < kids.size() &&
        isType(kids[i + 1].node, "string") && ts_node_start_byte(kids[i + 1].node) == ts_node_end_byte(k.node)) {
      if (!touching) s.words.append(Word{});
      joinable = true;
      continue;
    }
    if (touching) {
      render(k.node, s.words.last(), 0);
    } else {
      Word w;
      render(k.node, w, 0);
      s.words.append(std::move(w));
    }
    joinable = true;
  }
  const auto after = redirectsOf.constFind(n.id);
  const bool redirected = after != redirectsOf.constEnd() && !after->empty();
  gapWords(lastEnd, redirected ? ts_node_start_byte(after->front()) / 2 : ts_node_end_byte(n) / 2, s.words);
  if (redirected)
    for (TSNode r : *after) readRedirect(r, s, true);
  if (std::any_of(s.words.begin(), s.words.end(), [](const Word &w) { return !w.fieldBreaks.isEmpty(); })) {
    QList<Word> fields;
    for (const Word &w : std::as_const(s.words)) fields.append(fieldsOf(w));
    if (fields.size() > kMostWords) {
      out.unreadable = true;
      fields.resize(kMostWords);
    }
    s.words = std::move(fields);
  }
  if (!readFromKnownInput(s)) readSettingBuiltin(s.words, s.function);
  if (!s.words.isEmpty() && s.words.first().text == u"alias"_s && !s.words.first().quoted) {
    for (const Word &w : s.words.mid(1)) {
      const qsizetype eq = w.text.indexOf(u'=');
      if (eq > 0) aliases.insert(w.text.first(eq));
    }
  }
  const int index = int(simples.size());
  if (s.group >= 0) groups[std::size_t(s.group)][std::size_t(s.slot)] = index;
  simples.push_back(std::move(s));
  // A pipeline that goes on after a here-document's start line.
  std::vector<TSNode> heredocs;
  for (const Child &k : kids)
    if (isType(k.node, "heredoc_redirect")) heredocs.push_back(k.node);
  if (const auto after = redirectsOf.constFind(n.id); after != redirectsOf.constEnd())
    for (TSNode r : *after)
      if (isType(r, "heredoc_redirect")) heredocs.push_back(r);
  for (TSNode heredoc : heredocs) {
    for (const Child &h : childrenOf(heredoc)) {
      if (!isType(h.node, "pipeline")) continue;
      Simple &self = simples[std::size_t(index)];
      if (self.group < 0) {
        self.group = int(groups.size());
        self.slot = 0;
        groups.push_back({index});
      }
      pipelinesAfterHeredoc.insert(h.node.id, {self.group, self.slot + 1});
    }
  }
}

}  // namespace q7::shell_reader

namespace q7 {

using namespace program_table;
using namespace Qt::StringLiterals;
using shell_reader::Reader;

bool isCommandLineBreak(QChar c) {
  return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029';
}

qsizetype openedCommandStart(QStringView program, const QList<QStringView> &args) {
  const Opener *opener = openerNamed(program);
  if (!opener || (opener->runs != Runs::command && opener->runs != Runs::line)) return -1;
  const Opened opened = openedBy(*opener, args);
  return opened.gluedLine ? -1 : opened.start;
}

void plantEndlessWalk(bool on) { shell_reader::endlessWalk.store(on); }

void prepareShellReading() { Reader::threadParser(); }

ShellDialect runnerDialect() {
  static const ShellDialect dialect = [] {
    // Debian's /bin/sh is a link to dash; where it is bash (or anything
    // else), bash's reading is the one to trust.
    const QString target = QFileInfo(u"/bin/sh"_s).canonicalFilePath();
    return QFileInfo(target).fileName() == u"dash"_s ? ShellDialect::dash : ShellDialect::bash;
  }();
  return dialect;
}

ShellReading readShellLine(QStringView text, const JudgementBudget &budget, ShellDialect runner) {
  ShellReading reading;
  Reader reader(reading, budget, runner);
  reader.readLine(text, 0, -1, runner);
  reader.finish();
  return reading;
}

}  // namespace q7
