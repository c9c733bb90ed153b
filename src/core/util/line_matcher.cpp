/*
 * Compiles a pattern that ecmaToPcre has translated from ECMAScript into PCRE2 code and searches
 * text with it, in 16-bit or 8-bit units. Both matchers hand their compiled code to a PcreEngine,
 * which owns it together with the match block, context and JIT stack that its searches reuse.
 * Since a search writes its result into that shared block, one matcher can run only one search at
 * a time. The engine reaches PCRE2 through Api, which picks the functions of its width at compile
 * time.
 */
#include "core/util/line_matcher.h"

// Both code unit widths in one file, each function named with its width.
#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include <QByteArray>

#include "core/util/regex.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// The options QRegularExpression compiles a pattern with, which the
// ECMAScript translation is written for.
uint32_t compileOptions(QRegularExpression::PatternOptions options) {
  // PCRE2_UTF makes PCRE2 read whole code points, so a dot takes a surrogate pair or a multi-byte
  // character as one.
  uint32_t out = PCRE2_UTF;
  if (options & QRegularExpression::CaseInsensitiveOption) out |= PCRE2_CASELESS;
  if (options & QRegularExpression::DotMatchesEverythingOption) out |= PCRE2_DOTALL;
  if (options & QRegularExpression::MultilineOption) out |= PCRE2_MULTILINE;
  if (options & QRegularExpression::ExtendedPatternSyntaxOption) out |= PCRE2_EXTENDED;
  if (options & QRegularExpression::InvertedGreedinessOption) out |= PCRE2_UNGREEDY;
  if (options & QRegularExpression::DontCaptureOption) out |= PCRE2_NO_AUTO_CAPTURE;
  if (options & QRegularExpression::UseUnicodePropertiesOption) out |= PCRE2_UCP;
  return out;
}

// Left undefined on purpose: a width without a specialization below does not compile.
template <int Width>
struct Api;

// PCRE2 names each function and type after its width.
#define Q7_PCRE2_API(W)                                                             \
  template <>                                                                       \
  struct Api<W> {                                                                   \
    using Code = pcre2_code_##W;                                                    \
    using Data = pcre2_match_data_##W;                                              \
    using Context = pcre2_match_context_##W;                                        \
    using Stack = pcre2_jit_stack_##W;                                              \
    using Subject = PCRE2_SPTR##W;                                                  \
    static constexpr auto jitCompile = &pcre2_jit_compile_##W;                      \
    static constexpr auto createData = &pcre2_match_data_create_from_pattern_##W;   \
    static constexpr auto createContext = &pcre2_match_context_create_##W;          \
    static constexpr auto setMatchLimit = &pcre2_set_match_limit_##W;               \
    static constexpr auto createStack = &pcre2_jit_stack_create_##W;                \
    static constexpr auto assignStack = &pcre2_jit_stack_assign_##W;                \
    static constexpr auto match = &pcre2_match_##W;                                 \
    static constexpr auto ovector = &pcre2_get_ovector_pointer_##W;                 \
    static constexpr auto freeStack = &pcre2_jit_stack_free_##W;                    \
    static constexpr auto freeContext = &pcre2_match_context_free_##W;              \
    static constexpr auto freeData = &pcre2_match_data_free_##W;                    \
    static constexpr auto freeCode = &pcre2_code_free_##W;                          \
  }
Q7_PCRE2_API(8);
Q7_PCRE2_API(16);
#undef Q7_PCRE2_API

}  // namespace

template <int Width>
class PcreEngine {
  using A = Api<Width>;

 public:
  // Takes code, which compiled.
  explicit PcreEngine(typename A::Code *code) : code_(code) {
    // A failed JIT compile is no error: the code still runs in the interpreter, and stack_ stays
    // null.
    const bool jit = A::jitCompile(code_, PCRE2_JIT_COMPLETE) == 0;
    data_ = A::createData(code_, nullptr);
    context_ = A::createContext(nullptr);
    // Past this limit PCRE2 returns a negative code, which find reports as gaveUp.
    A::setMatchLimit(context_, LineMatcher::kMatchLimit);
    if (jit) {
      // Long lines need more than the 32 KiB JIT stack PCRE2 starts with.
      stack_ = A::createStack(32 * 1024, 8 * 1024 * 1024, nullptr);
      // With a null callback the last argument is itself the stack to use; were it null, PCRE2
      // would fall back on its small default stack.
      A::assignStack(context_, nullptr, stack_);
    }
  }
  // PCRE2's free functions accept null, so an engine without a JIT stack needs no check here.
  ~PcreEngine() {
    A::freeStack(stack_);
    A::freeContext(context_);
    A::freeData(data_);
    A::freeCode(code_);
  }
  // A copy would free the same PCRE2 blocks twice.
  PcreEngine(const PcreEngine &) = delete;
  PcreEngine &operator=(const PcreEngine &) = delete;

