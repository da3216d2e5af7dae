#include "gui/rules.h"

#include <string.h>


#include "support/failure.h"
#include "support/platform.h"
#include "support/textform.h"

namespace gui {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool drawsOnlyBMP(TkVersion tk) {
  return tk.major < 8 || (tk.major == 8 && tk.minor <= 6);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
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

bool isReportMode(std::string_view mode) {
  return mode.starts_with("REPORT");
}

std::string cruftText(std::string_view mode) {
  return isReportMode(mode) ? "Skip cruft items in FROM and TO: do not report as differences?"
                            : "Skip cruft items in FROM and TO: do not copy, replace, or delete?";
}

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
  for (const std::string& w : modeWords(c)) args.append(args.empty() ? "" : " ").append(w);
  return args;
}

std::vector<std::string> childArgv(const std::string& program, const Choices& c) {
  std::vector<std::string> argv{program, c.from, c.to};
  for (std::string& w : modeWords(c)) argv.push_back(std::move(w));
  return argv;
}

std::string logFilePath(const std::string& logdir, const std::tm& when) {
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "date%y%m%d-time%H%M%S", &when);
  return logdir + support::hostSeparator() + "tarvex-" + stamp + ".txt";
}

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

NotRun firstRefusal(const Choices& c, const Checks& checks) {
  if (!checks.confirmed) return NotRun::cancelled;
  if (!checks.exists(c.from)) return NotRun::noFrom;
  if (!checks.exists(c.to)) return NotRun::noTo;
  if (c.log && !checks.exists(c.logdir)) return NotRun::noLogDir;
  if (c.log && !checks.createLog()) return NotRun::logNotWritable;
  return NotRun::none;
}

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
    case NotRun::logNotWritable:
      return {"error", "Please select a writeable log file folder."};
    case NotRun::none:
      break;
  }
  return {};
}

std::string finishedText(bool hasLog, bool popup, const ExitStatus& how) {
  std::string text = "The tarvex run has finished.";
  if (hasLog) {
    text += popup ? "\nSee its log file in the popup window."
                  : "\nSee its log file in the logs folder.";
  }
  if (how.signal != 0) {
    const char* name = ::sigabbrev_np(how.signal);
    text += "\ntarvex was ended by signal " + std::to_string(how.signal) +
            (name ? std::string(" (SIG") + name + ")" : std::string()) +
            ": the messages above say why.";
  } else if (how.code != 0) {
    text += "\ntarvex ended with exit status " + std::to_string(how.code) +
            ": the messages above say why.";
  }
  return text;
}

std::string startFailureLine(const std::string& program, int err) {
  return "**Error: tarvex could not be started: " + support::shownPath(program) + ": " +
         reason(err) + "\n";
}

std::string logFailureLine(const std::string& logpath, int err) {
  return "**Error: the log file could not be written, the rest of this run is not in it: " +
         support::shownPath(logpath) + ": " + reason(err) + "\n";
}

std::optional<std::string> trydecode(std::string_view binline) {
  if (!support::isValidUtf8(binline)) return std::nullopt;
  return std::string(binline);
}

std::string fixTkBMP(std::string_view text, TkVersion tk) {
  if (!drawsOnlyBMP(tk)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const support::Decoded d = support::decodeAt(text, at);
    if (d.cp > 0xFFFF && d.bytes == 4) {
      out += kReplacement;
    } else {
      out.append(text.substr(at, d.bytes));
    }
    at += d.bytes;
  }
  return out;
}

bool isNonBMP(std::string_view text, TkVersion tk) {
  if (!drawsOnlyBMP(tk)) return false;
  for (size_t at = 0; at < text.size();) {
    const support::Decoded d = support::decodeAt(text, at);
    if (d.cp > 0xFFFF && d.bytes == 4) return true;
    at += d.bytes;
  }
  return false;
}

std::string windowText(std::string_view binline, TkVersion tk) {
  std::string text = trydecode(binline).value_or(std::string(kUndecodable));
  if (support::RunningOnWindows) replaceAll(text, "\r\n", "\n");
  return fixTkBMP(text, tk);
}

bool isComparisonLine(std::string_view text) {
  return text.starts_with("comparing") || text.starts_with("\"comparing") ||
         text.starts_with("'comparing");
}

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

std::string logBytes(std::string_view binline) {
  std::string bytes(binline);
  replaceAll(bytes, "\r\n", "\n");
  if (support::RunningOnWindows) replaceAll(bytes, "\n", "\r\n");
  return bytes;
}

std::string initialLogDir(const support::LauncherSettings& s,
                          const std::function<std::optional<std::string>(const char*)>& env,
                          const std::function<bool(const std::string&)>& exists) {
  if (!s.DEFAULTLOGDIR.empty() && exists(s.DEFAULTLOGDIR)) return s.DEFAULTLOGDIR;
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

support::LauncherSettings loadSettingsOrFallback(const std::string& path,
                                                 const std::function<void(std::string)>& say) {
  try {
    return support::loadLauncherSettings(path);
  } catch (const support::Failure& f) {
    say("Error in config file: " + support::detail(f));
    return {};
  }
}

void applyTextAreaSettings(
    const support::LauncherSettings& s,
    const std::function<std::optional<std::string>(const std::string&, const std::string&)>&
        configure,
    const std::function<void(std::string)>& say) {
  std::vector<std::pair<std::string, std::string>> steps;
  if (s.TEXTAREAHEIGHT != 0) steps.emplace_back("-height", std::to_string(s.TEXTAREAHEIGHT));
  if (s.TEXTAREAWIDTH != 0) steps.emplace_back("-width", std::to_string(s.TEXTAREAWIDTH));
  if (!s.TEXTAREAFONT.empty()) steps.emplace_back("-font", s.TEXTAREAFONT);
  if (s.TEXTAREACOLOR.size() == 1) {
    steps.emplace_back("-background", s.TEXTAREACOLOR[0]);
  } else if (s.TEXTAREACOLOR.size() == 2) {
    steps.emplace_back("-background", s.TEXTAREACOLOR[0]);
    steps.emplace_back("-foreground", s.TEXTAREACOLOR[1]);
  } else if (!s.TEXTAREACOLOR.empty()) {
    say("Bad color value in config file");
  }
  for (const auto& [option, value] : steps) {
    if (const auto rejected = configure(option, value)) {
      say("Bad config setting: " + *rejected);
      return;
    }
  }
}

ChooserLook chooserLook(std::string_view label, bool macSlideDown) {
  const std::string name(label);
  if (!support::RunningOnMac) return {"tarvex: Choose " + name + " folder", "", false};
  if (macSlideDown) return {"", "Choose tarvex " + name + " folder", true};
  return {"", "tarvex: Choose " + name + " Folder", false};
}

}  // namespace gui
