#pragma once
// Many ECMAScript patterns asked, in order, of a few short texts: the
// danger judge's rules. Each pattern is compiled once more for the search
// (one search a thread, as LineMatcher is used from one thread at a time)
// and run straight on PCRE2 with one match block each: a search through
// QRegularExpression allocates its match afresh every time. Same
// translation, same engine, same answers; where this search gives up (its
// match limit is lower), or the text holds a surrogate that it would not
// take, the pattern's own EcmaRegex answers, as it does for a long text,
// where the allocation does not count and the lower limit would only make
// the search run twice. A pattern that throws there counts as a match: a
// search that gave up clears nothing.
// Before a pattern is searched for, a text is scanned for its clues: a
// text that holds none cannot match it.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "core/util/line_matcher.h"
#include "core/util/regex.h"

namespace q7 {

class RuleSearch {
 public:
  // A pattern and texts one of which every match of it contains (none:
  // the pattern names none). The pattern outlives the search.
  struct Rule {
    const EcmaRegex *pattern;
    QStringList clues;
  };

  explicit RuleSearch(std::vector<Rule> given) : rules(std::move(given)) {
    matchers.reserve(rules.size());
    clues.resize(rules.size());
    for (std::size_t rule = 0; rule < rules.size(); ++rule) {
      const Rule &r = rules[rule];
      matchers.push_back(std::make_unique<LineMatcher>(r.pattern->pattern(), r.pattern->flags()));
      Clues &mine = clues[rule];
      mine.indexed = !r.clues.isEmpty() && std::all_of(r.clues.begin(), r.clues.end(), [](const QString &clue) {
        return clue.front().unicode() < kFirsts;
      });
      if (!mine.indexed) {
        unclued.push_back(rule);
        continue;
      }
      QStringList sorted = r.clues;
      std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return a.front() < b.front(); });
      for (const QString &clue : sorted) {
        const char16_t first = clue.front().unicode();
        if (!mine.firsts.test(first)) mine.from[first] = mine.texts.size();
        mine.firsts.set(first);
        mine.texts.push_back(clue.toStdU16String());
        mine.to[first] = mine.texts.size();
        byFirst[first].push_back({mine.texts.back(), rule});
      }
    }
  }

  // For each rule, whether the text holds one of its clues or it has none:
  // one pass over a short text for all the rules.
  std::vector<char> possible(QStringView text) const {
    std::vector<char> may(rules.size(), 0);
    for (std::size_t rule : unclued) may[rule] = 1;
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    const std::size_t size = std::size_t(text.size());
    for (std::size_t i = 0; i < size; ++i) {
      if (units[i] >= kFirsts) continue;
      for (const Clue &clue : byFirst[units[i]])
        if (!may[clue.rule] && clue.text.size() <= size - i &&
            (clue.text.size() < 2 || units[i + 1] == clue.text[1]) &&
            std::char_traits<char16_t>::compare(units + i, clue.text.data(), clue.text.size()) == 0)
          may[clue.rule] = 1;
    }
    return may;
  }

  // Whether the text holds one of the rule's clues, or the rule has none:
  // for long texts, where most rules are never asked.
  bool mayMatch(std::size_t rule, QStringView text) const {
    const Clues &mine = clues[rule];
    if (!mine.indexed) return true;
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    const std::size_t size = std::size_t(text.size());
    for (std::size_t i = 0; i < size; ++i) {
      if (units[i] >= kFirsts || !mine.firsts.test(units[i])) continue;
      for (std::size_t c = mine.from[units[i]]; c < mine.to[units[i]]; ++c) {
        const std::u16string &clue = mine.texts[c];
        if (clue.size() <= size - i && std::char_traits<char16_t>::compare(units + i, clue.data(), clue.size()) == 0)
          return true;
      }
    }
    return false;
  }

  bool test(std::size_t rule, const QString &candidate, bool plain) {
    if (plain) {
      const LineMatcher::Outcome outcome = matchers[rule]->find(candidate);
      if (outcome != LineMatcher::Outcome::gaveUp) return outcome == LineMatcher::Outcome::match;
    }
    try {
      return rules[rule].pattern->test(candidate);
    } catch (const EcmaRegexError &) {
      // A search that gave up cannot clear the text; one more question to
      // the user is harmless.
      return true;
    }
  }

 private:
  static constexpr char16_t kFirsts = 128;  // clues are found by an ASCII first character
  struct Clues {
    bool indexed = false;
    std::bitset<kFirsts> firsts;
    std::vector<std::u16string> texts;  // by their first character,
    std::array<std::size_t, kFirsts> from{}, to{};  // those starting with each at [from, to)
  };
  struct Clue {
    std::u16string text;
    std::size_t rule;
  };
  std::vector<Rule> rules;
  std::vector<std::unique_ptr<LineMatcher>> matchers;
  std::vector<Clues> clues;
  std::array<std::vector<Clue>, kFirsts> byFirst;  // every rule's clues by their first character
  std::vector<std::size_t> unclued;
};

}  // namespace q7
