/*
 * Pure helpers behind the launcher window: they turn the user's Choices into the child's argument
 * list and the confirmation text, decide whether a run may start, word the dialogs that follow a
 * run, and shape each raw output line for the text widget and for the log file. Further helpers
 * load settings with fallbacks, apply text-area settings through a caller-given configure
 * callback, decode dropped file items and pick the folder chooser's wording. Nothing here calls Tk
 * directly: outside effects go through passed-in Checks and callbacks such as env, exists,
 * configure and say.
 */
#include "gui/rules.h"

#include <string.h>

#include <algorithm>
#include <cstdio>

#include "support/failure.h"
#include "support/fs.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/textform.h"

namespace gui {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Tk 8.6 and earlier are taken to draw only the Basic Multilingual Plane; e.g. 8.6 gives true,
// while 8.7 and 9.0 give false.
bool drawsOnlyBMP(TkVersion tk) {
  return tk.major < 8 || (tk.major == 8 && tk.minor <= 6);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // Searching resumes past the inserted text, so a replacement that contains `from` (as "\n" to
  // "\r\n" does) is not rewritten again; e.g. "a\nb" becomes "a\r\nb" once, not in a loop.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string reason(int err) {
  return support::errnoName(err) + " " + ::strerror(err);
}

}  // namespace

std::string windowTitle() {
  return std::string(APPNAME) + " " + std::string(support::VERSION);
}

std::string hdrFont() {
  return support::RunningOnLinux ? "arial 12 bold" : "arial 14 bold";
}

// Any mode string beginning with REPORT counts as report mode; every other string, an empty one
// included, runs as auto.
bool isReportMode(std::string_view mode) {
  return mode.starts_with("REPORT");
}

std::string cruftText(std::string_view mode) {
  return isReportMode(mode) ? "Skip cruft items in FROM and TO: do not report as differences?"
                            : "Skip cruft items in FROM and TO: do not copy, replace, or delete?";
}

// Words follow a fixed order of mode, -backup, -quiet, -skipcruft; e.g. auto with backup and cruft
// checked gives -auto -backup -skipcruft.
std::vector<std::string> modeWords(const Choices& c) {
  std::vector<std::string> words{isReportMode(c.mode) ? "-report" : "-auto"};
  // The backup button keeps its check while disabled in the report mode.
  if (c.backup && !isReportMode(c.mode)) words.push_back("-backup");
  if (c.quiet) words.push_back("-quiet");
  if (c.cruft) words.push_back("-skipcruft");
  return words;
}

std::string modeArgs(const Choices& c) {
  std::string args;
  // A space goes only between words, so the result has no leading or trailing space.
  for (const std::string& w : modeWords(c)) args.append(args.empty() ? "" : " ").append(w);
  return args;
}

// The child gets program, FROM and TO first, then the same words modeArgs shows in the
// confirmation, so what the user confirms matches what runs.
std::vector<std::string> childArgv(const std::string& program, const Choices& c) {
  std::vector<std::string> argv{program, c.from, c.to};
  for (std::string& w : modeWords(c)) argv.push_back(std::move(w));
  return argv;
}

// The stamp gives names of the form tarvex-date<yymmdd>-time<HHMMSS>.txt inside logdir; two runs
// started in the same second get the same path.
std::string logFilePath(const std::string& logdir, const std::tm& when) {
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "date%y%m%d-time%H%M%S", &when);
  return logdir + support::hostSeparator() + "tarvex-" + stamp + ".txt";
}

// Without a log path the text shows None; the warning that changes are permanent is added only in
// auto mode with backups off.
std::string confirmText(const Choices& c, const std::optional<std::string>& logpath) {
  const bool report = isReportMode(c.mode);
  std::string warning = report ? "This run will not change anything."
                               : "*CAUTION*: by design, this may change your TO folder tree "
                                 "in-place, by adding, replacing, and deleting files and folders "
                                 "as needed to make TO the same as FROM.";
  if (!report && !c.backup) {
    warning +=
        "  Because backups are disabled, any such changes will be permanent and irrevocable.";
  }
  return "About to run:\ntarvex " + modeArgs(c) + "\n\nFROM:\n" + c.from + "\n\nTO:  \n" + c.to +
         "\n\nLogging output to:\n" + logpath.value_or("None") + "\n\n" + warning +
         "\n\nStart this " + (report ? "REPORT-ONLY RUN" : "AUTO-UPDATE RUN") + "?";
}

