// The rules of the launcher window, apart from any widget: what a run is
// started with, what the dialogs say, how a line of the child's output is
// shown and logged, and how the settings shape the window. The window code
// (launcher.cpp) only carries these results to and from the toolkit.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/failure.h"
#include "support/settings.h"
#include "support/version.h"

namespace gui {

inline constexpr std::string_view APPNAME = "tarvex";

// The window title: "tarvex 3.3".
std::string windowTitle();

// The font of the four headings and of GO.
std::string hdrFont();

// The texts of the two run-mode radio buttons; each is also its value.
inline constexpr std::string_view kReportModeText =
    "REPORT: show differences between FROM and TO but do not change anything";
inline constexpr std::string_view kUpdateModeText =
    "UPDATE: automatically resolve differences in TO to make it the same as FROM";

// A mode text that begins with "REPORT" is the report mode, any other the
// update mode.
bool isReportMode(std::string_view mode);

// The skip-cruft check button's text for a mode.
std::string cruftText(std::string_view mode);

// What the window holds when GO is pressed, read as the user left it.
struct Choices {
  std::string from;
  std::string to;
  std::string logdir;
  std::string mode;
  bool log = true;
  bool backup = true;
  bool quiet = true;
  bool cruft = true;
};

// The mode argument string: "-report" or "-auto", then " -backup" (update
// mode only), " -quiet", " -skipcruft" as checked.
std::vector<std::string> modeWords(const Choices& c);
std::string modeArgs(const Choices& c);

// The child's whole argument vector: the program, FROM and TO as one argument
// each, exactly as typed, then the mode arguments one by one. Never a command
// line for a shell: nothing in a folder name can change what runs.
std::vector<std::string> childArgv(const std::string& program, const Choices& c);

// The log file's path for a run whose GO was pressed at local time `when`:
// the log folder, the host separator, tarvex-date%y%m%d-time%H%M%S.txt.
std::string logFilePath(const std::string& logdir, const std::tm& when);

// The text of the run confirmation; `logpath` nothing shows as None.
std::string confirmText(const Choices& c, const std::optional<std::string>& logpath);

// Why a press of GO ends without a run, in the order the checks are made.
enum class NotRun {
  none,
  cancelled,
  noFrom,
  noTo,
  noLogDir,
  logInsideTo,    // the log folder is TO or lies inside it
  logInsideFrom,  // the log folder is FROM or lies inside it
  logNotWritable
};

struct Checks {
  bool confirmed = false;
  std::function<bool(const std::string&)> exists;  // anything at the path
  // Whether the log folder is the given folder or lies inside it, told by
  // folder identity (never by spelling).
  std::function<bool(const std::string&)> logDirInside;
  std::function<bool()> createLog;  // creates the run's log file
};

// The first check that refuses the run, or none. The log folder is tested
// against TO and FROM before the log file is created, so that a refused run
// leaves nothing in either tree; the log file is created only when every
// other check has passed and logging is on.
NotRun firstRefusal(const Choices& c, const Checks& checks);

struct Dialog {
  std::string icon;  // "info", "warning" or "error"
  std::string text;
};

// The "Not Run" dialog of a refusal.
Dialog notRunDialog(NotRun why);

// How the child ended: its exit status, or the signal that ended it.
struct ExitStatus {
  int code = 0;
  int signal = 0;
};

// What the Finished box tells of a run.
struct RunEnd {
  bool hasLog = false;
  bool popup = false;        // the log-popup check button, at the end
  std::string popupFailure;  // why the popup could not be shown, or empty
  std::string logFailure;    // why the log is incomplete, or empty
  ExitStatus how;
};

// The Finished box: its text and icon. A child that did not end well, a log
// that is incomplete and a popup that could not be shown each add a line and
// the warning icon, so that a failed run never looks like a good one.
Dialog finishedDialog(const RunEnd& end);

// Why a log file is incomplete: after how many lines, and the error.
std::string logFailureReason(size_t linesWritten, int err);

// The elapsed time of a run as the window shows it: 0:05, 12:34, 1:02:03.
std::string elapsedText(long long seconds);

// --- Viewers -------------------------------------------------------------------

// The program that opens a file or web address in the user's default viewer
// on Linux and macOS; Windows hands them to the shell (support::shellOpen).
std::string viewerProgram();

// Why the Windows shell could not show a file: its reason `why`.
std::string shellOpenFailure(const std::string& why);

// Why a viewer did not show its file: the opener could not be started
// (`startErr`, an errno) or ended with a status other than 0.
std::string viewerFailure(int startErr, const ExitStatus& how);

// What a viewer shows.
enum class Viewed { help, log };

// The error box of a viewer that failed, titled with viewerFailureTitle.
Dialog viewerFailedDialog(Viewed what, const std::string& path, const std::string& reason);
std::string viewerFailureTitle(Viewed what);

// The tarvex that a run starts: "tarvex" in the install folder `mydir`; on
// Windows "tarvex.exe".
std::string childProgram(const std::string& mydir);

// The line shown and logged when the child cannot be started.
std::string startFailureLine(const std::string& program, int err);

// The line shown once when the log file cannot be written during a run.
std::string logFailureLine(const std::string& logpath, int err);

// --- Lines of the child's output --------------------------------------------

// The text of one raw line, or nothing when it is not valid UTF-8.
std::optional<std::string> trydecode(std::string_view binline);

inline constexpr std::string_view kUndecodable = "(UNDECODABLE LINE: see log file)\n";
inline constexpr std::string_view kSuppressedNotice =
    "Folder comparison messages are being suppressed in the GUI...\n";

// The toolkit's version; up to 8.6 it cannot draw characters above U+FFFF.
struct TkVersion {
  int major = 8;
  int minor = 6;
};

// `text` with every character above U+FFFF replaced by U+FFFD, when the
// toolkit cannot draw them; unchanged otherwise.
std::string fixTkBMP(std::string_view text, TkVersion tk = {});

// True when `text` holds a character the toolkit cannot draw.
bool isNonBMP(std::string_view text, TkVersion tk = {});

// The text of a raw line as the window shows it: decoded (or the undecodable
// notice), the host line end made a line feed, characters above U+FFFF
// replaced.
std::string windowText(std::string_view binline, TkVersion tk = {});

// True for the folder comparison progress line, also in its escaped form.
bool isComparisonLine(std::string_view text);

// What the window appends for one line, given the hide option at this
// moment; `firstcompareline` is the run's flag, updated here.
std::string shownText(std::string_view text, bool hideComparisons, bool& firstcompareline);

// The bytes the log file gets for one raw line: unchanged, but for its line
// end, which becomes the host's.
std::string logBytes(std::string_view binline);

// The path of an item dropped from a file manager: a "file:" address made a
// path, its %-escapes decoded. Names the drag and drop package already
// decoded byte by byte (each byte a character up to U+00FF) are read again
// as the UTF-8 they are.
std::string droppedPath(std::string_view item);

// --- Start-up ------------------------------------------------------------------

inline constexpr std::string_view kNoLogDirText = "select or enter log file folder...";

// The log folder entry's first text: DEFAULTLOGDIR if it exists, else the
// Desktop of "username" under C:\Users, else HOME's Desktop, else the prompt.
std::string initialLogDir(const support::LauncherSettings& s,
                          const std::function<std::optional<std::string>(const char*)>& env,
                          const std::function<bool(const std::string&)>& exists);

// Loads the launcher's settings from `path`; when the group cannot be read,
// the fallbacks and the line "Error in config file: REASON" through `say`.
support::LauncherSettings loadSettingsOrFallback(const std::string& path,
                                                 const std::function<void(std::string)>& say);

// The reason a settings failure gives, without a kind word of our own in
// front: "TEXTAREACOLOR is not defined: '/x/tarvex_configs'".
std::string settingsReason(const support::Failure& f);

// The largest text area this screen can show: in lines of the text area's
// font, and in its characters.
struct TextAreaLimits {
  long long maxLines = 0;
  long long maxChars = 0;
};

inline constexpr long long kDefaultTextAreaHeight = 20;

// Applies the text area settings in order (height, width, font, colours),
// each only when it has a value. `configure(option, value)` hands one to the
// toolkit and gives its reason when rejected; the first rejection is said
// and ends the list. A height or width outside 1 to what the screen can
// show is said with the default that takes its place, and ends the list too.
// A colour setting of the wrong form is said and skipped.
void applyTextAreaSettings(
    const support::LauncherSettings& s, const TextAreaLimits& limits,
    const std::function<std::optional<std::string>(const std::string&, const std::string&)>&
        configure,
    const std::function<void(std::string)>& say);

// The chooser's title or message, and whether it hangs from the main window.
struct ChooserLook {
  std::string title;    // empty on macOS
  std::string message;  // empty elsewhere
  bool attached = false;
};
ChooserLook chooserLook(std::string_view label, bool macSlideDown);

}  // namespace gui
