/*
 * Rewrites command lines of less common programs into the wording of a well-known command: a
 * device write becomes "dd of=…", a deletion "rm …", a stop "shutdown" or "systemctl", and
 * storage, firewall or remote-store changes start with a phrase from ruleSpelling. The four
 * functions work independently and keep no state between calls; each takes the program's name and
 * the full word list, whose first word is the program itself. An empty optional means the function
 * does not recognise the command as harmful, be it an unlisted program or a listed one used in
 * another way.
 */
#include "core/code/command_spelling_parts.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include "core/code/command_spelling.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace spelling {

// Programs that write to a device named among their operands or option
// values, unless only asked to list or show it.
std::optional<SpelledCommand> spellDeviceWrite(const QString &program, const QStringList &words) {
  static const QSet<QString> formatters = {
      u"mkswap"_s, u"mkdosfs"_s, u"mkntfs"_s, u"mkexfatfs"_s, u"mkudffs"_s, u"mkreiserfs"_s, u"mkjfs"_s,
      u"mkfs"_s,   u"mke2fs"_s,  u"mkvfat"_s, u"mkexfat"_s,   u"mkhfs"_s,   u"mkfs.fat"_s,   u"mkswap.static"_s};
  // A formatter counts without a device being found, so an image file as target matches too. The
  // prefix test takes in variants such as mkfs.ext4 that the set leaves out.
  if (formatters.contains(program) || program.startsWith(u"mkfs."))
    return SpelledCommand{joinedWith(u"mkfs"_s, words.mid(1)), {}, {}};
  // These programs also have harmless uses, so membership only lets the command go on to the
  // checks below.
  static const QSet<QString> writers = {
      u"cp"_s,       u"mv"_s,     u"install"_s,  u"tee"_s,       u"shred"_s,     u"blkdiscard"_s, u"sgdisk"_s,
      u"sfdisk"_s,   u"parted"_s, u"fdisk"_s,    u"gdisk"_s,     u"cfdisk"_s,    u"cryptsetup"_s, u"badblocks"_s,
      u"ddrescue"_s, u"dcfldd"_s, u"dc3dd"_s,    u"hdparm"_s,    u"nvme"_s,      u"wipe"_s,       u"zpool"_s,
      u"pvcreate"_s, u"mdadm"_s,  u"truncate"_s, u"fallocate"_s, u"sg_format"_s, u"ntfsclone"_s,  u"partclone.dd"_s,
      u"e2image"_s,  u"sdparm"_s, u"flashrom"_s};
  static const QSet<QString> partitioners = {u"fdisk"_s, u"sfdisk"_s, u"gdisk"_s, u"parted"_s, u"sgdisk"_s};
  if (!writers.contains(program)) return std::nullopt;
  // An option's device overwrites what was found before, while an operand's only fills an empty
  // slot; for copying programs the last operand replaces both.
  QString device;
  QStringList operands;
  // Cleared by the first "--", after which a word with a leading dash is an operand.
  bool options = true;
  bool lists = false;
  for (qsizetype k = 1; k < words.size(); ++k) {
    const QString &a = words[k];
    if (options && a == u"--") {
      options = false;
      continue;
    }
    // Only the part after the first "=" is tested, so "of=/dev/sdb" is seen as /dev/sdb.
    const qsizetype eq = a.indexOf(u'=');
    const QString value = eq > 0 ? a.mid(eq + 1) : a;
    if (options && a.startsWith(u'-')) {
      if (partitioners.contains(program))
        lists = lists || a == u"-l" || a == u"--list" || a == u"-d" || a == u"--dump" || a == u"-p" ||
                a == u"--print" || a == u"-i" || a == u"--info" || a == u"-v" || a == u"--verify";
      if (program == u"mdadm")
        lists =
            lists || a == u"-E" || a == u"--examine" || a == u"-D" || a == u"--detail" || a == u"-Q" || a == u"--query";
      // Only a value attached with "=" is seen here. A separate one, as in "-o /dev/sdb", arrives
      // on the next turn as an operand.
      if (eq > 0 && isBlockDevice(value) && program != u"dd") device = value;
      continue;
    }
    // The whole word is stored, not the part after "=", since the checks below compare operands by
    // position and exact text.
    operands.append(a);
    if (isBlockDevice(value) && !(program == u"dd" && a.startsWith(u"if="))) device = device.isEmpty() ? value : device;
  }
  if (device.isEmpty()) return std::nullopt;
  // A copy reads every operand but the last.
  const bool copies = program == u"cp" || program == u"mv" || program == u"install" || program == u"ln" ||
                      program == u"ddrescue" || program == u"ntfsclone" || program == u"e2image";
  // The target decides: "cp /dev/sda disk.img" only reads the device and leaves here, while "cp
  // disk.img /dev/sda" goes on.
  if (copies && (operands.isEmpty() || !isBlockDevice(operands.last()))) return std::nullopt;
  // Needed when both ends are devices: for "cp /dev/sda /dev/sdb" the loop kept /dev/sda, the one
  // being read.
  if (copies) device = operands.last();
  // Readers of a device: the partition tables listed, a copy from it.
  if (program == u"dd" && !words.join(u' ').contains(u"of=")) return std::nullopt;
  // "fdisk -l /dev/sda" has named a device by now; only this test keeps it from being spelled as a
  // write.
  if (lists) return std::nullopt;
  // parted takes the device first and its own command second, as in "parted /dev/sda print".
  if (program == u"parted" && operands.size() >= 2 && operands[1] == u"print") return std::nullopt;
  // badblocks only reads by default; -w and -n are its two modes that write.
  if (program == u"badblocks" && !words.contains(u"-w"_s) && !words.contains(u"-n"_s)) return std::nullopt;
  if (program == u"hdparm" || program == u"sdparm") {
    // Searching the joined line for beginnings of option names also catches longer forms such as
    // --security-erase-enhanced.
    const QString all = words.join(u' ');
    if (!all.contains(u"--security-erase") && !all.contains(u"--write-sector") && !all.contains(u"--trim-sector") &&
        !all.contains(u"--make-bad-sector") && !all.contains(u"--fwdownload"))
      return std::nullopt;
  }
  if (program == u"cryptsetup" && !operands.isEmpty()) {
    // The action is lowered before the lookup, so "luksFormat" matches and entries here must stay
    // in lower case.
    static const QSet<QString> writes = {u"luksformat"_s, u"format"_s,       u"erase"_s,
                                         u"lukserase"_s,  u"reencrypt"_s,    u"convert"_s,
                                         u"repair"_s,     u"lukskillslot"_s, u"luksremovekey"_s};
    if (!writes.contains(operands.first().toLower())) return std::nullopt;
  }
  if (program == u"nvme" && !operands.isEmpty() && operands.first() != u"format" && operands.first() != u"sanitize" &&
      operands.first() != u"write" && operands.first() != u"write-zeroes")
    return std::nullopt;
  // Examining, assembling or stopping an array ends here; creating one or wiping a superblock goes
  // on.
  if (program == u"mdadm" && !words.join(u' ').contains(u"--create") &&
      !words.join(u' ').contains(u"--zero-superblock") && !words.contains(u"-C"_s))
    return std::nullopt;
  // The original line follows the target, program name included: "tee /dev/sdb" becomes "dd
  // of=/dev/sdb tee /dev/sdb".
  return SpelledCommand{u"dd of="_s + device + u' ' + words.join(u' '), {}, {}};
}

