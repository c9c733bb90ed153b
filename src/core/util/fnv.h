#pragma once

#include <QByteArrayView>
#include <QStringView>

namespace q7 {

// 32-bit FNV-1a: a fast content fingerprint, not a cryptographic hash.
constexpr quint32 kFnv32Offset = 0x811C9DC5u;

inline quint32 fnv1a32(QByteArrayView bytes, quint32 hash = kFnv32Offset) {
  for (char c : bytes) {
    hash ^= static_cast<quint8>(c);
    hash *= 0x01000193u;
  }
  return hash;
}

// Over UTF-16 units, each combined as a whole; for ASCII text this equals
// the byte form.
inline quint32 fnv1a32(QStringView units, quint32 hash = kFnv32Offset) {
  for (QChar c : units) {
    hash ^= c.unicode();
    hash *= 0x01000193u;
  }
  return hash;
}

}  // namespace q7
