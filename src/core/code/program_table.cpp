/*
 * Tells, from a program's name and its argument words, what else that program would run, read as
 * code or write. openerNamed() finds a program that starts another one, and openedBy() then walks
 * its arguments past options, subcommands and operands to where the inner command or shell line
 * begins. Separate tables and sets answer for output files, compiler inputs, script files and
 * interpreter switches. Nothing is executed and no file is looked at; the answers rest on the
 * words alone, so a new program usually needs a table row rather than new code.
 */
#include "core/code/program_table.h"

#include <QSet>
#include <QString>

#include <algorithm>
#include <vector>

namespace q7::program_table {

using namespace Qt::StringLiterals;

namespace {

// Lists of names are one string with a space before and after each name, because hasLongOption()
// accepts a name only between two spaces. A name added without its closing space would not be
// found.
constexpr QStringView kShellLongValues = u" --rcfile --init-file ";
// The options of "docker run" and its kin that take a value, global ones too.
constexpr QStringView kContainerValues =
    u" --name --env --env-file --volume --mount --workdir --user --network --net --publish --entrypoint --label "
    u"--hostname --memory --cpus --platform --add-host --device --cap-add --cap-drop --security-opt --pull "
    u"--restart --log-driver --log-opt --dns --expose --gpus --ipc --pid --shm-size --tmpfs --ulimit "
    u"--volumes-from --runtime --detach-keys --cidfile --cgroupns --userns --uts --group-add --health-cmd --link "
    u"--mac-address --stop-signal --storage-opt --sysctl --context --host --config --log-level --pod --uidmap "
    u"--gidmap --connection --url --root --runroot --namespace ";

// A row tells openedBy() which words to step over before the inner command. A .shortValues letter
// takes the rest of its word or else the next word, a .shortOptional letter only the rest of its
// word, and a .longPairs name takes two words. .operands counts plain words that come first, such
// as the duration in "timeout 5 rm x". An option that takes a value but is not listed is read as a
// bare flag, and its value is then taken for the command.
const Opener kOpeners[] = {
    {.name = u"sudo",
     .shortValues = u"CDgpRrTtUu",
     .longValues = u" --user --group --prompt --close-from --chdir --chroot --role --type --command-timeout "
                   u"--other-user --host ",
     .skipsAssignments = true},
    {.name = u"doas", .shortValues = u"uC"},
    {.name = u"env",
     .shortValues = u"uC",
     .longValues = u" --unset --chdir ",
     .lineOptions = u"S",
     .longLineOptions = u" --split-string ",
     .skipsAssignments = true},
    {.name = u"nohup"},
    {.name = u"time", .shortValues = u"fo", .longValues = u" --format --output "},
    {.name = u"nice", .shortValues = u"n", .longValues = u" --adjustment ", .skipsNumbers = true},
    {.name = u"timeout", .shortValues = u"sk", .longValues = u" --signal --kill-after ", .operands = 1},
    {.name = u"command", .lookupOptions = u"vV"},
    {.name = u"exec", .shortValues = u"a"},
    {.name = u"busybox"},
    {.name = u"builtin"},
    {.name = u"xargs",
     .shortValues = u"adEILnPs",
     .shortOptional = u"eil",
     .longValues = u" --arg-file --delimiter --max-args --max-procs --max-chars --process-slot-var "},
    {.name = u"setsid"},
    {.name = u"stdbuf", .shortValues = u"ioe", .longValues = u" --input --output --error "},
    {.name = u"ionice", .shortValues = u"cnpPu", .longValues = u" --class --classdata --pid --pgid --uid "},
    {.name = u"chroot", .longValues = u" --userspec --groups ", .operands = 1},
    {.name = u"runuser",
     .shortValues = u"gGsuw",
     .longValues = u" --user --group --supp-group --shell --whitelist-environment ",
     .lineOptions = u"c",
     .longLineOptions = u" --command --session-command ",
     .userOperand = true},
    {.name = u"su",
     .shortValues = u"gGsw",
     .longValues = u" --group --supp-group --shell --whitelist-environment ",
     .lineOptions = u"c",
     .longLineOptions = u" --command --session-command ",
     .userOperand = true},
    {.name = u"pkexec", .longValues = u" --user "},
    {.name = u"eval", .runs = Runs::line},
    {.name = u"watch",
     .runs = Runs::line,
     .shortValues = u"nqs",
     .shortOptional = u"d",
     .longValues = u" --interval --equexit --shotsdir "},
    {.name = u"flock",
     .shortValues = u"wE",
     .longValues = u" --wait --timeout --conflict-exit-code ",
     .lineOptions = u"c",
     .longLineOptions = u" --command ",
     .operands = 1},
    {.name = u"strace",
     .shortValues = u"abeEIoOpPsSuUX",
     .longValues = u" --abbrev --argv0 --attach --columns --env --fault --inject --output --raw --read --signal "
                   u"--status --string-limit --summary-columns --summary-sort-by --trace --trace-fds --trace-path "
                   u"--user --write "},
    {.name = u"nsenter",
     .shortValues = u"tSG",
     .shortOptional = u"muinpUCTrw",
     .longValues = u" --target --setuid --setgid "},
    {.name = u"unshare",
     .shortValues = u"RwSG",
     .shortOptional = u"muinpUCT",
     .longValues = u" --root --wd --setuid --setgid --propagation --setgroups --map-user --map-group --map-users "
                   u"--map-groups "},
    {.name = u"run0",
     .shortValues = u"uDgM",
     .longValues =
         u" --user --chdir --group --machine --unit --property --description --slice --setenv --nice --background "},
    {.name = u"taskset", .lookupOptions = u"p", .operands = 1},
    {.name = u"chrt", .shortValues = u"TPD", .lookupOptions = u"p", .operands = 1},
    {.name = u"fakeroot", .shortValues = u"lsi", .longValues = u" --lib --faked --save-file --load-file --fd-base "},
    {.name = u"systemd-run",
     .shortValues = u"upEMH",
     .longValues = u" --unit --property --description --slice --setenv --uid --gid --machine --host "
                   u"--working-directory --nice --service-type --on-active --on-boot --on-startup "
                   u"--on-unit-active --on-unit-inactive --on-calendar --timer-property --path-property "
                   u"--socket-property --json "},
    {.name = u"screen", .shortValues = u"SceEhpsTt"},
    {.name = u"unbuffer"},
    {.name = u"catchsegv"},
    {.name = u"nocache"},
    {.name = u"valgrind"},
    {.name = u"firejail"},
    {.name = u"systemd-inhibit", .longValues = u" --what --who --why --mode "},
    {.name = u"dbus-run-session", .longValues = u" --config-file --dbus-daemon "},
    {.name = u"xvfb-run",
     .shortValues = u"nsfepw",
     .longValues = u" --server-num --server-args --auth-file --error-file --xauth-protocol --wait "},
    {.name = u"numactl",
     .shortValues = u"CNmpPi",
     .longValues = u" --physcpubind --cpunodebind --membind --preferred --interleave "},
    {.name = u"prlimit", .shortValues = u"o", .longValues = u" --output ", .lookupOptions = u"p"},
    {.name = u"setpriv",
     .longValues = u" --reuid --regid --ruid --euid --rgid --egid --groups --inh-caps --ambient-caps "
                   u"--bounding-set --securebits --pdeathsig --selinux-label --apparmor-profile --landlock-access "
                   u"--landlock-rule --seccomp-filter --reset-env-to ",
     .lookupOptions = u"d"},
    {.name = u"cgexec", .shortValues = u"g"},
    {.name = u"ltrace", .shortValues = u"aeEfFlnopsuwxXAD", .longValues = u" --output --library --align --indent "},
    {.name = u"sg", .runs = Runs::line, .lineOptions = u"c", .operands = 1},
    {.name = u"script",
     .runs = Runs::lineOnly,
     .shortValues = u"ETIOBm",
     .lineOptions = u"c",
     .longLineOptions = u" --command "},
    {.name = u"parallel",
     .runs = Runs::line,
     .shortValues = u"jSIENLlPXa",
     .longValues = u" --jobs --sshlogin --arg-file --colsep --delimiter --joblog --results --tmpdir --workdir "},
    {.name = u"toybox"},
    {.name = u"eatmydata"},
    {.name = u"chronic"},
    {.name = u"ifne"},
    {.name = u"torsocks"},
    {.name = u"tsocks"},
    {.name = u"proxychains", .shortValues = u"f"},
    {.name = u"proxychains4", .shortValues = u"f"},
    {.name = u"faketime", .shortValues = u"", .operands = 1},
    {.name = u"tsp", .shortValues = u"LDNwW"},
    {.name = u"nq", .shortValues = u"c"},
    {.name = u"sshpass", .shortValues = u"pfdP"},
    {.name = u"dbus-launch", .longValues = u" --config-file --autolaunch "},
    {.name = u"systemd-cat", .shortValues = u"tp", .longValues = u" --identifier --priority --stderr-priority "},
    {.name = u"setarch", .shortValues = u"", .operands = 1},
    {.name = u"linux32"},
    {.name = u"linux64"},
    {.name = u"setuidgid", .operands = 1},
    {.name = u"softlimit", .shortValues = u"mdosaflcrtp"},
    {.name = u"chpst", .shortValues = u"ugUenlLmdosaflcrtp"},
    {.name = u"daemonize", .shortValues = u"acepElouv"},
    {.name = u"vglrun", .shortValues = u"cdp"},
    {.name = u"prime-run"},
    {.name = u"optirun"},
    {.name = u"primusrun"},
    {.name = u"gamemoderun"},
    {.name = u"mangohud"},
    {.name = u"bwrap",
     .longValues = u" --args --argv0 --userns --userns2 --pidns --uid --gid --hostname --chdir --unsetenv "
                   u"--lock-file --sync-fd --remount-ro --exec-label --file-label --proc --dev --tmpfs --mqueue "
                   u"--dir --seccomp --add-seccomp-fd --block-fd --userns-block-fd --info-fd --json-status-fd "
                   u"--cap-add --cap-drop --perms --size --overlay-src --tmp-overlay ",
     .longPairs = u" --setenv --bind --bind-try --dev-bind --dev-bind-try --ro-bind --ro-bind-try --file "
                  u"--bind-data --ro-bind-data --symlink --chmod --ro-overlay "},
    {.name = u"flatpak-spawn", .longValues = u" --forward-fd "},
    {.name = u"perf",
     .shortValues = u"eoptCcFGIrxumD",
     .longValues = u" --event --output --pid --tid --cpu --count --freq --cgroup --repeat --field-separator "
                   u"--delay --mmap-pages --call-graph --input ",
     .subcommands = u" stat record trace top kvm sched lock mem timechart c2c kwork ftrace iostat "},
    {.name = u"uv",
     .shortValues = u"pw",
     .longValues = u" --with --python --project --directory --package --extra --env-file --index --index-url "
                   u"--extra-index-url --group --from --with-requirements --with-editable --only-group --cache-dir "
                   u"--config-file ",
     .subcommands = u" run tool "},
    {.name = u"uvx", .longValues = u" --with --python --from --index-url --extra-index-url "},
    {.name = u"poetry", .shortValues = u"C", .longValues = u" --directory --project ", .subcommands = u" run "},
    {.name = u"pipenv", .subcommands = u" run "},
    {.name = u"pdm", .subcommands = u" run "},
    {.name = u"hatch", .subcommands = u" run "},
    {.name = u"rye", .subcommands = u" run "},
    {.name = u"pixi",
     .shortValues = u"e",
     .longValues = u" --manifest-path --environment ",
     .subcommands = u" run exec "},
    {.name = u"pipx", .longValues = u" --spec --python --index-url ", .subcommands = u" run "},
    {.name = u"bundle", .subcommands = u" exec "},
    {.name = u"conda", .shortValues = u"np", .longValues = u" --name --prefix --cwd ", .subcommands = u" run "},
    {.name = u"mamba", .shortValues = u"np", .longValues = u" --name --prefix --cwd ", .subcommands = u" run "},
    {.name = u"micromamba", .shortValues = u"np", .longValues = u" --name --prefix --cwd ", .subcommands = u" run "},
    {.name = u"direnv", .subcommands = u" exec ", .operands = 1},
    {.name = u"npx",
     .shortValues = u"p",
     .longValues = u" --package --call --workspace --cache --registry ",
     .lineOptions = u"c",
     .longLineOptions = u" --call "},
    {.name = u"bunx", .shortValues = u"p", .longValues = u" --package "},
    {.name = u"pnpx"},
    {.name = u"npm",
     .shortValues = u"pw",
     .longValues = u" --package --workspace --prefix --cache --registry ",
     .lineOptions = u"c",
     .longLineOptions = u" --call ",
     .subcommands = u" exec x "},
    {.name = u"pnpm", .shortValues = u"C", .longValues = u" --dir --filter --package ", .subcommands = u" exec dlx "},
    {.name = u"yarn", .shortValues = u"p", .longValues = u" --cwd --package ", .subcommands = u" exec dlx "},
    {.name = u"nix-shell",
     .runs = Runs::lineOnly,
     .shortValues = u"pAIE",
     .longValues = u" --attr --arg --argstr --include --packages --expr ",
     .longLineOptions = u" --run --command "},
    {.name = u"nix", .runs = Runs::afterSwitch, .switches = u" -c --command "},
    {.name = u"docker",
     .shortValues = u"acehlmpuvwHef",
     .longValues = kContainerValues,
     .subcommands = u" run exec create ",
     .operands = 1},
    {.name = u"podman",
     .shortValues = u"acehlmpuvwHef",
     .longValues = kContainerValues,
     .subcommands = u" run exec create ",
     .operands = 1},
    {.name = u"nerdctl",
     .shortValues = u"acehlmpuvwHef",
     .longValues = kContainerValues,
     .subcommands = u" run exec create ",
     .operands = 1},
    {.name = u"kubectl", .runs = Runs::afterSwitch, .switches = u" -- "},
    {.name = u"oc", .runs = Runs::afterSwitch, .switches = u" -- "},
    {.name = u"lxc", .runs = Runs::afterSwitch, .switches = u" -- "},
    {.name = u"incus", .runs = Runs::afterSwitch, .switches = u" -- "},
    {.name = u"toolbox", .runs = Runs::afterSwitch, .switches = u" run -- "},
    {.name = u"distrobox", .runs = Runs::afterSwitch, .switches = u" -- -e "},
    {.name = u"systemd-nspawn", .runs = Runs::afterSwitch, .switches = u" -- "},
    {.name = u"xterm", .runs = Runs::afterSwitch, .switches = u" -e "},
    {.name = u"uxterm", .runs = Runs::afterSwitch, .switches = u" -e "},
    {.name = u"lxterm", .runs = Runs::afterSwitch, .switches = u" -e "},
    {.name = u"x-terminal-emulator", .runs = Runs::afterSwitch, .switches = u" -e -x -- "},
    {.name = u"gnome-terminal", .runs = Runs::afterSwitch, .switches = u" -- -x "},
    {.name = u"mate-terminal", .runs = Runs::afterSwitch, .switches = u" -x "},
    {.name = u"xfce4-terminal", .runs = Runs::afterSwitch, .switches = u" -x --execute "},
    {.name = u"terminator", .runs = Runs::afterSwitch, .switches = u" -x --execute "},
    {.name = u"konsole", .runs = Runs::afterSwitch, .switches = u" -e "},
    {.name = u"alacritty", .runs = Runs::afterSwitch, .switches = u" -e --command "},
    {.name = u"st", .runs = Runs::afterSwitch, .switches = u" -e "},
    {.name = u"urxvt", .runs = Runs::afterSwitch, .switches = u" -e "},
    {.name = u"rxvt", .runs = Runs::afterSwitch, .switches = u" -e "},
    {.name = u"wezterm", .runs = Runs::afterSwitch, .switches = u" -- "},
    {.name = u"kitty",
     .shortValues = u"cTdo",
     .longValues = u" --config --title --directory --override --class --name "},
    {.name = u"foot", .shortValues = u"cTaWwsoLD", .longValues = u" --config --title --app-id --working-directory "},
    {.name = u"tilix", .runs = Runs::lineOnly, .lineOptions = u"e", .longLineOptions = u" --command "},
    {.name = u"lxterminal", .runs = Runs::lineOnly, .lineOptions = u"e", .longLineOptions = u" --command "},
    {.name = u"qterminal", .runs = Runs::lineOnly, .lineOptions = u"e", .longLineOptions = u" --execute "},
    {.name = u"sem",
     .runs = Runs::line,
     .shortValues = u"jSIENLlPXa",
     .longValues = u" --jobs --id --semaphorename --timeout "},
    {.name = u"tmux",
     .runs = Runs::line,
     .shortValues = u"stncxyeFfTlLpbSCEDXINMPRZ",
     .subcommands = u" new new-session new-window neww split-window splitw respawn-pane respawnp respawn-window "
                    u"respawnw run-shell run send-keys send display-popup popup pipe-pane pipep if-shell if "},
    {.name = u"sh", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"bash", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"dash", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"mksh", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"yash", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"posh", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"rbash", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"zsh", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"ksh", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"ash", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"lksh", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"trap", .runs = Runs::firstOperandLine},
    {.name = u"cmd", .runs = Runs::cmdSwitch},
    {.name = u"powershell", .runs = Runs::powershellCommand},
    {.name = u"pwsh", .runs = Runs::powershellCommand},
};

// A text's first character as a case-insensitive comparison folds it (one
// UTF-16 unit to one, as QString folds), 0 for an empty text.
char32_t foldedFirst(QStringView text) {
  // No opener has an empty name, so bucket 0 stays empty and a word such as "/usr/bin/", whose
  // last part is empty, finds nothing.
  if (text.isEmpty()) return 0;
  const char16_t c = text[0].unicode();
  // ASCII is folded by hand, as nearly all words start there: "S" is 83 and becomes 115, "s".
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? char32_t(c + 32) : char32_t(c);
  // A character beyond ASCII can fold into it: the long s, U+017F, folds to "s" and so belongs in
  // the same bucket as "sudo".
  return QChar::toCaseFolded(char32_t(c));
}

}  // namespace

// Case does not hide a program ("SUDO" on a file system that ignores it),
// nor does its folder or a ".exe".
const Opener *openerNamed(QStringView word) {
  // Both slashes count on either platform. Without one, lastIndexOf() gives -1 and mid(0) keeps
  // the whole word; "C:\bin\BASH.EXE" is cut to "BASH.EXE" here and to "BASH" below.
  const qsizetype slash = std::max(word.lastIndexOf(u'/'), word.lastIndexOf(u'\\'));
  QStringView name = word.mid(slash + 1);
  if (name.endsWith(u".exe", Qt::CaseInsensitive)) name.chop(4);
  // Nearly every word names no opener: only the entries whose first
  // character folds, as the comparison folds it, to the word's are asked.
  struct Index {
    // Sized to 128 up front, so each folded first character below 128 is a valid index without a
    // further check.
    std::vector<std::vector<const Opener *>> byFirst = std::vector<std::vector<const Opener *>>(128);
    std::vector<const Opener *> others;  // a first character beyond ASCII
  };
  // Built once, on the first call. The language makes concurrent first calls wait for it, and
  // afterwards it is only read, so judging threads can share it without a lock. The pointers stay
  // valid because kOpeners lives as long as the program.
  static const Index index = [] {
    Index made;
    for (const Opener &opener : kOpeners) {
      const char32_t first = foldedFirst(opener.name);
      (first < 128 ? made.byFirst[first] : made.others).push_back(&opener);
    }
    return made;
  }();
  // Must fold exactly as the index did when it was built, or a word would be looked up in a bucket
  // that does not hold its opener.
  const char32_t first = foldedFirst(name);
  // Length and first character are compared before the full text because they are cheap and turn
  // away most of a bucket. Rows keep their table order within it, so of two rows with one name the
  // earlier would win.
  for (const Opener *opener : first < 128 ? index.byFirst[first] : index.others)
    if (opener->name.size() == name.size() && foldedFirst(opener->name) == first &&
        opener->name.compare(name, Qt::CaseInsensitive) == 0)
      return opener;
  return nullptr;
}

namespace {

// Accepts "5", "-5", "+5" and "10m", and turns away "-" and "-n". openedBy() asks it only for rows
// with .skipsNumbers, where "nice -5 rm x" must not have "-5" read as a cluster of option letters.
bool isNumberWord(QStringView w) {
  if (w.isEmpty() || !(w[0].isDigit() || (w[0] == u'-' && w.size() > 1 && w[1].isDigit()) || w[0] == u'+'))
    return false;
  // After the first character come digits, dots and the time suffixes s, m, h and d; one other
  // character makes the word no number.
  for (QChar c : w.mid(1))
    if (!c.isDigit() && c != u'.' && !QStringView(u"smhd").contains(c)) return false;
  return true;
}

}  // namespace

// Decided by the first "=" alone, so "A=b=c" is an assignment to A. "=x" and "+=x" have no name
// left before the sign and fail, as do "1A=x", which starts with a digit, and "a-b=x", whose
// hyphen no name may hold.
bool isAssignment(QStringView w) {
  qsizetype eq = w.indexOf(u'=');
  if (eq > 0 && w[eq - 1] == u'+') --eq;  // NAME+=value
  if (eq <= 0 || w[0].isDigit()) return false;
  for (QChar c : w.first(eq))
    if (!(c.isLetterOrNumber() || c == u'_')) return false;
  return true;
}

namespace {

// Whole-name search, used for subcommands and switches as well as long options. Looking for
// "--net" in the container list meets "--network" first, sees "w" where a space must follow, and
// goes on to the real entry. A name with a space in it is refused at once, since it could
// otherwise match across two neighbouring entries.
bool hasLongOption(QStringView list, QStringView name) {
  if (name.isEmpty() || name.contains(u' ')) return false;
  // Reading the character before a match relies on each list opening with a space: a name holds
  // none, so it cannot match at index 0.
  for (qsizetype at = list.indexOf(name); at >= 0; at = list.indexOf(name, at + 1))
    if (list[at - 1] == u' ' && at + name.size() < list.size() && list[at + name.size()] == u' ') return true;
  return false;
}

// The range is half open and counts argument words: lineOf(2, 3) is the single word 2, while an
// end equal to the argument count takes in all words from the start on.
Opened lineOf(qsizetype start, qsizetype end, bool keepsBackslashes = false) {
  return Opened{start, end, true, std::nullopt, keepsBackslashes};
}

}  // namespace

// The arguments must not include the program's own name, and indexes in the answer count into
// them: "sudo -n rm x" gives start 1. A default Opened says that no inner command was found.
// Programs with a syntax of their own are settled first and return; the rest share one walk that
// steps over what belongs to the opener and stops at the first word that does not.
Opened openedBy(const Opener &opener, const QList<QStringView> &args) {
  const qsizetype count = args.size();
  if (opener.runs == Runs::cmdSwitch) {
    // All words after the switch form the line, so "cmd /c del x" gives words 1 to 3, the end not
    // included. The last flag keeps backslashes, which cmd uses as path separators and not as
    // escapes.
    for (qsizetype i = 0; i < count; ++i)
      if (args[i].compare(u"/c", Qt::CaseInsensitive) == 0 || args[i].compare(u"/k", Qt::CaseInsensitive) == 0)
        return lineOf(i + 1, count, true);
    return {};
  }
  if (opener.runs == Runs::powershellCommand) {
    for (qsizetype i = 0; i < count; ++i) {
      const QStringView w = args[i];
      // The length test matters: a lone "-" would leave an empty rest, and "command" starts with
      // an empty text. With it, "-c", "-Com" and "/command" are accepted, as PowerShell takes
      // shortened parameter names.
      const bool isSwitch = w.size() >= 2 && (w[0] == u'-' || w[0] == u'/');
      if (isSwitch && QStringView(u"command").startsWith(w.mid(1), Qt::CaseInsensitive))
        return lineOf(i + 1, count, true);
    }
    return {};
  }
  // "screen -S x -X stuff 'rm x\n'" types the text into the session's shell.
  if (opener.name == u"screen" && args.contains(u"-X")) {
    // Stops one word short of the end, so a "stuff" with no text after it gives no line.
    for (qsizetype i = 0; i + 1 < count; ++i)
      if (args[i] == u"stuff") return lineOf(i + 1, count);
    return {};
  }
  if (opener.runs == Runs::afterSwitch) {
    // The first listed switch decides, whatever stands before it: "xterm -T a -e rm x" has "-e" at
    // 2 and so starts at 3. A switch that is the last word opens nothing.
    for (qsizetype i = 0; i < count; ++i)
      if (hasLongOption(opener.switches, args[i])) return i + 1 < count ? Opened{.start = i + 1} : Opened{};
    return {};
  }
  // Still waiting for the subcommand. Until it has been seen, options are stepped over but a plain
  // word must be one of the listed ones.
  bool subcommand = !opener.subcommands.isEmpty();
  const bool shell = opener.runs == Runs::lineIfC;
  // Whether the first plain word is itself a shell line. True from the start for "trap"; for a
  // shell it becomes true once a "-c" is met.
  bool lineOperand = opener.runs == Runs::firstOperandLine;
  // Where .userOperand is set, one more plain word is stepped over as the user's name, as in "su
  // bob -c 'rm x'". An option that names the user takes this back during the walk.
  int operands = opener.operands + (opener.userOperand ? 1 : 0);
  // Stays true past subcommands and operands, since options may follow them: in "docker run -it
  // img rm x" the walk steps over "run", the flags and the image, and starts at 3.
  bool options = true;
  for (qsizetype i = 0; i < count; ++i) {
    const QStringView w = args[i];
    if (options) {
      // From here on a leading hyphen means nothing, and the next word is weighed as a subcommand,
      // an operand or the command.
      if (w == u"--") {
        options = false;
        continue;
      }
      if (w == u"-") continue;  // "env -" clears the environment, "su -" logs in
      if (w.startsWith(u"--")) {
        const qsizetype eq = w.indexOf(u'=');
        const QStringView name = eq < 0 ? w : w.first(eq);
        // Asked before the value list because a name can stand in both, as "--call" does for npx;
        // taken as a plain value, its line would be skipped. "--call=ls" carries the line in the
        // same word, "--call ls" in the one after.
        if (hasLongOption(opener.longLineOptions, name)) {
          if (eq >= 0) return Opened{.isLine = true, .gluedLine = w.mid(eq + 1)};
          return i + 1 < count ? lineOf(i + 1, i + 2) : Opened{};
        }
        // The user is already given, so no plain word is left to be the name: in "runuser --user
        // bob rm x" the command is "rm", not "x".
        if (opener.userOperand && name == u"--user") operands = opener.operands;
        // Only a name without "=" has its value in the next word; "--user=bob" brings it along,
        // and skipping one more would lose the command.
        if (eq < 0 && hasLongOption(opener.longValues, name)) ++i;
        // "--bind a b" has two words to pass over, "--bind=a b" only one.
        if (hasLongOption(opener.longPairs, name)) i += eq < 0 ? 2 : 1;
        continue;
      }
      // Shells also take options with a plus sign, as in "bash +o posix". For other programs a
      // word starting with "+" is an operand.
      const bool plus = shell && w.startsWith(u'+');
      if ((w.startsWith(u'-') || plus) && w.size() > 1 && !(opener.skipsNumbers && isNumberWord(w))) {
        // Reads a cluster letter by letter. In "sudo -nu bob rm x", "n" is a flag and "u" ends the
        // word, so "bob" is skipped as its value and the command starts at 2; in "-ubob" the rest
        // of the word is the value and nothing is skipped.
        for (qsizetype j = 1; j < w.size(); ++j) {
          const QChar letter = w[j];
          // With such a letter the program only reports or acts on something that exists: "command
          // -v rm" prints where rm is and does not run it.
          if (opener.lookupOptions.contains(letter)) return {};
          // "-c'rm x'" reaches here as one word and gives the glued line "rm x"; a "c" at the end
          // of its word points to the next word alone.
          if (opener.lineOptions.contains(letter)) {
            if (j + 1 < w.size()) return Opened{.isLine = true, .gluedLine = w.mid(j + 1)};
            return i + 1 < count ? lineOf(i + 1, i + 2) : Opened{};
          }
          // A shell's "-c" does not claim the next word, because more options may come between: in
          // "bash -c -e 'rm x'" the line is the first plain word. "+c" does not count.
          if (shell && !plus && letter == u'c') lineOperand = true;
          if (opener.userOperand && letter == u'u') operands = opener.operands;
          if (opener.shortValues.contains(letter)) {
            if (j + 1 == w.size()) ++i;
            // What follows a value letter is its value, so its characters must not be read as
            // further options.
            break;
          }
          // An optional value can only be glued on: "xargs -i rm" leaves "rm" as the command.
          if (opener.shortOptional.contains(letter)) break;
        }
        continue;
      }
      if (opener.skipsNumbers && isNumberWord(w)) continue;
    }
    if (opener.runs == Runs::lineOnly) return {};
    if (subcommand) {
      // "uv run …", "docker run …": only those subcommands run what follows.
      if (!hasLongOption(opener.subcommands, w)) return {};
      subcommand = false;
      continue;
    }
    // "env A=1 rm x" has the command at 1. Only listed programs get this, as elsewhere such a word
    // is an ordinary operand.
    if (opener.skipsAssignments && isAssignment(w)) continue;
    // "timeout 5 rm x" uses up its one operand on "5" and goes on to "rm".
    if (operands > 0) {
      --operands;
      continue;
    }
    // The first word that is not the opener's own. Shells and "trap" reach the default branch:
    // with a line expected it is this one word, and without "-c" the word is a script file, as in
    // "bash x.sh", which is no line.
    switch (opener.runs) {
      case Runs::command:
        return Opened{.start = i};
      case Runs::line:
        // "parallel ::: 'rm x'": no command, each argument is one.
        if ((opener.name == u"parallel" || opener.name == u"sem") && (w == u":::" || w == u"::::"))
          return lineOf(i + 1, count);
        return lineOf(i, count);
      default:
        return lineOperand ? lineOf(i, i + 1) : Opened{};
    }
  }
  // The words ran out first, as in a bare "sudo" or "bash -i".
  return {};
}

namespace {

// Programs that take code from a file named by an option, as "sed -f x.sed" does. The python rows
// set .module because "-m" is followed by a module name, not a path. Names are compared exactly,
// so each variant such as "gawk" or "python3" needs its own row.
const FileRunner kFileRunners[] = {
    {.name = u"sed", .language = u"sed", .shortOptions = u"f", .longOptions = u" --file "},
    {.name = u"gsed", .language = u"sed", .shortOptions = u"f", .longOptions = u" --file "},
    {.name = u"awk", .language = u"awk", .shortOptions = u"fE", .longOptions = u" --file --exec "},
    {.name = u"gawk", .language = u"awk", .shortOptions = u"fE", .longOptions = u" --file --exec "},
    {.name = u"mawk", .language = u"awk", .shortOptions = u"f"},
    {.name = u"nawk", .language = u"awk", .shortOptions = u"f"},
    {.name = u"ninja", .language = u"ninja", .shortOptions = u"f"},
    {.name = u"samu", .language = u"ninja", .shortOptions = u"f"},
    {.name = u"ssh", .language = u"ssh", .shortOptions = u"F"},
    {.name = u"scp", .language = u"ssh", .shortOptions = u"F"},
    {.name = u"sftp", .language = u"ssh", .shortOptions = u"F"},
    {.name = u"cmake", .shortOptions = u"PC", .longOptions = u" --toolchain "},
    {.name = u"ctest", .shortOptions = u"S", .longOptions = u" --script "},
    {.name = u"run-parts", .language = u"sh", .folder = true},
    {.name = u"python", .language = u"python", .shortOptions = u"m", .module = true},
    {.name = u"python3", .language = u"python", .shortOptions = u"m", .module = true},
    {.name = u"python2", .language = u"python", .shortOptions = u"m", .module = true},
};

}  // namespace

namespace {

// Values of .shortOptions and .longOptions are files written; those of .valueLetters and
// .longValues are only stepped over, so that they are not counted as operands. .operand is the
// place, counted from 1, of a plain word that is written, like the second one in "uniq in out".
// Where .clusters is false only the letter right after the hyphen is read, or the "o" inside a
// compiler's "-fno-common" would pass for an output option.
const FileWriter kFileWriters[] = {
    {.name = u"time", .shortOptions = u"o", .longOptions = u" --output ", .valueLetters = u"f",
     .longValues = u" --format ", .appendLetters = u"a"},
    {.name = u"sort",
     .shortOptions = u"o",
     .longOptions = u" --output ",
     .valueLetters = u"kStT",
     .longValues = u" --key --buffer-size --field-separator --temporary-directory --files0-from --batch-size "
                   u"--compress-program --parallel --random-source --sort "},
    {.name = u"uniq", .valueLetters = u"fsw", .longValues = u" --skip-fields --skip-chars --check-chars ", .operand = 2},
    {.name = u"shuf", .shortOptions = u"o", .longOptions = u" --output ", .valueLetters = u"in",
     .longValues = u" --input-range --head-count --random-source "},
    {.name = u"iconv", .shortOptions = u"o", .longOptions = u" --output ", .valueLetters = u"ft",
     .longValues = u" --from-code --to-code "},
    {.name = u"strace", .shortOptions = u"o", .longOptions = u" --output ", .valueLetters = u"abeEIOpPsSuUX"},
    {.name = u"ltrace", .shortOptions = u"o", .longOptions = u" --output ", .valueLetters = u"aeElnpsuAD"},
    {.name = u"script", .shortOptions = u"BOT", .longOptions = u" --log-io --log-out --log-timing ",
     .valueLetters = u"cEIm", .longValues = u" --command --echo --log-in --logging-format ", .appendLetters = u"a",
     .operand = 1},
    {.name = u"xvfb-run", .shortOptions = u"ef", .longOptions = u" --error-file --auth-file ",
     .valueLetters = u"nspw", .longValues = u" --server-num --server-args --xauth-protocol --wait "},
    {.name = u"patch", .shortOptions = u"or", .longOptions = u" --output --reject-file ", .valueLetters = u"pDFiBYzVdg",
     .longValues = u" --strip --ifdef --fuzz --input --prefix --basename-prefix --suffix --version-control "
                   u"--directory --get "},
    {.name = u"xxd", .valueLetters = u"cglosn", .operand = 2},
    {.name = u"gpg", .shortOptions = u"o", .longOptions = u" --output ", .clusters = false},
    {.name = u"pandoc", .shortOptions = u"o", .longOptions = u" --output ", .clusters = false},
    {.name = u"cc", .shortOptions = u"o", .clusters = false},
    {.name = u"gcc", .shortOptions = u"o", .clusters = false},
    {.name = u"g++", .shortOptions = u"o", .clusters = false},
    {.name = u"c++", .shortOptions = u"o", .clusters = false},
    {.name = u"clang", .shortOptions = u"o", .clusters = false},
    {.name = u"clang++", .shortOptions = u"o", .clusters = false},
    {.name = u"ld", .shortOptions = u"o", .longOptions = u" --output ", .clusters = false},
    {.name = u"as", .shortOptions = u"o", .clusters = false},
};

// Whether `word` is the long option `name` of the list, or an unambiguous
// beginning of it as getopt takes one ("--out x").
bool longOptionIn(QStringView list, QStringView word) {
  // Needs a letter after the hyphens: "--=x" leaves the name "--", which would be a beginning of
  // each listed option.
  if (word.size() < 3) return false;
  for (QStringView option : list.split(u' ', Qt::SkipEmptyParts))
    if (option.startsWith(word)) return true;
  return false;
}

}  // namespace

// Expects the bare program name in lower case, since it is compared exactly and no folder or
// ".exe" is cut off here. An unknown program gives an empty list.
QList<WrittenFile> writtenFiles(QStringView program, const QList<QStringView> &args) {
  const FileWriter *writer = nullptr;
  for (const FileWriter &w : kFileWriters)
    if (w.name == program) writer = &w;
  if (!writer) return {};
  QList<WrittenFile> written;
  QList<QStringView> operands;
  bool appends = false;
  bool options = true;
  for (qsizetype k = 0; k < args.size(); ++k) {
    const QStringView a = args[k];
    // A lone "-" counts as an operand too, so it keeps its place when the operands are counted
    // below.
    if (!options || a.size() < 2 || !a.startsWith(u'-')) {
      operands.append(a);
      continue;
    }
    if (a == u"--"_s) {
      options = false;
      continue;
    }
    if (a.startsWith(u"--")) {
      const qsizetype eq = a.indexOf(u'=');
      const QStringView name = eq < 0 ? a : a.first(eq);
      const bool writes = longOptionIn(writer->longOptions, name);
      // A long option on neither list is taken as a flag, so a separate word after it is weighed
      // on its own.
      if (!writes && !longOptionIn(writer->longValues, name)) {
        appends = appends || name == u"--append"_s;
        continue;
      }
      // The value stands after "=" or is the next word, which "++k" uses up so that it is not seen
      // again as an operand. At the end of the arguments it stays empty and no file is recorded.
      const QStringView value = eq >= 0 ? a.sliced(eq + 1) : k + 1 < args.size() ? args[++k] : QStringView();
      if (writes && !value.isEmpty()) written.append({value});
      continue;
    }
    // In "sort -uo out in", "u" is passed over and "o" takes "out". In "-to" the "o" is the value
    // of "t", so the walk leaves the word there and records no file.
    for (qsizetype j = 1; j < a.size(); ++j) {
      const QChar letter = a[j];
      const bool writes = writer->shortOptions.contains(letter);
      if (writes || writer->valueLetters.contains(letter)) {
        const QStringView value = j + 1 < a.size() ? a.sliced(j + 1) : k + 1 < args.size() ? args[++k] : QStringView();
        if (writes && !value.isEmpty()) written.append({value});
        break;
      }
      appends = appends || writer->appendLetters.contains(letter);
      if (!writer->clusters) break;
    }
  }
  // "uniq -c in out" has the operands "in" and "out", and .operand 2 picks index 1, "out". With
  // fewer operands nothing is written to a file this way.
  if (writer->operand > 0 && operands.size() >= writer->operand) written.append({operands[writer->operand - 1]});
  // Set after the walk because the append option may follow the file, as in "time -o log -a make";
  // it holds for all files of the call.
  for (WrittenFile &file : written) file.append = appends;
  return written;
}

// Gives the complete list of inputs or nothing: one word that cannot be tied to a plain file makes
// the whole answer nullopt, so a caller does not mistake part of the inputs for all of them.
std::optional<QStringList> compiledSources(QStringView program, const QList<QStringView> &args) {
  static const QSet<QString> compilers = {u"cc"_s, u"gcc"_s, u"g++"_s, u"c++"_s, u"clang"_s, u"clang++"_s};
  // Options whose value is the next word.
  static const QSet<QString> valued = {u"-o"_s,        u"-x"_s,           u"-I"_s,        u"-L"_s,
                                       u"-l"_s,        u"-D"_s,           u"-U"_s,        u"-include"_s,
                                       u"-imacros"_s,  u"-isystem"_s,     u"-iquote"_s,   u"-idirafter"_s,
                                       u"-MF"_s,       u"-MT"_s,          u"-MQ"_s,       u"-Xlinker"_s,
                                       u"-Xassembler"_s, u"-Xpreprocessor"_s, u"-T"_s,    u"-u"_s,
                                       u"-z"_s,        u"-e"_s,           u"--param"_s,   u"-target"_s};
  if (!compilers.contains(program.toString())) return std::nullopt;
  QStringList sources;
  for (qsizetype k = 0; k < args.size(); ++k) {
    const QStringView a = args[k];
    // The real arguments are not known from the words here: "@x" makes the compiler read more of
    // them from a file, and "$" or a backquote is left for the shell to fill in.
    if (a.startsWith(u'@') || a.contains(u'$') || a.contains(u'`')) return std::nullopt;
    if (a.size() > 1 && a.startsWith(u'-')) {
      // Only the exact option has its value in the next word; "-Iinc" is not in the set, so
      // nothing after it is skipped.
      if (valued.contains(a.toString())) ++k;
      continue;
    }
    // Standard input, a device, a process substitution: no file of the user's.
    if (a == u"-"_s || a.isEmpty() || a.startsWith(u"/dev/") || a.startsWith(u"/proc/") || a.contains(u'('))
      return std::nullopt;
    // No suffix is looked at: "gcc -O2 a.c b.o -o app" gives "a.c" and "b.o".
    sources.append(a.toString());
  }
  // "gcc --version" names no input, which is reported as nullopt and not as an empty list.
  if (sources.isEmpty()) return std::nullopt;
  return sources;
}

// An exact comparison, so the name must come without folder or suffix. The pointer leads into a
// constant table and stays valid; nullptr means no row.
const FileRunner *fileRunnerNamed(QStringView program) {
  for (const FileRunner &runner : kFileRunners)
    if (runner.name == program) return &runner;
  return nullptr;
}

// The rows give, in order, letters that take a value, letters followed by code, long options
// followed by code, and the letter that names a module or script, as python's "-m" and php's "-f"
// do. The family must be given as spelled here: "python3" yields nullopt.
std::optional<InterpreterOptions> interpreterOptions(QStringView family) {
  if (family == u"python") return InterpreterOptions{u"WXQ", u"c", u"", u"m"};
  if (family == u"node") return InterpreterOptions{u"r", u"ep", u" --eval --print ", u""};
  if (family == u"perl") return InterpreterOptions{u"I", u"eE", u"", u""};
  if (family == u"ruby") return InterpreterOptions{u"rICEx", u"e", u"", u""};
  if (family == u"php") return InterpreterOptions{u"cdz", u"rBRE", u"", u"f"};
  return std::nullopt;
}

}  // namespace q7::program_table