// Other programs that delete what they are given.
std::optional<SpelledCommand> spellDeleter(const QString &program, const QStringList &words) {
  // shred and wipe also appear in spellDeviceWrite, which answers only when a device is named;
  // here they match whatever they are given. gio, tar and cmake need a deleting form as well.
  static const QSet<QString> programs = {u"unlink"_s, u"rimraf"_s, u"del-cli"_s, u"gvfs-rm"_s, u"srm"_s,
                                         u"shred"_s,  u"wipe"_s,   u"gio"_s,     u"tar"_s,     u"cmake"_s};
  if (!programs.contains(program)) return std::nullopt;
  const QStringList rest = words.mid(1);
  auto deletes = [&](const QStringList &what) { return SpelledCommand{joinedWith(u"rm"_s, what), {}, {}}; };
  if (program == u"unlink" || program == u"rimraf" || program == u"del-cli" || program == u"gvfs-rm" ||
      program == u"srm" || program == u"shred" || program == u"wipe")
    return deletes(rest);
  // The subcommand is cut off so that "remove" is not taken for a file name.
  if (program == u"gio" && !rest.isEmpty() && rest.first() == u"remove") return deletes(rest.mid(1));
  if (program == u"tar") {
    // With --remove-files tar deletes what it has archived. All its words are passed on, the
    // archive's name included, as nothing here tells them apart.
    for (const QString &a : rest)
      if (abbreviates(a, u"remove-files", 3)) return deletes(rest);
    return std::nullopt;
  }
  if (program == u"cmake" && rest.size() >= 2 && rest.first() == u"-E") {
    const QString &tool = rest[1];
    if (tool == u"rm" || tool == u"remove" || tool == u"remove_directory" || tool == u"rmdir")
      return deletes(rest.mid(2));
    // Tools that run the command after their own words.
    qsizetype skip = tool == u"chdir" ? 3 : tool == u"time" ? 2 : -1;
    // skip is an index into rest, where 0 is "-E" and 1 the tool; chdir's command starts at 3
    // because its directory comes first. For "cmake -E env A=1 rm -r x" the loop steps over A=1
    // and stops at 3, leaving "rm -r x".
    if (tool == u"env") {
      skip = 2;
      while (skip < rest.size() && (rest[skip].startsWith(u'-') || rest[skip].contains(u'='))) ++skip;
    }
    // Other tools keep skip at -1, and a wrapper without a command puts it past the end; both fall
    // through to the empty result. Otherwise the outer line stays as it is and the inner command
    // travels beside it.
    if (skip >= 0 && skip < rest.size()) return SpelledCommand{words.join(u' '), {quotedLine(rest.mid(skip))}, {}};
  }
  return std::nullopt;
}

