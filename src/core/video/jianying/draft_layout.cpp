/*
 * Turns a storyboard into the two JSON documents of a draft, plus its total length and the
 * warnings met on the way. layOutDraft lays the video shots on one track, then the texts on a
 * second, then gives each audio shot a track of its own. The build context is the shared state: it
 * copies the sources, hands out ids and gathers materials and the total length as segments are
 * made. The documents must therefore be put together last, when the context has seen every
 * segment. Lengths that don't fit are cut with a warning, while shots that can't be used throw
 * StoryboardException and end the layout.
 */
#include "core/video/jianying/draft_layout.h"

#include <QFileInfo>
#include <QLocale>

#include "core/util/errors.h"
#include "core/util/text.h"
#include "core/video/jianying/draft_build_context.h"
#include "core/video/jianying/media_probe.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// Both limits are in microseconds, like the times in the storyboard and the draft: 3 s for an
// image without a duration, 0.1 s as the least a video track segment may last.
constexpr qint64 kImageDefaultUs = 3000000;
constexpr qint64 kShortestVideoUs = 100000;

// Seconds with two decimals: 1500000 gives "1.50".
QString seconds2(qint64 us) { return QString::number(double(us) / 1e6, 'f', 2); }
QString secondsS(qint64 us) { return seconds2(us) + u's'; }

// The shortest decimal that reads back exactly, with at least one decimal:
// 5 s shows as "5.0".
QString shortestSeconds(qint64 us) {
  // A whole number of seconds comes out without a point ("5"), so the decimal is added afterwards;
  // 1500000 already gives "1.5" and stays as it is.
  QString text = QString::number(double(us) / 1e6, 'f', QLocale::FloatingPointShortest);
  if (!text.contains(u'.')) text += u".0"_s;
  return text;
}

// Written twice by draftDocument, as the platform that made the draft and the one that last
// changed it, so the two agree.
Json platform() {
  return Json{{"app_id", 3704}, {"app_source", "lv"}, {"app_version", "5.9.0"}, {"os", "windows"}};
}

// The same for every draft: nothing here depends on the storyboard. Null, the empty string and the
// empty array are distinct in JSON, so keep the kind of each value when editing.
Json config() {
  Json c;
  c["adjust_max_index"] = 1;
  c["attachment_info"] = Json::array();
  c["combination_max_index"] = 1;
  c["export_range"] = nullptr;
  c["extract_audio_last_index"] = 1;
  c["lyrics_recognition_id"] = "";
  c["lyrics_sync"] = true;
  c["lyrics_taskinfo"] = Json::array();
  c["maintrack_adsorb"] = true;
  c["material_save_mode"] = 0;
  c["multi_language_current"] = "none";
  c["multi_language_list"] = Json::array();
  c["multi_language_main"] = "none";
  c["multi_language_mode"] = "none";
  c["original_sound_last_index"] = 1;
  c["record_audio_last_index"] = 1;
  c["sticker_max_index"] = 1;
  c["subtitle_keywords_config"] = nullptr;
  c["subtitle_recognition_id"] = "";
  c["subtitle_sync"] = true;
  c["subtitle_taskinfo"] = Json::array();
  c["system_font_list"] = Json::array();
  c["video_mute"] = false;
  c["zoom_info_params"] = nullptr;
  return c;
}

