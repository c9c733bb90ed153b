/*
 * Checks how attachments are written to JSON and read back, one at a time and as lists. Reading is
 * strict about name and text, without which there is no attachment, and lenient about size and
 * truncation, which fall back to 0 and false. A list is decoded element by element, so a bad
 * element is dropped and its neighbours survive.
 */
#include "core/models/attachment.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Throws on malformed text, so a row in the tables below has to be valid JSON even when it is
// meant to be refused.
Json parsed(const char *text) { return Json::parse(text); }

TEST(Attachment, JsonKeepsKeyOrderAndRoundTrips) {
  // sizeBytes is kept as given and not worked out from the text, which is far shorter here.
  const Attachment attachment{.name = u" 笔记.md"_s, .text = u"第一行\n😀"_s, .sizeBytes = 524289, .truncated = true};
  EXPECT_EQ(dumpJson(attachment.toJson()),
            R"({"name":" 笔记.md","text":"第一行\n😀","sizeBytes":524289,"truncated":true})");
  EXPECT_EQ(Attachment::fromJson(attachment.toJson()), attachment);
}

TEST(Attachment, FromJsonTable) {
  // The size must be an integer that fits: 12.0 and "12" read as 0, and so does
  // 18446744073709551615, which would wrap to -1 if merely cast. Negative sizes pass through. A
  // name is refused when it is blank, the ideographic space included, but an accepted name is not
  // trimmed.
  const struct {
    const char *json;
    std::optional<Attachment> expected;
  } cases[] = {
      {R"({"name":"a.txt","text":"x","sizeBytes":1,"truncated":false})",
       Attachment{.name = u"a.txt"_s, .text = u"x"_s, .sizeBytes = 1}},
      // Lenient members: a missing size is 0, only true is true.
      {R"({"name":"a.txt","text":""})", Attachment{.name = u"a.txt"_s}},
      {R"({"name":"a.txt","text":"","sizeBytes":"12","truncated":"true"})", Attachment{.name = u"a.txt"_s}},
      {R"({"name":"a.txt","text":"","sizeBytes":12.0,"truncated":1})", Attachment{.name = u"a.txt"_s}},
      {R"({"name":"a.txt","text":"","sizeBytes":18446744073709551615})", Attachment{.name = u"a.txt"_s}},
      {R"({"name":"a.txt","text":"","sizeBytes":-3})", Attachment{.name = u"a.txt"_s, .sizeBytes = -3}},
      // The name stays as written.
      {R"({"name":"  b.txt ","text":"t"})", Attachment{.name = u"  b.txt "_s, .text = u"t"_s}},
      // Refused.
      {R"({"name":"   ","text":"t"})", std::nullopt},
      {R"({"name":"\u3000","text":"t"})", std::nullopt},
      {R"({"text":"t"})", std::nullopt},
      {R"({"name":3,"text":"t"})", std::nullopt},
      {R"({"name":"a.txt"})", std::nullopt},
      {R"({"name":"a.txt","text":null})", std::nullopt},
      {R"(["a.txt","t"])", std::nullopt},
      {R"("a.txt")", std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(Attachment::fromJson(parsed(c.json)), c.expected) << c.json;
}

TEST(Attachment, ListsEncodeInOrderAndDecodeTolerantly) {
  const QList<Attachment> list{{.name = u"b.txt"_s, .text = u"1"_s, .sizeBytes = 1},
                               {.name = u"a.txt"_s, .text = u"2"_s, .sizeBytes = 2, .truncated = true}};
  const QString encoded = Attachment::encodeList(list);
  EXPECT_EQ(encoded, uR"([{"name":"b.txt","text":"1","sizeBytes":1,"truncated":false},)"
                     uR"({"name":"a.txt","text":"2","sizeBytes":2,"truncated":true}])"_s);
  EXPECT_EQ(Attachment::decodeList(*parseJson(encoded)), list);
  EXPECT_EQ(Attachment::encodeList({}), u"[]"_s);

  EXPECT_TRUE(Attachment::decodeList(parsed(R"({"name":"a.txt","text":"x"})")).isEmpty());
  EXPECT_TRUE(Attachment::decodeList(Json()).isEmpty());
  // Neither the number nor the object with an empty name stops the decoding; the one good element
  // is kept.
  const QList<Attachment> mixed = Attachment::decodeList(parsed(R"([{"name":"a.txt","text":"x"}, 5, {"name":""}])"));
  ASSERT_EQ(mixed.size(), 1);
  EXPECT_EQ(mixed[0].name, u"a.txt"_s);
}

}  // namespace
}  // namespace q7