// Programs that stop the machine or every process, in other words.
std::optional<SpelledCommand> spellPowerAndServices(const QString &program, const QStringList &words) {
  static const QSet<QString> programs = {u"init"_s, u"telinit"_s, u"loginctl"_s, u"service"_s, u"update-rc.d"_s};
  if (!programs.contains(program)) return std::nullopt;
  const QStringList operands = operandsOf(words.mid(1));
  // Runlevel 0 halts, 6 reboots, and s or S enters single-user mode. "init 6" becomes "shutdown
  // 6", while "init 3" falls through.
  if ((program == u"init" || program == u"telinit") && !operands.isEmpty() &&
      QStringView(u"06sS").contains(operands.first().front()))
    return SpelledCommand{u"shutdown "_s + operands.join(u' '), {}, {}};
  if (program == u"loginctl" && !operands.isEmpty()) {
    const QString &sub = operands.first();
    if (sub == u"poweroff" || sub == u"reboot" || sub == u"halt" || sub == u"kexec")
      return SpelledCommand{u"systemctl "_s + sub, {}, {}};
    // Ending a user or session kills its processes, so the killall phrase stands alone, without
    // the operands.
    if (sub == u"terminate-user" || sub == u"kill-user" || sub == u"terminate-session" || sub == u"kill-session")
      return SpelledCommand{ruleSpelling(u"linux-killall"), {}, {}};
  }
  // service names the unit before the verb, so the two change places: "service cron stop" becomes
  // "systemctl stop cron".
  if (program == u"service" && operands.size() >= 2 && operands[1] == u"stop")
    return SpelledCommand{u"systemctl stop "_s + operands.first(), {}, {}};
  if (program == u"update-rc.d" && operands.size() >= 2 && (operands[1] == u"disable" || operands[1] == u"remove"))
    return SpelledCommand{u"systemctl disable "_s + operands.first(), {}, {}};
  return std::nullopt;
}