// Takes the finished tracks by value and moves them in. The context must already hold every
// material, since materials() is read once here and anything added later would be missing from the
// document.
Json draftDocument(const Storyboard &board, Json tracks, qint64 total, DraftBuildContext &context) {
  Json d;
  d["canvas_config"] = Json{{"width", board.width}, {"height", board.height}, {"ratio", "original"}};
  d["color_space"] = 0;
  d["config"] = config();
  d["cover"] = nullptr;
  d["create_time"] = 0;
  d["duration"] = total;
  d["extra_info"] = nullptr;
  // As a double, so that a whole rate is written as a floating-point number (30.0) and not as an
  // integer.
  d["fps"] = double(board.fps);
  d["free_render_index_mode_on"] = false;
  d["group_container"] = nullptr;
  d["id"] = toStd(context.uuidDashed());
  d["keyframe_graph_list"] = Json::array();
  d["keyframes"] = Json{{"adjusts", Json::array()}, {"audios", Json::array()},    {"effects", Json::array()},
                        {"filters", Json::array()}, {"handwrites", Json::array()}, {"stickers", Json::array()},
                        {"texts", Json::array()},   {"videos", Json::array()}};
  d["last_modified_platform"] = platform();
  d["platform"] = platform();
  d["materials"] = context.materials();
  d["mutable_config"] = nullptr;
  d["name"] = "";
  d["new_version"] = "110.0.0";
  d["relationships"] = Json::array();
  d["render_index_track_mode_on"] = false;
  d["retouch_cover"] = nullptr;
  d["source"] = "default";
  d["static_cover_image_path"] = "";
  d["time_marks"] = nullptr;
  d["tracks"] = std::move(tracks);
  d["update_time"] = 0;
  d["version"] = 360000;
  return d;
}

// Describes the draft as a folder: its name, its own path, its parent's path and its length. Both
// paths go through native(), so they follow the path style of the build.
Json metaInfo(const Storyboard &board, const QString &draftDir, const QString &rootDir, qint64 total,
              DraftBuildContext &context) {
  Json m;
  m["cloud_package_completed_time"] = "";
  m["draft_cloud_capcut_purchase_info"] = "";
  m["draft_cloud_last_action_download"] = false;
  m["draft_cloud_materials"] = Json::array();
  m["draft_cloud_purchase_info"] = "";
  m["draft_cloud_template_id"] = "";
  m["draft_cloud_tutorial_info"] = "";
  m["draft_cloud_videocut_purchase_info"] = "";
  m["draft_cover"] = "";
  m["draft_deeplink_url"] = "";
  m["draft_enterprise_info"] = Json{{"draft_enterprise_extra", ""},
                                    {"draft_enterprise_id", ""},
                                    {"draft_enterprise_name", ""},
                                    {"enterprise_material", Json::array()}};
  m["draft_fold_path"] = toStd(context.native(draftDir));
  // A fresh id in upper case, drawn apart from the one draftDocument puts in the content.
  m["draft_id"] = toStd(context.uuidDashed().toUpper());
  m["draft_is_ai_packaging_used"] = false;
  m["draft_is_ai_shorts"] = false;
  m["draft_is_ai_translate"] = false;
  m["draft_is_article_video_draft"] = false;
  // A string, unlike the flags around it, which are JSON booleans.
  m["draft_is_from_deeplink"] = "false";
  m["draft_is_invisible"] = false;
  Json materials = Json::array();
  // One empty list per type; 4 and 5 are left out, so a plain counting loop would not give the
  // same entries.
  for (int type : {0, 1, 2, 3, 6, 7, 8}) materials.push_back(Json{{"type", type}, {"value", Json::array()}});
  m["draft_materials"] = std::move(materials);
  m["draft_materials_copied_info"] = Json::array();
  m["draft_name"] = toStd(board.name);
  m["draft_new_version"] = "";
  m["draft_removable_storage_device"] = "";
  m["draft_root_path"] = toStd(context.native(rootDir));
  m["draft_segment_extra_info"] = Json::array();
  m["draft_type"] = "";
  m["tm_draft_cloud_completed"] = "";
  m["tm_draft_cloud_modified"] = 0;
  m["tm_draft_removed"] = 0;
  m["tm_duration"] = total;
  return m;
}

QString number(qsizetype n) { return QString::number(n); }

}  // namespace

