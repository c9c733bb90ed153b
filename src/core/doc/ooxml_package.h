#pragma once
// What the Word, Excel and PowerPoint writers share: escaping user text into
// XML and packing the parts into a ZIP archive.
//
// Word, Excel and PowerPoint files are written from fixed templates and packed
// with libzip (`core/doc/ooxml_package`). `ooxml::esc` drops the characters XML
// cannot carry, and elements follow schema order (Word repairs files that do
// not).

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace q7::ooxml {

// One part of a package: its name inside the archive and its XML text.
struct Part {
  QString name;
  QString xml;
};

// The XML declaration every part starts with, line break included.
inline constexpr char16_t kXmlDeclaration[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The five XML escapes. Characters XML cannot carry at all (C0 controls
// other than tab, line feed and carriage return, U+FFFE, U+FFFF and lone
// surrogates) are dropped, or the reader would refuse the whole file.
QString esc(const QString &text);

// A ZIP archive of the parts in their order, deflated, names flagged UTF-8,
// mode 0644 and the current local time. Throws std::runtime_error when the
// archive library fails (it only does when memory runs out).
QByteArray zip(const QList<Part> &parts);

// "[Content_Types].xml": the rels and xml defaults, then one override per
// (part name, content type) pair.
QString contentTypes(const QList<std::pair<QString, QString>> &overrides);

// "_rels/.rels" pointing at the main part.
QString packageRels(const QString &mainPart);

// One relationship; its type is the last segment of the officeDocument
// relationship type URI ("officeDocument", "worksheet", "slide"…).
struct Relationship {
  QString id;
  QString type;
  QString target;
};
// A relationships part holding the relationships in order.
QString relationships(const QList<Relationship> &rels);

}  // namespace q7::ooxml
