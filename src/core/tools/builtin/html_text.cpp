#include "core/tools/builtin/html_text.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <gumbo.h>

#include <vector>

#include "core/util/text.h"

namespace q7 {

namespace {

// Dropped with everything inside them.
bool removed(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_FOOTER:
      return true;
    default:
      return false;
  }
}

// On lines of their own.
bool block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_TABLE:
      return true;
    default:
      return false;
  }
}

bool isElement(const GumboNode *node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

const GumboVector *childrenOf(const GumboNode *node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  if (isElement(node)) return &node->v.element.children;
  return nullptr;
}

// The page's body, or its root element when it has none.
const GumboNode *startOf(const GumboOutput *output) {
  const GumboNode *root = output->root;
  if (root == nullptr || !isElement(root)) return nullptr;
  const GumboVector &children = root->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto *child = static_cast<const GumboNode *>(children.data[i]);
    if (isElement(child) && child->v.element.tag == GUMBO_TAG_BODY) return child;
  }
  return root;
}

// Depth first with an explicit stack: a page of nested inline elements may
// be hundreds of thousands of levels deep.
std::string walk(const GumboNode *start) {
  std::string out;
  struct Frame {
    const GumboNode *node;
    unsigned next;
  };
  std::vector<Frame> stack{{start, 0}};
  while (!stack.empty()) {
    Frame &frame = stack.back();
    const GumboVector *children = childrenOf(frame.node);
    if (children == nullptr || frame.next >= children->length) {
      if (frame.node != start && isElement(frame.node) && block(frame.node->v.element.tag)) out += '\n';
      stack.pop_back();
      continue;
    }
    const auto *child = static_cast<const GumboNode *>(children->data[frame.next++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        out += child->v.text.text;
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        if (removed(child->v.element.tag)) break;
        if (block(child->v.element.tag)) out += '\n';
        stack.push_back({child, 0});  // invalidates frame
        break;
      default:
        break;
    }
  }
  return out;
}

// Runs of blanks, tabs and no-break spaces become one blank; three or more
// line feeds become two.
QString tidy(const QString &text) {
  QString out;
  out.reserve(text.size());
  qsizetype feeds = 0;
  bool blank = false;
  for (QChar c : text) {
    if (c == u' ' || c == u'\t' || c == QChar(0x00A0)) {
      if (!blank) out += u' ';
      blank = true;
      feeds = 0;
      continue;
    }
    blank = false;
    if (c == u'\n') {
      if (++feeds > 2) continue;
    } else {
      feeds = 0;
    }
    out += c;
  }
  return trim(out);
}

}  // namespace

QString htmlToText(const QString &html) {
  const QByteArray bytes = html.toUtf8();
  GumboOptions options = kGumboDefaultOptions;
  // The default keeps every parse error with a copy of the open elements:
  // gigabytes for a page of a few thousand unclosed tags.
  options.max_errors = 0;
  GumboOutput *output = gumbo_parse_with_options(&options, bytes.constData(), static_cast<size_t>(bytes.size()));
  if (output == nullptr) return QString();
  const GumboNode *start = startOf(output);
  const std::string text = start == nullptr ? std::string() : walk(start);
  gumbo_destroy_output(&options, output);
  return tidy(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

QCoro::Task<QString> htmlToTextInBackground(QString html) {
  QFuture<QString> future = QtConcurrent::run([html = std::move(html)] { return htmlToText(html); });
  QString text = co_await future;
  co_return text;
}

}  // namespace q7
