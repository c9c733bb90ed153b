/*
 * Compiles a pattern once and runs it over many views of text. The constructor translates and
 * compiles the pattern, tries the JIT and prepares the match block, the step limit and the stack;
 * find uses them again for each search and folds PCRE2's result codes into three outcomes. Since
 * each search overwrites the same match block, find copies the position out before it returns.
 */
#include "core/tools/builtin/line_matcher.h"

// Must stand before the include: it makes the plain pcre2 names mean the 16-bit functions, whose
// units have the size of QString's, so text is passed without conversion.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include "core/util/regex.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// The options QRegularExpression compiles a pattern with, which the
// ECMAScript translation is written for.
uint32_t compileOptions(QRegularExpression::PatternOptions options) {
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

}  // namespace

struct LineMatcher::Pcre {
  // All start as null so that the destructor also works when the constructor throws halfway;
  // PCRE2's free functions accept null.
  pcre2_code *code = nullptr;
  pcre2_match_data *data = nullptr;
  pcre2_match_context *context = nullptr;
  pcre2_jit_stack *jitStack = nullptr;
  bool jit = false;

  ~Pcre() {
    pcre2_jit_stack_free(jitStack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
    pcre2_code_free(code);
  }
};

LineMatcher::LineMatcher(const QString &pattern, QStringView flags) : pcre_(std::make_unique<Pcre>()) {
  const PcrePattern translated = ecmaToPcre(pattern, flags);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.pattern.utf16()),
                              PCRE2_SIZE(translated.pattern.size()), compileOptions(translated.options), &error,
                              &offset, nullptr);
  if (pcre_->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, 256);
    throw EcmaRegexError(
        u"invalid regular expression /%1/: %2"_s.arg(pattern, QString::fromUtf16(reinterpret_cast<const char16_t *>(message)))
            .toStdString());
  }
  // A failure here is no error: the compiled pattern still runs in the interpreter, just without a
  // JIT stack.
  pcre_->jit = pcre2_jit_compile(pcre_->code, PCRE2_JIT_COMPLETE) == 0;
  // Sized from the pattern, so the block has room for every group and a match never returns 0 for
  // lack of space.
  pcre_->data = pcre2_match_data_create_from_pattern(pcre_->code, nullptr);
  pcre_->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(pcre_->context, kMatchLimit);
  if (pcre_->jit) {
    // Long lines need more than the 32 KiB JIT stack PCRE2 starts with.
    pcre_->jitStack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    // With a null callback the last argument is taken as the stack itself. The context only refers
    // to it, so the stack has to live as long as searches run.
    pcre2_jit_stack_assign(pcre_->context, nullptr, pcre_->jitStack);
  }
}

LineMatcher::~LineMatcher() = default;

LineMatcher::Outcome LineMatcher::find(QStringView subject, qsizetype offset, qsizetype *start) {
  const auto units = reinterpret_cast<PCRE2_SPTR>(subject.utf16());
  const auto length = PCRE2_SIZE(subject.size());
  const auto from = PCRE2_SIZE(offset);
  int rc = pcre2_match(pcre_->code, units, length, from, PCRE2_NO_UTF_CHECK, pcre_->data, pcre_->context);
  // The JIT stack can still run out where the interpreter, which keeps its
  // frames on the heap, goes on.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(pcre_->code, units, length, from, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, pcre_->data, pcre_->context);
  }
  if (rc == PCRE2_ERROR_NOMATCH) return Outcome::noMatch;
  // Any other error, the match limit among them, means the answer is unknown; callers must not
  // take it for no match.
  if (rc < 0) return Outcome::gaveUp;
  // Counted from the start of subject, not from offset: "b" searched in "abab" from 2 gives 3.
  // Without a match *start keeps its old value.
  if (start != nullptr) *start = qsizetype(pcre2_get_ovector_pointer(pcre_->data)[0]);
  return Outcome::match;
}

}  // namespace q7
