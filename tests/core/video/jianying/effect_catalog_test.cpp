/*
 * Feeds catalogue JSON to EffectCatalog::fromJsonString and checks what comes out: which entries
 * survive, how names are normalised, and what exact, fuzzy, lookup and search answer. The reading
 * and search tests share one hand-written document; the matching tests build a one-category
 * catalogue from bare names, so that only the names matter. Normalisation is checked against a
 * Node script, because the matching tests rest on it. Results are reduced to names before they are
 * compared, which keeps order and duplicates visible in a failure.
 */
#include "core/video/jianying/effect_catalog.h"

#include <gtest/gtest.h>

#include "core/video/jianying/numbers.h"
#include "support/node_ecma.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Made-up names and ids: a catalogue is data, its form is what is tested.
const char *const kCatalog = R"json({
  "video_in": [{"n": "Glow Rise", "e": "vi1", "r": "rvi1"}],
  "transitions": [
    {"n": "Soft Blend", "e": "t1", "r": "rt1", "d": 2.9, "o": true},
    {"n": "Blend Wipe (Left)", "e": "t2", "r": "rt2", "d": "700000", "o": 1},
    {"n": "晨光·转场", "e": "t3", "r": "rt3", "d": null, "o": "true"},
    {"n": "Spin", "e": "t4", "r": "rt4", "d": 1e300},
    "not an entry",
    {"n": "No Resource", "e": "t5"},
    {"n": 7, "e": "t6", "r": "rt6"},
    {"n": "Zoom Blur", "e": "t7", "r": "rt7", "d": 18446744073709551615},
    {"n": "Zoom Wipe", "e": "t8", "r": "rt8", "d": -2.9}
  ],
  "video_out": {"n": "not a list", "e": "x", "r": "x"},
  "text_in": [],
  "sparkles": [{"n": "Ignored", "e": "s", "r": "s"}]
})json";

QStringList names(const QList<EffectEntry> &entries) {
  QStringList out;
  for (const EffectEntry &e : entries) out.append(e.name);
  return out;
}

QStringList names(const QList<EffectHit> &hits) {
  QStringList out;
  for (const EffectHit &h : hits) out.append(h.entry.name);
  return out;
}

// A miss stays nullopt rather than an empty string, so it can't be confused with an entry that was
// found.
std::optional<QString> nameOf(const std::optional<EffectEntry> &entry) {
  if (!entry) return std::nullopt;
  return entry->name;
}

// A category of the given names, ids made up from their positions.
EffectCatalog catalogOf(const QStringList &transitionNames) {
  // Position 0 gives the ids "e0" and "r0", so names may repeat in a catalogue while the ids stay
  // distinct.
  Json list = Json::array();
  for (qsizetype i = 0; i < transitionNames.size(); ++i) {
    const std::string id = std::to_string(i);
    list.push_back({{"n", toStd(transitionNames[i])}, {"e", "e" + id}, {"r", "r" + id}});
  }
  // Goes through text, so these catalogues pass the same parser as the hand-written one.
  return EffectCatalog::fromJsonString(fromStd(dumpJson(Json{{"transitions", list}})));
}

TEST(EffectCatalog, ReadsEntriesAndSkipsBrokenOnes) {
  const EffectCatalog catalog = EffectCatalog::fromJsonString(QString::fromUtf8(kCatalog));
  // Seven is one entry of video_in plus six of the nine transitions. Dropped are the bare string,
  // the entry without "r" and the one whose "n" is a number. A category that is no list counts
  // nothing, and neither does "sparkles".
  EXPECT_EQ(catalog.totalCount(), 7);
  // The fourth value comes from "d": fractions are cut towards zero (2.9 gives 2, -2.9 gives -2),
  // a string or null gives 500000, and numbers too large, such as 1e300, stop at kMaxMicros. The
  // last comes from "o", where only a JSON true counts: 1 and "true" both give false.
  EXPECT_EQ(catalog.inCategory(u"transitions"_s),
            QList<EffectEntry>({
                {u"Soft Blend"_s, u"t1"_s, u"rt1"_s, 2, true},
                {u"Blend Wipe (Left)"_s, u"t2"_s, u"rt2"_s, 500000, false},
                {u"晨光·转场"_s, u"t3"_s, u"rt3"_s, 500000, false},
                {u"Spin"_s, u"t4"_s, u"rt4"_s, kMaxMicros, false},
                {u"Zoom Blur"_s, u"t7"_s, u"rt7"_s, kMaxMicros, false},
                {u"Zoom Wipe"_s, u"t8"_s, u"rt8"_s, -2, false},
            }));
  EXPECT_EQ(names(catalog.inCategory(u"video_in"_s)), QStringList{u"Glow Rise"_s});
  EXPECT_TRUE(catalog.inCategory(u"video_out"_s).isEmpty());
  EXPECT_TRUE(catalog.inCategory(u"text_in"_s).isEmpty());
  EXPECT_TRUE(catalog.inCategory(u"sparkles"_s).isEmpty());

  // Text that doesn't parse, a document that is no object and a category that is no list all give
  // an empty catalogue instead of an exception.
  for (const char *broken : {"", "{", "[]", "\"transitions\"", "null", "{\"transitions\": 5}"}) {
    EXPECT_EQ(EffectCatalog::fromJsonString(QString::fromUtf8(broken)).totalCount(), 0) << broken;
  }
}

