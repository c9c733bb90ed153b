// The appearance preferences in GNOME's interface settings, read through GIO
// and followed through its changed signal (Qt's event loop here is GLib's,
// so the signal arrives without a loop of our own).
#include "core/platform/desktop_appearance.h"

#include <gio/gio.h>

namespace q7 {
namespace {

constexpr const char *schemaId = "org.gnome.desktop.interface";

// Keeps a copy of the settings in plain members, which the getters return without asking
// GSettings. Without the schema settings_ stays null, no signal is followed and the members'
// initial values are the answers.
class GnomeDesktopAppearance : public DesktopAppearance {
 public:
  explicit GnomeDesktopAppearance(QObject *parent) : DesktopAppearance(parent) {
    // Looked up first: GSettings aborts the process on an unknown schema.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, schemaId, TRUE) : nullptr;
    if (!schema) return;
    // Each key is looked up as well, because reading a key the schema lacks also aborts the
    // process. read() leaves a member at its default when its flag is false.
    hasColorScheme_ = g_settings_schema_has_key(schema, "color-scheme");
    hasAnimations_ = g_settings_schema_has_key(schema, "enable-animations");
    hasTextScale_ = g_settings_schema_has_key(schema, "text-scaling-factor");
    // The three caret keys count as one: if one is missing, caret_ keeps its defaults whole rather
    // than mixing them with settings.
    hasCaret_ = g_settings_schema_has_key(schema, "cursor-blink") &&
                g_settings_schema_has_key(schema, "cursor-blink-time") &&
                g_settings_schema_has_key(schema, "cursor-blink-timeout");
    g_settings_schema_unref(schema);
    settings_ = g_settings_new(schemaId);
    handler_ = g_signal_connect(settings_, "changed", G_CALLBACK(&GnomeDesktopAppearance::onChanged), this);
    // Must come after the connect: GSettings reports a change only for keys read while a handler
    // was connected.
    read();
  }

  ~GnomeDesktopAppearance() override {
    if (!settings_) return;
    // The handler holds a bare pointer to this object, so it goes before the reference does.
    g_signal_handler_disconnect(settings_, handler_);
    g_object_unref(settings_);
  }

  bool prefersDark() const override { return dark_; }
  bool animationsEnabled() const override { return animations_; }
  double textScale() const override { return textScale_; }
  CaretBlinking caretBlinking() const override { return caret_; }

 private:
  // Connected without a key name, so it runs for changes to unrelated keys too. It rereads
  // everything and emits only when one of the four cached values really differs.
  static void onChanged(GSettings *, const char *, gpointer self) {
    auto *appearance = static_cast<GnomeDesktopAppearance *>(self);
    const bool dark = appearance->dark_, animations = appearance->animations_;
    const double textScale = appearance->textScale_;
    const CaretBlinking caret = appearance->caret_;
    appearance->read();
    if (dark != appearance->dark_ || animations != appearance->animations_ || textScale != appearance->textScale_ ||
        caret != appearance->caret_)
      Q_EMIT appearance->changed();
  }

  void read() {
    if (hasColorScheme_) {
      gchar *scheme = g_settings_get_string(settings_, "color-scheme");
      // "default" and "prefer-light" both come out as not dark.
      dark_ = scheme && g_strcmp0(scheme, "prefer-dark") == 0;
      g_free(scheme);
    }
    if (hasAnimations_) animations_ = g_settings_get_boolean(settings_, "enable-animations");
    if (hasTextScale_) textScale_ = g_settings_get_double(settings_, "text-scaling-factor");
    if (hasCaret_) {
      caret_.blinks = g_settings_get_boolean(settings_, "cursor-blink");
      caret_.cycleMs = g_settings_get_int(settings_, "cursor-blink-time");
      // Seconds in the settings.
      caret_.timeoutMs = qint64(g_settings_get_int(settings_, "cursor-blink-timeout")) * 1000;
    }
  }

  GSettings *settings_ = nullptr;
  gulong handler_ = 0;
  bool hasColorScheme_ = false;
  bool hasAnimations_ = false;
  bool hasTextScale_ = false;
  bool hasCaret_ = false;
  bool dark_ = false;
  bool animations_ = true;
  double textScale_ = 1.0;
  CaretBlinking caret_;
};

}  // namespace

std::unique_ptr<DesktopAppearance> makeDesktopAppearance(QObject *parent) {
  return std::make_unique<GnomeDesktopAppearance>(parent);
}

}  // namespace q7