// Checks run in a fixed order and the first failure wins, so a cancelled dialog reports
// cancellation even when folders are also missing; with logging off no log check runs and
// createLog is never called.
NotRun firstRefusal(const Choices& c, const Checks& checks) {
  if (!checks.confirmed) return NotRun::cancelled;
  if (!checks.exists(c.from)) return NotRun::noFrom;
  if (!checks.exists(c.to)) return NotRun::noTo;
  if (!c.log) return NotRun::none;
  if (!checks.exists(c.logdir)) return NotRun::noLogDir;
  // A log inside TO is an item only TO has, which an update deletes; one
  // inside FROM is a file that changes while the run copies it.
  if (checks.logDirInside(c.to)) return NotRun::logInsideTo;
  if (checks.logDirInside(c.from)) return NotRun::logInsideFrom;
  // createLog runs only once every earlier check has passed.
  if (!checks.createLog()) return NotRun::logNotWritable;
  return NotRun::none;
}

// NotRun::none falls through to an empty Dialog.
Dialog notRunDialog(NotRun why) {
  switch (why) {
    case NotRun::cancelled:
      return {"info", "The tarvex run was cancelled."};
    case NotRun::noFrom:
      return {"error", "Please select a valid tarvex FROM folder."};
    case NotRun::noTo:
      return {"error", "Please select a valid tarvex TO folder."};
    case NotRun::noLogDir:
      return {"error", "Please select a valid tarvex log file folder."};
    case NotRun::logInsideTo:
      return {"error", "Please select a log file folder outside the tarvex TO folder."};
    case NotRun::logInsideFrom:
      return {"error", "Please select a log file folder outside the tarvex FROM folder."};
    case NotRun::logNotWritable:
      return {"error", "Please select a writeable log file folder."};
    case NotRun::none:
      break;
  }
  return {};
}

// The dialog is info only when the child exited 0 without a signal, the log was written fully and
// any requested popup worked; any other outcome gives warning.
Dialog finishedDialog(const RunEnd& end) {
  std::string text = "The tarvex run has finished.";
  if (end.hasLog) {
    if (end.popup && end.popupFailure.empty()) {
      text += "\nSee its log file in the popup window.";
    } else if (end.popup) {
      text += "\nIts log file could not be shown in a popup window: " + end.popupFailure +
              ".\nSee its log file in the logs folder.";
    } else {
      text += "\nSee its log file in the logs folder.";
    }
    if (!end.logFailure.empty()) text += "\nThe log file is incomplete: " + end.logFailure + ".";
  }
  // The signal is checked before the code because streamreader zeroes the code after a signal;
  // e.g. signal 9 reads "signal 9", followed by SIG and the name signalName gives, when it gives
  // one.
  if (end.how.signal != 0) {
    const std::optional<std::string> name = support::signalName(end.how.signal);
    text += "\ntarvex was ended by signal " + std::to_string(end.how.signal) +
            (name ? " (SIG" + *name + ")" : std::string()) +
            " before it could finish: the messages above stop where it was ended.";
  } else if (end.how.code != 0) {
    text += "\ntarvex ended with exit status " + std::to_string(end.how.code) +
            ": the messages above say why.";
  }
  const bool good = end.how.signal == 0 && end.how.code == 0 && end.logFailure.empty() &&
                    (!end.popup || end.popupFailure.empty());
  return {good ? "info" : "warning", text};
}

// e.g. 1 written line gives "after 1 line (", while 3 give "after 3 lines (".
std::string logFailureReason(size_t linesWritten, int err) {
  return "writing it failed after " + std::to_string(linesWritten) +
         (linesWritten == 1 ? " line (" : " lines (") + reason(err) + ")";
}

// Under an hour the text is minutes:seconds, from an hour on it is hours:minutes:seconds; e.g. 75
// gives 1:15 and 3725 gives 1:02:05.
std::string elapsedText(long long seconds) {
  char text[48];
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  }
  return text;
}