  LineMatcher::Outcome find(typename A::Subject units, qsizetype length, qsizetype offset, qsizetype *start) {
    const auto size = PCRE2_SIZE(length);
    const auto from = PCRE2_SIZE(offset);
    // The subject goes in whole with a start offset, not as a slice, so look-behinds and ^ judge
    // the real text before it: (?<=foo)bar on "foobar" from 3 matches at 3. PCRE2_NO_UTF_CHECK
    // skips validation, so the caller must pass valid text and an offset at the start of a
    // character; anything else is undefined behaviour.
    int rc = A::match(code_, units, size, from, PCRE2_NO_UTF_CHECK, data_, context_);
    // The JIT stack can still run out where the interpreter, which keeps its
    // frames on the heap, goes on.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      // Starts the search over from the same offset, still under the context's match limit.
      rc = A::match(code_, units, size, from, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data_, context_);
    }
    if (rc == PCRE2_ERROR_NOMATCH) return LineMatcher::Outcome::noMatch;
    // Every other negative code means the search ended without an answer, so it must not pass for
    // noMatch; *start stays untouched.
    if (rc < 0) return LineMatcher::Outcome::gaveUp;
    // The first entry is the start of the whole match, counted in code units from the beginning of
    // the subject, not from offset.
    if (start != nullptr) *start = qsizetype(A::ovector(data_)[0]);
    return LineMatcher::Outcome::match;
  }

 private:
  typename A::Code *code_;
  typename A::Data *data_ = nullptr;
  typename A::Context *context_ = nullptr;
  typename A::Stack *stack_ = nullptr;
};

LineMatcher::LineMatcher(const QString &pattern, QStringView flags) {
  const PcrePattern translated = ecmaToPcre(pattern, flags);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code_16 *code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(translated.pattern.utf16()),
                                         PCRE2_SIZE(translated.pattern.size()), compileOptions(translated.options),
                                         &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR16 message[256];
    pcre2_get_error_message_16(error, message, 256);
    // The message shows the caller's pattern, not the translation. Both arguments go into one arg
    // call, so a "%2" inside the pattern is not replaced.
    throw EcmaRegexError(
        u"invalid regular expression /%1/: %2"_s.arg(pattern, QString::fromUtf16(reinterpret_cast<const char16_t *>(message)))
            .toStdString());
  }
  // From here the engine owns code and frees it.
  pcre_ = std::make_unique<PcreEngine<16>>(code);
}

// Defined here because the header only declares PcreEngine, and unique_ptr needs the full type to
// delete it.
LineMatcher::~LineMatcher() = default;

LineMatcher::Outcome LineMatcher::find(QStringView subject, qsizetype offset, qsizetype *start) {
  return pcre_->find(reinterpret_cast<PCRE2_SPTR16>(subject.utf16()), subject.size(), offset, start);
}

std::unique_ptr<Utf8Matcher> Utf8Matcher::create(const QString &pattern, QStringView flags) {
  const PcrePattern translated = ecmaToPcre(pattern, flags);
  // The translation refuses lone surrogates, so its UTF-8 is the same text.
  const QByteArray utf8 = translated.pattern.toUtf8();
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code_8 *code = pcre2_compile_8(reinterpret_cast<PCRE2_SPTR8>(utf8.constData()), PCRE2_SIZE(utf8.size()),
                                       compileOptions(translated.options), &error, &offset, nullptr);
  if (code == nullptr) return nullptr;
  // The constructor is private, which make_unique could not call.
  std::unique_ptr<Utf8Matcher> matcher(new Utf8Matcher);
  matcher->pcre_ = std::make_unique<PcreEngine<8>>(code);
  return matcher;
}

Utf8Matcher::~Utf8Matcher() = default;

Utf8Matcher::Outcome Utf8Matcher::find(QByteArrayView subject, qsizetype offset, qsizetype *start) {
  return pcre_->find(reinterpret_cast<PCRE2_SPTR8>(subject.data()), subject.size(), offset, start);
}

}  // namespace q7