// Strings travel as arrays of UTF-16 code units, so invisible characters reach Node and come back
// exactly as they were. The script lowers the case, drops white space, underscores, hyphens and
// both middle dots, then turns full-width brackets into ASCII ones: "Blend Wipe（Left）" becomes
// "blendwipe(left)".
constexpr const char *kNodeNormalize = R"js(
const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const text = (a) => String.fromCharCode(...a);
const units = (s) => Array.from({length: s.length}, (_, i) => s.charCodeAt(i));
const out = input.map((a) => units(text(a).toLowerCase().replace(/[\s_\-·・]+/gu, '')
    .replace(/（/g, '(').replace(/）/g, ')').trim()));
process.stdout.write(JSON.stringify(out));
)js";

TEST(EffectCatalog, NormalisesAsEcmaScriptDoes) {
  const QStringList samples = {
      u"Soft Blend"_s,
      u"SOFT_BLEND"_s,
      u"soft-blend"_s,
      u"Soft·Blend"_s,
      u"soft・blend"_s,
      u"  Soft \t\n Blend  "_s,
      u"Soft\u3000Blend"_s,
      u"Soft\u00a0Blend\u202f"_s,
      u"\ufeffSoft\u2028Blend\u2029"_s,
      u"Soft\u1680\u2000\u200aBlend"_s,
      u"Soft\u200bBlend"_s,  // a zero-width space is no white space
      u"晨光（慢）"_s,
      u"晨光 ( 慢 )"_s,
      u"İstanbul"_s,
      u"ÀÉÎ ΔΩ"_s,
      u"Ａｂｃ"_s,
      u"a_-_·・ b"_s,
      u"_ - ·"_s,
      u""_s,
      u"\U0001F600 Smile"_s,
  };
  Json input = Json::array();
  for (const QString &s : samples) input.push_back(test::units(s));
  const Json fromNode = test::runNodeScript(kNodeNormalize, input);
  // The loop below pairs answers with samples by index, so the count has to agree first.
  ASSERT_TRUE(fromNode.is_array() && fromNode.size() == size_t(samples.size()));
  for (qsizetype i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(EffectCatalog::normalize(samples[i]), test::fromUnits(fromNode[size_t(i)])) << samples[i].toStdString();
  }
  // The lower case of this one letter is two units, an "i" and a combining dot, so normalising can
  // make a name longer.
  EXPECT_EQ(EffectCatalog::normalize(u"İ"_s).size(), 2);
  // Kept out of the samples because ECMAScript's \s and trim leave U+0085 in place, while
  // normalize is expected to drop it.
  EXPECT_EQ(EffectCatalog::normalize(u"\u0085ab\u0085"_s), u"ab"_s);
}