// Storage, firewalls and remote stores, destroyed or opened in their own
// words: spelled as the disk, firewall or delete commands the rules know.
std::optional<SpelledCommand> spellInfrastructure(const QString &program, const QStringList &words) {
  static const QSet<QString> programs = {u"zpool"_s,   u"zfs"_s,    u"lvremove"_s,     u"vgremove"_s, u"pvremove"_s,
                                         u"dmsetup"_s, u"btrfs"_s,  u"chattr"_s,       u"ebtables"_s, u"arptables"_s,
                                         u"nft"_s,     u"ufw"_s,    u"firewall-cmd"_s, u"aws"_s,      u"gsutil"_s,
                                         u"gcloud"_s,  u"rclone"_s, u"s3cmd"_s,        u"mc"_s,       u"azcopy"_s,
                                         u"hdfs"_s,    u"hadoop"_s, u"docker"_s,       u"podman"_s};
  // The prefixes let in variants such as iptables-restore and iptables-legacy without listing
  // them.
  if (!programs.contains(program) && !program.startsWith(u"iptables") && !program.startsWith(u"ip6tables"))
    return std::nullopt;
  const QStringList rest = words.mid(1);
  const QStringList operands = operandsOf(rest);
  // value() yields an empty string when the operand is missing, so the comparisons below need no
  // size checks.
  const QString first = operands.value(0);
  const QString second = operands.value(1);
  // Puts the rule's phrase in place of the program's name and keeps the other words, options
  // included.
  auto as = [&](const QString &spelling) { return SpelledCommand{spelling + u' ' + rest.join(u' '), {}, {}}; };
  if ((program == u"zpool" && (first == u"destroy" || first == u"labelclear")) ||
      (program == u"zfs" && first == u"destroy") || program == u"lvremove" || program == u"vgremove" ||
      program == u"pvremove" ||
      (program == u"dmsetup" && (first == u"remove" || first == u"remove_all" || first == u"wipe_table")))
    return as(ruleSpelling(u"linux-mkfs"));
  // btrfs accepts shortened subcommands, hence the several spellings of each word.
  if (program == u"btrfs" && (first == u"subvolume" || first == u"subvol" || first == u"sub") &&
      (second == u"delete" || second == u"del"))
    return as(ruleSpelling(u"delete"));
  if (program == u"chattr") {
    for (const QString &a : rest)
      if (isShortCluster(a) && a.contains(u'R')) return as(ruleSpelling(u"linux-perm"));
    return std::nullopt;
  }
  // A saved rule set loaded whole replaces every rule.
  if (program.startsWith(u"iptables-restore") || program.startsWith(u"ip6tables-restore"))
    return as(ruleSpelling(u"firewall"));
  // The restore variants must be handled before this, since they share the prefix and may carry
  // none of the switches below.
  if (program.startsWith(u"iptables") || program.startsWith(u"ip6tables") || program == u"ebtables" ||
      program == u"arptables") {
    for (const QString &a : rest) {
      // Case matters: -N creates a chain, while -n only prints numbers, so "iptables -L -n" is no
      // change.
      static const QSet<QString> changes = {u"-A"_s,       u"-I"_s,          u"-D"_s,       u"-R"_s,
                                            u"-F"_s,       u"-X"_s,          u"-P"_s,       u"-N"_s,
                                            u"-Z"_s,       u"-E"_s,          u"--append"_s, u"--insert"_s,
                                            u"--delete"_s, u"--replace"_s,   u"--flush"_s,  u"--delete-chain"_s,
                                            u"--policy"_s, u"--new-chain"_s, u"--zero"_s,   u"--rename-chain"_s};
      if (changes.contains(a)) return as(ruleSpelling(u"firewall"));
    }
    return std::nullopt;
  }
  // The test is turned round: what is not known to be read-only counts as a change. ufw below
  // works the same way.
  if (program == u"nft" && !first.isEmpty() && first != u"list" && first != u"describe" &&
      !first.startsWith(u"monitor"))
    return as(ruleSpelling(u"firewall"));
  if (program == u"ufw" && !first.isEmpty() && first != u"status" && first != u"version" && first != u"show" &&
      first != u"app")
    return as(ruleSpelling(u"firewall"));
  if (program == u"firewall-cmd") {
    // Beginnings are enough, as the options come in families such as --add-port and --add-service;
    // --list-all and --state match none.
    for (const QString &a : rest)
      if (a.startsWith(u"--add") || a.startsWith(u"--remove") || a.startsWith(u"--set") ||
          a.startsWith(u"--panic-on") || a.startsWith(u"--change") || a.startsWith(u"--new") ||
          a.startsWith(u"--delete"))
        return as(ruleSpelling(u"firewall"));
    return std::nullopt;
  }
  // rclone sync counts because it deletes files at the destination that the source lacks. For hdfs
  // and hadoop all words are searched, as -rm looks like an option and not an operand. A system
  // prune spares volumes unless --volumes is given, while reset needs no such switch.
  const bool removes =
      (program == u"aws" && first == u"s3" && (second == u"rm" || second == u"rb")) ||
      (program == u"gsutil" && (first == u"rm" || first == u"rb")) ||
      (program == u"gcloud" && first == u"storage" && (second == u"rm" || second == u"buckets")) ||
      (program == u"rclone" && (first == u"delete" || first == u"purge" || first == u"deletefile" ||
                                first == u"rmdirs" || first == u"rmdir" || first == u"cleanup" || first == u"sync")) ||
      (program == u"s3cmd" && (first == u"del" || first == u"rm" || first == u"rb")) ||
      (program == u"mc" && (first == u"rm" || first == u"rb")) || (program == u"azcopy" && first == u"remove") ||
      ((program == u"hdfs" || program == u"hadoop") && (rest.contains(u"-rm"_s) || rest.contains(u"-rmr"_s))) ||
      ((program == u"docker" || program == u"podman") &&
       ((first == u"volume" && (second == u"rm" || second == u"prune")) ||
        (first == u"system" && (second == u"prune" || second == u"reset") &&
         (rest.contains(u"--volumes"_s) || second == u"reset"))));
  if (removes) return as(ruleSpelling(u"delete"));
  return std::nullopt;
}

}  // namespace spelling
}  // namespace q7
