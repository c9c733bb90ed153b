#pragma once
// The file pane's state: one conversation file's preview, read, cut into
// pieces and decoded on a worker so the window never waits on the disk or a
// decoder; a later file wins over a load still under way.
//
// `FilePane` over `FilePaneState` (a state object of "Q7.State", like
// `AttachmentPicker`: no widget reaches the intake itself):
// `FilePreviewService::loadNow`, the cut into pieces and the picture decode all
// run on one worker; a generation counter drops a load that a newer file
// overtook. Text shows as one plain-text TextEdit per piece inside a ListView
// (only pieces near the view are laid out); pictures go through the
// "image://decoded/<key>" provider (`widgets/decoded_image_provider` over the
// state's `DecodedImages`, freed with their pane). "用系统程序打开" hands only an
// absolute path naming an existing file to `openWithSystem` (xdg-open);
// anything else answers "打不开：…". A path that is not absolute is neither
// previewed (the program's own working folder is not where a tool wrote) nor
// offered to the opener (`canOpenSystem`). Narrow windows open a file as the
// pushed `FilePage`.

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <memory>

#include "core/agent/conversation_files.h"
#include "services/intake/file_preview.h"

namespace q7 {

class ProcessSpawner;

class FilePaneState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // {path, name, kind, text|null, sizeBytes|null}, as the chat state lists
  // files; a new path or name loads again.
  Q_PROPERTY(QVariantMap file READ file WRITE setFile NOTIFY fileChanged)
  Q_PROPERTY(QString name READ name NOTIFY fileChanged)
  Q_PROPERTY(QString path READ path NOTIFY fileChanged)
  // Only files on disk can be handed to the desktop.
  Q_PROPERTY(bool canOpenSystem READ canOpenSystem NOTIFY fileChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  // "markdown", "text", "image", "document", "binary".
  Q_PROPERTY(QString kind READ kind NOTIFY changed)
  // Why nothing can be shown; "" when something can.
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QString header READ header NOTIFY changed)
  Q_PROPERTY(bool truncated READ truncated NOTIFY changed)
  // Markdown as one text; other text in pieces, each drawn by itself.
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(QStringList chunks READ chunks NOTIFY changed)
  // "image://decoded/…" of the decoded picture; "" when none.
  Q_PROPERTY(QString imageSource READ imageSource NOTIFY changed)
  Q_PROPERTY(bool imageBroken READ imageBroken NOTIFY changed)
  Q_PROPERTY(int generation READ generation NOTIFY changed)

 public:
  static constexpr qsizetype kChunkChars = 4096;

  explicit FilePaneState(QObject *parent = nullptr);
  ~FilePaneState() override;

  QVariantMap file() const { return fileMap_; }
  void setFile(const QVariantMap &file);
  QString name() const { return file_.name; }
  QString path() const { return file_.path; }
  bool canOpenSystem() const;
  bool loading() const { return loading_; }
  QString kind() const;
  QString message() const { return preview_.message.value_or(QString()); }
  QString header() const;
  bool truncated() const { return preview_.truncated; }
  QString text() const { return preview_.text.value_or(QString()); }
  QStringList chunks() const { return chunks_; }
  QString imageSource() const;
  bool imageBroken() const { return imageBroken_; }
  int generation() const { return static_cast<int>(generation_); }

  // "再试一次".
  Q_INVOKABLE void reload();
  // Resolves with "" once the desktop's opener started, else with the
  // sentence to show ("打不开：…").
  Q_INVOKABLE QCoro::QmlTask openWithSystem() { return openWithSystemAsync(); }
  QCoro::Task<QString> openWithSystemAsync();

  // Tests hand in a spawner of their own; null restores the platform's.
  static void useSpawner(std::shared_ptr<ProcessSpawner> spawner);

 Q_SIGNALS:
  void fileChanged();
  void changed();

 private:
  struct Loaded;
  QCoro::Task<> load();
  void releaseImage();

  ConversationFile file_;
  QVariantMap fileMap_;
  quint64 generation_ = 0;
  bool loading_ = true;
  FilePreview preview_;
  QStringList chunks_;
  QString imageKey_;
  bool imageBroken_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Pictures decoded off the window's thread, handed out by key.
class DecodedImages {
 public:
  static QString add(QImage image);
  static void remove(const QString &key);
  static QImage get(const QString &key);
  static int count();

 private:
  static QMutex mutex;
  static QHash<QString, QImage> images;
  static quint64 next;
};

}  // namespace q7