std::string viewerProgram() {
  return support::RunningOnMac ? "open" : "xdg-open";
}

// A start error takes precedence; otherwise a signal is reported before the exit code, in the same
// order as finishedDialog.
std::string viewerFailure(int startErr, const ExitStatus& how) {
  if (startErr != 0) return viewerProgram() + " could not be started (" + reason(startErr) + ")";
  if (how.signal != 0)
    return viewerProgram() + " was ended by signal " + std::to_string(how.signal);
  return viewerProgram() + " ended with exit status " + std::to_string(how.code);
}

std::string shellOpenFailure(const std::string& why) {
  return "the Windows shell could not open it (" + why + ")";
}

std::string viewerFailureTitle(Viewed what) {
  return std::string(APPNAME) + (what == Viewed::help ? ": Help" : ": Log File");
}

Dialog viewerFailedDialog(Viewed what, const std::string& path, const std::string& why) {
  const std::string thing = what == Viewed::help ? "The help page" : "The log file";
  return {"error", thing + " could not be shown: " + why + ".\n\nIt is the file:\n" +
                       support::shownPath(path)};
}

// The child program is looked for beside the launcher in mydir, with .exe added on Windows.
std::string childProgram(const std::string& mydir) {
  return support::fs::joinPath(mydir, support::RunningOnWindows ? "tarvex.exe" : "tarvex");
}

// Ends with a line feed, so it can be shown like one line of the child's output.
std::string startFailureLine(const std::string& program, int err) {
  return "**Error: tarvex could not be started: " + support::shownPath(program) + ": " +
         reason(err) + "\n";
}

std::string logFailureLine(const std::string& logpath, int err) {
  return "**Error: the log file could not be written, the rest of this run is not in it: " +
         support::shownPath(logpath) + ": " + reason(err) + "\n";
}

// Valid UTF-8 passes through unchanged; anything else gives nothing, which windowText turns into
// kUndecodable.
std::optional<std::string> trydecode(std::string_view binline) {
  if (!support::isValidUtf8(binline)) return std::nullopt;
  return std::string(binline);
}

// True when `text` holds the lead byte of a four-byte sequence, which every
// character above U+FFFF has: most lines have none and are left as they are.
bool mayHoldNonBMP(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
}

