#pragma once
// Finds a QML object by objectName among both the object tree and the
// visual tree: views parent their delegates only visually, and dialogs sit
// in the object tree of whatever opened them.

#include <QObject>
#include <QQuickItem>
#include <QString>

namespace q7::test {

inline QObject *findNamed(QObject *under, const QString &name) {
  if (!under) return nullptr;
  if (under->objectName() == name) return under;
  for (QObject *child : under->children())
    if (QObject *found = findNamed(child, name)) return found;
  if (auto *item = qobject_cast<QQuickItem *>(under))
    for (QQuickItem *child : item->childItems())
      if (child->parent() != under)
        if (QObject *found = findNamed(child, name)) return found;
  return nullptr;
}

template <typename T = QQuickItem>
T *findNamed(QObject *under, const QString &name) {
  return qobject_cast<T *>(findNamed(under, name));
}

// The first item named `name` in the visual tree under root, root included.
inline QQuickItem *findItem(QQuickItem *root, const QString &name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem *child : root->childItems())
    if (QQuickItem *found = findItem(child, name)) return found;
  return nullptr;
}

}  // namespace q7::test