TEST(EffectCatalog, ExactAndFuzzyMatches) {
  const EffectCatalog catalog =
      catalogOf({u"Soft Blend"_s, u"Blend Wipe (Left)"_s, u"Blend Wipe (Right)"_s, u"晨光·转场"_s, u"Spin"_s});
  // A nullopt expects a miss. Fuzzy answers only if a single name contains the normalised query or
  // lies within it: "fastspinnow" holds "spin" alone, but "blendwipe" is part of two names, so
  // neither is chosen.
  struct Case {
    QString query;
    std::optional<QString> exact;
    std::optional<QString> fuzzy;
  };
  const Case cases[] = {
      {u"soft_blend"_s, u"Soft Blend"_s, u"Soft Blend"_s},
      {u"SOFT-BLEND"_s, u"Soft Blend"_s, u"Soft Blend"_s},
      {u"soft\u3000·blend"_s, u"Soft Blend"_s, u"Soft Blend"_s},
      {u"Blend Wipe（Left）"_s, u"Blend Wipe (Left)"_s, u"Blend Wipe (Left)"_s},
      {u"晨光 转场"_s, u"晨光·转场"_s, u"晨光·转场"_s},
      {u"晨光"_s, std::nullopt, u"晨光·转场"_s},  // part of one name
      {u"fast spin now"_s, std::nullopt, u"Spin"_s},  // holds one whole name
      {u"Left"_s, std::nullopt, u"Blend Wipe (Left)"_s},
      {u"Blend Wipe"_s, std::nullopt, std::nullopt},  // part of two names
      {u"blend"_s, std::nullopt, std::nullopt},
      {u"Dissolve"_s, std::nullopt, std::nullopt},
      {u" "_s, std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(nameOf(catalog.exact(u"transitions"_s, c.query)), c.exact) << c.query.toStdString();
    EXPECT_EQ(nameOf(catalog.fuzzy(u"transitions"_s, c.query)), c.fuzzy) << c.query.toStdString();
    // lookup prefers the exact match and turns to the fuzzy one only when there is none.
    EXPECT_EQ(nameOf(catalog.lookup(u"transitions"_s, c.query).entry), c.exact ? c.exact : c.fuzzy)
        << c.query.toStdString();
  }
  EXPECT_EQ(nameOf(catalog.exact(u"video_in"_s, u"Spin"_s)), std::nullopt);
  EXPECT_EQ(nameOf(catalog.fuzzy(u"video_in"_s, u"Spin"_s)), std::nullopt);
}

TEST(EffectCatalog, ANameThatNormalisesToNothingMatchesEverything) {
  const EffectCatalog catalog = catalogOf({u"Spin"_s, u" _·- "_s});
  EXPECT_EQ(nameOf(catalog.exact(u"transitions"_s, u""_s)), u" _·- "_s);
  // Contained in every query, so "Spin" never matches alone.
  EXPECT_EQ(nameOf(catalog.fuzzy(u"transitions"_s, u"spin"_s)), std::nullopt);
  EXPECT_EQ(nameOf(catalog.fuzzy(u"transitions"_s, u"other"_s)), u" _·- "_s);
  // The exact step comes first, so the empty name that makes the fuzzy match ambiguous does no
  // harm here.
  EXPECT_EQ(nameOf(catalog.lookup(u"transitions"_s, u"Spin"_s).entry), u"Spin"_s);
}

TEST(EffectCatalog, SuggestionsForAMiss) {
  const QStringList many = {u"Aa"_s, u"Bb"_s, u"Cc"_s, u"Dd"_s, u"Ee"_s, u"Ff"_s, u"Gg"_s,
                            u"Xa1"_s, u"Xa2"_s, u"Xa3"_s, u"Xa4"_s, u"Xa5"_s, u"Xa6"_s, u"Xa7"_s};
  struct Case {
    QStringList catalog;
    QString query;
    QStringList suggestions;
  };
  // At most six names come back. Near names are those that share a character with the query,
  // spaces aside, and they keep catalogue order without ranking: for "Xa", "Aa" still comes before
  // "Xa1". For "q1" only "Xa1" is near, and the first five names fill the rest. Two near entries
  // with the same name both stay, as "up" shows.
  const Case cases[] = {
      // Near names first, topped up with the first names of the category.
      {many, u"q1"_s, {u"Xa1"_s, u"Aa"_s, u"Bb"_s, u"Cc"_s, u"Dd"_s, u"Ee"_s}},
      {many, u"a"_s, {u"Aa"_s, u"Xa1"_s, u"Xa2"_s, u"Xa3"_s, u"Xa4"_s, u"Xa5"_s}},
      {many, u"zzz x"_s, {u"Xa1"_s, u"Xa2"_s, u"Xa3"_s, u"Xa4"_s, u"Xa5"_s, u"Xa6"_s}},
      {many, u""_s, {u"Aa"_s, u"Bb"_s, u"Cc"_s, u"Dd"_s, u"Ee"_s, u"Ff"_s}},
      {many, u"  "_s, {u"Aa"_s, u"Bb"_s, u"Cc"_s, u"Dd"_s, u"Ee"_s, u"Ff"_s}},
      {many, u"Xa"_s, {u"Aa"_s, u"Xa1"_s, u"Xa2"_s, u"Xa3"_s, u"Xa4"_s, u"Xa5"_s}},
      // A name the top-up would bring twice comes once.
      {{u"Dup"_s, u"Dup"_s, u"Other"_s}, u"q"_s, {u"Dup"_s, u"Other"_s}},
      {{u"Dup"_s, u"Dup"_s, u"Other"_s}, u"up"_s, {u"Dup"_s, u"Dup"_s, u"Other"_s}},
      // Code points, not UTF-16 units: a shared surrogate half is no match.
      {{u"Plain"_s, u"\U0001F600"_s}, u"\U0001F601 x"_s, {u"Plain"_s, u"\U0001F600"_s}},
      {{u"\U0001F600 a"_s, u"Plain"_s, u"\U0001F601 b"_s}, u"\U0001F601 c"_s,
       {u"\U0001F601 b"_s, u"\U0001F600 a"_s, u"Plain"_s}},
      {{}, u"anything"_s, {}},
  };
  for (const Case &c : cases) {
    const EffectLookup found = catalogOf(c.catalog).lookup(u"transitions"_s, c.query);
    EXPECT_FALSE(found.entry) << c.query.toStdString();
    EXPECT_EQ(found.suggestions, c.suggestions) << c.query.toStdString();
  }
  // The top-up draws only on the category asked for, so a category without entries suggests
  // nothing.
  const EffectLookup absent = catalogOf(many).lookup(u"text_loop"_s, u"Aa"_s);
  EXPECT_FALSE(absent.entry);
  EXPECT_TRUE(absent.suggestions.isEmpty());
  EXPECT_TRUE(catalogOf(many).lookup(u"transitions"_s, u"aa"_s).suggestions.isEmpty());
}

TEST(EffectCatalog, SearchWalksCategoriesInTheirFixedOrder) {
  const EffectCatalog catalog = EffectCatalog::fromJsonString(QString::fromUtf8(kCatalog));
  struct Case {
    QString query;
    std::optional<QString> category;
    qint64 limit;
    QStringList found;
  };
  // The document puts video_in first, yet "Glow Rise" is expected last: the order is the
  // catalogue's own, not the document's.
  const QStringList all = {u"Soft Blend"_s, u"Blend Wipe (Left)"_s, u"晨光·转场"_s, u"Spin"_s,
                           u"Zoom Blur"_s, u"Zoom Wipe"_s, u"Glow Rise"_s};
  // A limit below 1 still gives one hit. A category the catalogue doesn't hold, such as "sparkles"
  // or the malformed "video_out", widens the search to everything, while "text_in", held but
  // empty, finds nothing.
  const Case cases[] = {
      {u""_s, std::nullopt, 40, all},
      {u""_s, std::nullopt, 3, all.mid(0, 3)},
      {u""_s, u"sparkles"_s, 40, all},
      {u""_s, u"video_out"_s, 40, all},
      {u""_s, u"text_in"_s, 40, {}},
      {u""_s, u"video_in"_s, 40, {u"Glow Rise"_s}},
      {u"blend"_s, std::nullopt, 40, {u"Soft Blend"_s, u"Blend Wipe (Left)"_s}},
      {u"ZOOM_"_s, std::nullopt, 0, {u"Zoom Blur"_s}},
      {u"zoom"_s, std::nullopt, -5, {u"Zoom Blur"_s}},
      {u"i"_s, std::nullopt, 2, {u"Blend Wipe (Left)"_s, u"Spin"_s}},
      {u"wipe（left）"_s, u"transitions"_s, 40, {u"Blend Wipe (Left)"_s}},
      {u"Soft Blend Extra"_s, std::nullopt, 40, {}},  // a name inside the query is no match here
      {u"nothing like it"_s, std::nullopt, 40, {}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(names(catalog.search(c.query, c.category, c.limit)), c.found)
        << c.query.toStdString() << " / " << c.category.value_or(u"-"_s).toStdString() << " / " << c.limit;
  }

  // One effect listed in two categories is found once in each.
  const EffectCatalog twice = EffectCatalog::fromJsonString(QString::fromUtf8(R"({"text_in": [{"n": "Fade", "e": "f", "r": "rf"}],
      "text_out": [{"n": "Fade", "e": "f", "r": "rf"}]})"));
  const QList<EffectHit> hits = twice.search(u"fade"_s, std::nullopt, 40);
  ASSERT_EQ(hits.size(), 2);
  EXPECT_EQ(hits[0].category, u"text_in"_s);
  EXPECT_EQ(hits[1].category, u"text_out"_s);
  EXPECT_EQ(hits[0].entry, hits[1].entry);
}

}  // namespace
}  // namespace q7