DraftLayout layOutDraft(const Storyboard &board, DraftBuildContext &context, const QString &draftDir) {
  // The parent folder: "/drafts/a" gives "/drafts". The path must come without a trailing slash,
  // or QFileInfo would return the draft folder itself.
  const QString rootDir = QFileInfo(draftDir).path();
  QStringList warnings;
  Json tracks = Json::array();

  Json videoSegments = Json::array();
  for (qsizetype i = 0; i < board.video.size(); ++i) {
    const VideoShot &shot = board.video[i];
    // Counted from 1 for the messages, while the index starts at 0.
    const QString n = number(i + 1);
    const MediaInfo media = context.probe(shot.material);
    // Checked before materialFor, so an audio file named as a picture is refused without being
    // copied.
    if (media.kind == MediaKind::audio) {
      throw StoryboardException(u"第 "_s + n + u" 段视频指向的是音频文件："_s + shot.material);
    }
    // The copy is made here, before the length checks below, so a shot refused by them has already
    // left its file in the material folder.
    const QString materialId = context.videoMaterialId(context.materialFor(shot.material), media);
    const bool image = media.kind == MediaKind::image;
    qint64 length = shot.duration;
    // Zero or less means that no duration was given.
    if (length <= 0) {
      if (image) {
        // An image has no length of its own to fall back on. The message shows whole seconds by
        // integer division, so a default such as 2.5 s would be reported as 2.
        length = kImageDefaultUs;
        warnings.append(u"第 "_s + n + u" 段（"_s + QFileInfo(shot.material).fileName() + u"）是图片且没写时长，按 "_s +
                        number(kImageDefaultUs / 1000000) + u" 秒处理。"_s);
      } else {
        // Plays from the entry point to the end. This can be zero or negative when the entry point
        // lies past the end; the check that follows throws then.
        length = media.durationUs - shot.sourceStart;
      }
    }
    // Images skip this, having no end to run past. For a 10 s video entered at 8 s, 2 s remain: a
    // wish for 3 s is cut to 2 s with a warning, and an entry point at 10 s throws.
    if (!image) {
      const qint64 remaining = media.durationUs - shot.sourceStart;
      if (remaining <= 0) {
        throw StoryboardException(u"第 "_s + n + u" 段的入点（"_s + shortestSeconds(shot.sourceStart) +
                                  u"s）超过了素材本身的长度（"_s + seconds2(media.durationUs) + u"s）："_s +
                                  shot.material);
      }
      if (remaining < length) {
        warnings.append(u"第 "_s + n + u" 段要 "_s + secondsS(length) + u"，但素材从入点起只剩 "_s +
                        secondsS(remaining) + u"，已截短。"_s);
        length = remaining;
      }
    }
    // After the cut, so it judges the length that will really be used, for images too. Exactly 0.1
    // s is accepted.
    if (length < kShortestVideoUs) {
      throw StoryboardException(u"第 "_s + n + u" 段只有 "_s + secondsS(length) +
                                u"，太短了（少于 0.1 秒的片段zu会出问题）。"_s);
    }
    // The segment holds only the ids of its extra materials; the objects stay in the context and
    // reach the document through materials().
    QStringList references{context.addSpeed()};
    QList<std::pair<ShotAnimation, QString>> animations;
    if (shot.intro) animations.append({*shot.intro, u"in"_s});
    if (shot.outro) animations.append({*shot.outro, u"out"_s});
    // Needs the final length, so it must come after the cut above. Without an intro or outro there
    // is no id and no reference.
    if (std::optional<QString> id = context.addAnimations(animations, true, length)) references.append(*id);
    videoSegments.push_back(context.videoSegment(length, shot.keyframes, materialId, references, shot.sourceStart,
                                                 shot.scale, shot.transformX, shot.transformY, shot.volume,
                                                 shot.start));
  }
  if (!board.video.isEmpty()) {
    // A transition belongs to the segment before its cut.
    for (qsizetype k = 1; k < board.video.size(); ++k) {
      // The storyboard keeps a transition on the shot after the cut, so shot k's goes to segment k
      // - 1. The loop starts at 1 because the first shot has no segment before it.
      const std::optional<ShotAnimation> &transition = board.video[k].transition;
      if (!transition) continue;
      // The indexes match because each shot has added exactly one segment or thrown. This is a
      // reference, so the id added below changes the segment itself, which must happen before the
      // segments are moved into the track.
      Json &previous = videoSegments[size_t(k - 1)];
      const qint64 previousLength = previous["target_timerange"]["duration"].get<qint64>();
      const EffectEntry entry = context.resolveEffect(*transition, u"transitions"_s);
      qint64 length = transition->duration > 0 ? transition->duration : entry.defaultDurationUs;
      // Half of the length as laid out, not as asked for: after a segment cut to 3 s, a 2 s
      // transition is shortened to 1.5 s.
      const qint64 half = previousLength / 2;
      if (length > half) {
        warnings.append(u"第 "_s + number(k) + u" 个转场（"_s + entry.name + u"）比前一段的一半还长，已压到 "_s +
                        secondsS(half) + u"。"_s);
        length = half;
      }
      previous["extra_material_refs"].push_back(toStd(context.addTransition(entry, length)));
    }
    tracks.push_back(context.track(u"video"_s, u"主画面"_s, 0, std::move(videoSegments)));
  }

  if (!board.text.isEmpty()) {
    Json textSegments = Json::array();
    for (const TextShot &shot : board.text) {
      QStringList references{context.addSpeed()};
      QList<std::pair<ShotAnimation, QString>> animations;
      if (shot.intro) animations.append({*shot.intro, u"in"_s});
      if (shot.outro) animations.append({*shot.outro, u"out"_s});
      if (shot.loop) animations.append({*shot.loop, u"loop"_s});
      // A text has no source to run out of, so its duration is used as given.
      if (std::optional<QString> id = context.addAnimations(animations, false, shot.duration)) references.append(*id);
      textSegments.push_back(context.textSegment(shot, references));
    }
    tracks.push_back(context.track(u"text"_s, u"字幕"_s, 15000, std::move(textSegments)));
  }

  for (qsizetype i = 0; i < board.audio.size(); ++i) {
    const AudioShot &shot = board.audio[i];
    const QString n = number(i + 1);
    const MediaInfo media = context.probe(shot.material);
    const QString materialId = context.audioMaterialId(context.materialFor(shot.material), media);
    const qint64 remaining = media.durationUs - shot.sourceStart;
    // May be zero or negative here when no duration was given; the next line throws in that case,
    // before the length is used.
    qint64 length = shot.duration > 0 ? shot.duration : remaining;
    if (remaining <= 0) throw StoryboardException(u"第 "_s + n + u" 段音频的入点超过了素材长度："_s + shot.material);
    if (remaining < length) {
      warnings.append(u"第 "_s + n + u" 段音频要 "_s + secondsS(length) + u"，素材只剩 "_s + secondsS(remaining) +
                      u"，已截短。"_s);
      length = remaining;
    }
    QStringList references{context.addSpeed()};
    // One fade is enough for the material; the other is then passed as it stands.
    if (shot.fadeIn > 0 || shot.fadeOut > 0) references.append(context.addAudioFade(shot.fadeIn, shot.fadeOut));
    Json segment = context.audioSegment(length, shot.keyframes, materialId, references, shot.sourceStart,
                                        shot.volume, shot.start);
    // A track for each sound, so sounds that overlap in time never share one.
    tracks.push_back(context.track(u"audio"_s, u"音轨"_s + n, 0, Json::array({std::move(segment)})));
  }

  const qint64 total = context.totalEnd();
  // Braces evaluate left to right, so the content document draws its id before the meta document
  // does; swapping them would change the ids a given random seed yields.
  return DraftLayout{draftDocument(board, std::move(tracks), total, context),
                     metaInfo(board, draftDir, rootDir, total, context), total, std::move(warnings)};
}

}  // namespace q7