// Only old Tk with a possible four-byte lead byte pays for decoding; each four-byte character
// above U+FFFF becomes the three replacement bytes, so the output may be shorter than the input.
std::string fixTkBMP(std::string_view text, TkVersion tk) {
  if (!drawsOnlyBMP(tk) || !mayHoldNonBMP(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const support::Decoded d = support::decodeAt(text, at);
    // Only a decoded character spanning four bytes is replaced; anything else is copied using the
    // byte count decodeAt reports.
    if (d.cp > 0xFFFF && d.bytes == 4) {
      out += kReplacement;
    } else {
      out.append(text.substr(at, d.bytes));
    }
    at += d.bytes;
  }
  return out;
}

// Same scan as fixTkBMP, but it stops at the first character that would be replaced, so it is true
// exactly when fixTkBMP would change the text.
bool isNonBMP(std::string_view text, TkVersion tk) {
  if (!drawsOnlyBMP(tk) || !mayHoldNonBMP(text)) return false;
  for (size_t at = 0; at < text.size();) {
    const support::Decoded d = support::decodeAt(text, at);
    if (d.cp > 0xFFFF && d.bytes == 4) return true;
    at += d.bytes;
  }
  return false;
}

// Order matters: an undecodable line becomes kUndecodable first, then on Windows CRLF becomes LF,
// then non-BMP characters are replaced for old Tk.
std::string windowText(std::string_view binline, TkVersion tk) {
  std::string text = trydecode(binline).value_or(std::string(kUndecodable));
  if (support::RunningOnWindows) replaceAll(text, "\r\n", "\n");
  return fixTkBMP(text, tk);
}

// A comparison line may start bare or inside a double or single quote.
bool isComparisonLine(std::string_view text) {
  return text.starts_with("comparing") || text.starts_with("\"comparing") ||
         text.starts_with("'comparing");
}

// With hiding on, only the first comparison line since the flag was last set is shown, with
// kSuppressedNotice appended, and later ones give an empty string; with hiding off each comparison
// line sets the flag again, so turning hiding on later shows one more line.
std::string shownText(std::string_view text, bool hideComparisons, bool& firstcompareline) {
  if (!isComparisonLine(text)) return std::string(text);
  if (!hideComparisons) {
    firstcompareline = true;
    return std::string(text);
  }
  if (!firstcompareline) return {};
  firstcompareline = false;
  return std::string(text) + std::string(kSuppressedNotice);
}

// CRLF is first turned to LF, then on Windows every LF becomes CRLF, so line ends in the log do
// not depend on what the child wrote; e.g. on Windows "a\nb\r\n" becomes "a\r\nb\r\n".
std::string logBytes(std::string_view binline) {
  std::string bytes(binline);
  replaceAll(bytes, "\r\n", "\n");
  if (support::RunningOnWindows) replaceAll(bytes, "\n", "\r\n");
  return bytes;
}

// Tries in order the configured DEFAULTLOGDIR, a desktop built from username, and HOME's Desktop;
// the first that exists wins, and when none does the result is kNoLogDirText.
std::string initialLogDir(const support::LauncherSettings& s,
                          const std::function<std::optional<std::string>(const char*)>& env,
                          const std::function<bool(const std::string&)>& exists) {
  if (!s.DEFAULTLOGDIR.empty() && exists(s.DEFAULTLOGDIR)) return s.DEFAULTLOGDIR;
  // The desktop path from username is built on any platform, but used only if exists accepts it.
  if (const auto user = env("username")) {
    const std::string desktop = "C:\\Users\\" + *user + "\\Desktop";
    if (exists(desktop)) return desktop;
  }
  if (const auto home = env("HOME")) {
    const std::string desktop = *home + support::hostSeparator() + "Desktop";
    if (exists(desktop)) return desktop;
  }
  return std::string(kNoLogDirText);
}

// A support::Failure while loading is said through say and replaced by default settings, so such a
// failure does not stop start-up.
support::LauncherSettings loadSettingsOrFallback(const std::string& path,
                                                 const std::function<void(std::string)>& say) {
  try {
    return support::loadLauncherSettings(path);
  } catch (const support::Failure& f) {
    say("Error in config file: " + settingsReason(f));
    return {};
  }
}

std::string settingsReason(const support::Failure& f) {
  std::string why = f.message;
  // The settings file's syntax errors come worded "Error while parsing ...",
  // which would follow "Error in config file:" with a second "Error".
  constexpr std::string_view kParsing = "Error while parsing";
  // e.g. "Error while parsing X" becomes "cannot parse X"; a kind other than Error is put in
  // front, and a path, when given, is appended in quoted form.
  if (why.starts_with(kParsing)) why.replace(0, kParsing.size(), "cannot parse");
  if (f.kind != "Error") why = f.kind + " " + why;
  if (!f.path.empty()) why += ": " + support::quotedForm(f.path);
  return why;
}

namespace {

// A height or width that the screen cannot show: said, with the default
// that takes its place.
std::optional<std::string> outsideScreen(const char* key, long long value, long long most,
                                         const char* unit, const std::string& fallback) {
  // The accepted range is 1 to most inclusive; e.g. with most 40, 40 passes while 41 or -1 gives
  // the message.
  if (value >= 1 && value <= most) return std::nullopt;
  return "Bad config setting: " + std::string(key) + " is " + std::to_string(value) +
         ", outside 1 to " + std::to_string(most) + " " + unit +
         " (what fits this screen): the default, " + fallback + ", is used";
}

}  // namespace

void applyTextAreaSettings(
    const support::LauncherSettings& s, const TextAreaLimits& limits,
    const std::function<std::optional<std::string>(const std::string&, const std::string&)>&
        configure,
    const std::function<void(std::string)>& say) {
  struct Step {
    std::string option, value;
    std::optional<std::string> bad;  // said instead, and the list ends
    std::string fallback;            // the default that then takes its place
  };
  std::vector<Step> steps;
  // The default height is kDefaultTextAreaHeight capped to what fits, but at least 1; e.g. with
  // maxLines 0 it is 1.
  const long long defaultHeight = std::min(kDefaultTextAreaHeight, std::max(limits.maxLines, 1LL));
  // Zero means unset, so no step is added for it.
  if (s.TEXTAREAHEIGHT != 0) {
    steps.push_back({"-height", std::to_string(s.TEXTAREAHEIGHT),
                     outsideScreen("TEXTAREAHEIGHT", s.TEXTAREAHEIGHT, limits.maxLines, "lines",
                                   std::to_string(defaultHeight) + " lines"),
                     std::to_string(defaultHeight)});
  }
  if (s.TEXTAREAWIDTH != 0) {
    steps.push_back({"-width", std::to_string(s.TEXTAREAWIDTH),
                     outsideScreen("TEXTAREAWIDTH", s.TEXTAREAWIDTH, limits.maxChars, "characters",
                                   "the toolkit's own width"),
                     ""});
  }
  if (!s.TEXTAREAFONT.empty()) steps.push_back({"-font", s.TEXTAREAFONT, {}, ""});
  // One color sets the background, two set background then foreground; any other count is refused
  // with one message and no color is applied.
  if (s.TEXTAREACOLOR.size() == 1) {
    steps.push_back({"-background", s.TEXTAREACOLOR[0], {}, ""});
  } else if (s.TEXTAREACOLOR.size() == 2) {
    steps.push_back({"-background", s.TEXTAREACOLOR[0], {}, ""});
    steps.push_back({"-foreground", s.TEXTAREACOLOR[1], {}, ""});
  } else if (!s.TEXTAREACOLOR.empty()) {
    say("Bad color value in config file");
  }
  // Steps apply in the order height, width, font, colors; the first out-of-range value or refused
  // option is said and stops the rest, an out-of-range height first falling back to defaultHeight,
  // while width's empty fallback leaves the width untouched.
  for (const Step& step : steps) {
    if (step.bad) {
      say(*step.bad);
      if (!step.fallback.empty()) configure(step.option, step.fallback);
      return;
    }
    // A message returned by configure means the option was refused; nothing returned means it
    // took.
    if (const auto rejected = configure(step.option, step.value)) {
      say("Bad config setting: " + *rejected);
      return;
    }
  }
}

namespace {

// `text`'s characters as bytes, when every one is below U+0100 and one is
// above U+007F: the bytes a decoder took one character each.
std::optional<std::string> asLatin1Bytes(std::string_view text) {
  std::string out;
  bool high = false;
  for (size_t at = 0; at < text.size();) {
    const support::Decoded d = support::decodeAt(text, at);
    // A character above U+00FF cannot stand for one byte, so the text is kept as it is.
    if (d.cp > 0xFF) return std::nullopt;
    high = high || d.cp > 0x7F;
    out += static_cast<char>(d.cp);
    at += d.bytes;
  }
  // Plain ASCII gives nothing as well, since its bytes already equal its characters.
  if (!high) return std::nullopt;
  return out;
}

// -1 marks a character that is not a hex digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string droppedPath(std::string_view item) {
  std::string path(item);
  if (path.starts_with("file://")) {
    std::string_view rest = std::string_view(path).substr(7);
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    std::string decoded;
    for (size_t i = 0; i < rest.size(); ++i) {
      // A % needs two more characters that are both hex digits; otherwise it is kept as it is,
      // e.g. "%zz" or a "%4" at the end, while "%20" gives a space.
      const int hi = rest[i] == '%' && i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
      const int lo = hi >= 0 ? hexValue(rest[i + 2]) : -1;
      if (lo >= 0) {
        decoded += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else {
        decoded += rest[i];
      }
    }
    path = std::move(decoded);
  }
  if (const auto raw = asLatin1Bytes(path); raw && support::isValidUtf8(*raw)) return *raw;
  return path;
}

// Outside macOS the first field carries the prompt; on macOS the second does, and only the
// slide-down case sets the flag.
ChooserLook chooserLook(std::string_view label, bool macSlideDown) {
  const std::string name(label);
  if (!support::RunningOnMac) return {"tarvex: Choose " + name + " folder", "", false};
  if (macSlideDown) return {"", "Choose tarvex " + name + " folder", true};
  return {"", "tarvex: Choose " + name + " Folder", false};
}

}  // namespace gui
