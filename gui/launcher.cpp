#include "gui/launcher.h"

#include <tcl.h>
#include <tk.h>
// Xlib names a type of its own Status, as a macro; the file-system layer's
// record of that name is meant below.
#undef Status

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "gui/linequeue.h"
#include "gui/rules.h"
#include "support/failure.h"
#include "support/fs.h"
#include "support/installdir.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/textform.h"
#include "window_script.h"

namespace gui {
namespace {

namespace fs = support::fs;

// A viewer the launcher started (the help page, a log file): a thread of its
// own waits for the opener and leaves its exit status here.
struct ViewerEnd {
  std::mutex mutex;
  bool done = false;
  ExitStatus how;
};

struct Viewer {
  Viewed what;
  std::string path;
  std::shared_ptr<ViewerEnd> end;
};

// A run's end while the launcher waits to hear whether the log's popup
// could be shown: a viewer that fails at once is said in the Finished box.
struct Finishing {
  RunEnd end;
  std::optional<Viewer> popup;
  std::chrono::steady_clock::time_point deadline;
};

// Run-wide state of the launcher, owned by the window's thread.
struct Launcher {
  Tcl_Interp* interp = nullptr;
  Tcl_Encoding utf8 = nullptr;
  std::string MYDIR;
  std::string HELPFILE;
  support::LauncherSettings settings;
  std::string chosenFolder;  // the folder last chosen through any Browse...
  bool firstcompareline = true;
  std::shared_ptr<LineQueue> linequeue = std::make_shared<LineQueue>();
  // Dialogs of the launcher open now. Output keeps flowing while one is
  // open; only what opens a dialog of its own (the end of a run, a viewer's
  // failure) waits until none is.
  int dialogs = 0;
  // The run in progress.
  std::optional<fs::Fd> logfile;
  std::string logpath;
  std::string logFailure;  // why the log is incomplete, once it is
  size_t linesLogged = 0;
  std::chrono::steady_clock::time_point runStart;
  long long shownSeconds = -1;
  std::optional<QueueItem> endMarker;  // taken, and waiting for the dialogs to close
  std::optional<Finishing> finishing;
  // Viewers whose opener has not ended yet, or whose failure is still to be
  // said.
  std::vector<Viewer> viewers;
  bool viewerTimer = false;
};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// --- Between UTF-8 bytes and the toolkit's strings --------------------------

Tcl_Obj* obj(Launcher& L, std::string_view utf8) {
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(L.utf8, utf8.data(), static_cast<int>(utf8.size()), &ds);
  Tcl_Obj* o = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return o;
}

std::string bytes(Launcher& L, Tcl_Obj* o) {
  int len = 0;
  const char* s = Tcl_GetStringFromObj(o, &len);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(L.utf8, s, len, &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return out;
}

// Runs one command made of the given words, each passed whole (no word is
// ever parsed as a script). Gives the toolkit's reason when it fails.
template <typename Words>
std::optional<std::string> callWords(Launcher& L, const Words& words) {
  std::vector<Tcl_Obj*> objv;
  for (std::string_view w : words) {
    objv.push_back(obj(L, w));
    Tcl_IncrRefCount(objv.back());
  }
  const int rc =
      Tcl_EvalObjv(L.interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  if (rc == TCL_OK) return std::nullopt;
  return bytes(L, Tcl_GetObjResult(L.interp));
}

std::optional<std::string> call(Launcher& L, std::initializer_list<std::string_view> words) {
  return callWords(L, words);
}

std::string result(Launcher& L) {
  return bytes(L, Tcl_GetObjResult(L.interp));
}

std::string var(Launcher& L, const char* name, const char* index = nullptr) {
  Tcl_Obj* o = Tcl_GetVar2Ex(L.interp, name, index, TCL_GLOBAL_ONLY);
  return o ? bytes(L, o) : std::string();
}

bool boolVar(Launcher& L, const char* name) {
  Tcl_Obj* o = Tcl_GetVar2Ex(L.interp, name, nullptr, TCL_GLOBAL_ONLY);
  int b = 0;
  return o && Tcl_GetBooleanFromObj(nullptr, o, &b) == TCL_OK && b;
}

void setVar(Launcher& L, const char* name, const char* index, std::string_view value) {
  Tcl_SetVar2Ex(L.interp, name, index, obj(L, value), TCL_GLOBAL_ONLY);
}

// Every dialog of the launcher goes through here, so that what would open a
// second one waits until this one is closed.
std::string messageBox(Launcher& L, std::string_view type, std::string_view icon,
                       std::string_view title, std::string_view text) {
  ++L.dialogs;
  call(L, {"tk_messageBox", "-type", type, "-icon", icon, "-title", title, "-message", text});
  --L.dialogs;
  return result(L);
}

std::string dialogTitle(std::string_view what) {
  return std::string(APPNAME) + ": " + std::string(what);
}

// --- Platform display fixes ----------------------------------------------------

void refocusWindow(Launcher& L) {
  call(L, {"focus", "-force", "."});
}

// Sets up the macOS menu bar of `window`; elsewhere a program has none. The
// actions are names of commands; an empty one takes its default.
void fixAppleMenuBar(Launcher& L, const std::string& window, const std::string& appname,
                     std::string helpaction, std::string aboutaction, std::string quitaction) {
  if (helpaction.empty()) {
    call(L, {"proc", "::tarvex::nohelp", "",
             "tk_messageBox -title " + appname + " -message {No help available}"});
    helpaction = "::tarvex::nohelp";
  }
  if (aboutaction.empty()) aboutaction = helpaction;
  if (quitaction.empty()) quitaction = "list";
  if (!support::RunningOnMac) return;
  const std::string bar = (window == "." ? "" : window) + ".menubar";
  call(L, {"menu", bar});
  call(L, {"menu", bar + ".apple"});
  call(L, {bar, "add", "cascade", "-menu", bar + ".apple"});
  call(L,
       {bar + ".apple", "add", "command", "-label", "About " + appname, "-command", aboutaction});
  call(L, {"menu", bar + ".window"});
  call(L, {bar, "add", "cascade", "-label", "Window", "-menu", bar + ".window"});
  call(L, {"menu", bar + ".help"});
  call(L, {bar, "add", "cascade", "-label", "Help", "-menu", bar + ".help"});
  call(L, {bar + ".help", "add", "command", "-label", appname + " Help", "-command", helpaction});
  call(L, {window, "configure", "-menu", bar});
  call(L, {"proc", "::tk::mac::Quit", "", quitaction});
}

// --- Viewers -------------------------------------------------------------------

// Starts the user's default viewer on `path`, by argument vector. Gives the
// viewer, whose opener a thread of its own waits for, or why it could not
// be started. On Windows the shell opens it and says at once whether it
// could.
std::variant<Viewer, std::string> openInViewer(Viewed what, const std::string& path) {
  if (support::RunningOnWindows) {
    if (const std::optional<std::string> why = support::shellOpen(path)) {
      return shellOpenFailure(*why);
    }
    auto end = std::make_shared<ViewerEnd>();
    end->done = true;
    return Viewer{what, path, std::move(end)};
  }
  const std::string target = support::RunningOnMac ? "file:" + path : path;
  support::Child child =
      support::startChild({viewerProgram(), target}, {.output = support::ChildOutput::shared});
  if (!child.running()) return viewerFailure(child.startError(), {});
  auto end = std::make_shared<ViewerEnd>();
  std::thread([end, ch = std::move(child)]() mutable {
    ExitStatus how;
    how.code = ch.wait(&how.signal);
    const std::lock_guard lock(end->mutex);
    end->how = how;
    end->done = true;
  }).detach();
  return Viewer{what, path, std::move(end)};
}

// How a viewer's opener ended: nothing while it runs, else its failure
// (empty when it did well).
std::optional<std::string> viewerOutcome(const Viewer& v) {
  const std::lock_guard lock(v.end->mutex);
  if (!v.end->done) return std::nullopt;
  if (v.end->how.code == 0 && v.end->how.signal == 0) return std::string();
  ExitStatus how = v.end->how;
  if (how.signal != 0) how.code = 0;
  return viewerFailure(0, how);
}

void sayViewerFailure(Launcher& L, Viewed what, const std::string& path, const std::string& why) {
  const Dialog d = viewerFailedDialog(what, path, why);
  messageBox(L, "ok", d.icon, viewerFailureTitle(what), d.text);
  refocusWindow(L);
}

// Looks at the viewers still running every 200 ms; says each failure in a
// dialog of its own as soon as no other dialog is open.
void watchViewers(ClientData data) {
  Launcher& L = *static_cast<Launcher*>(data);
  L.viewerTimer = false;
  for (size_t i = 0; i < L.viewers.size();) {
    const std::optional<std::string> failure = viewerOutcome(L.viewers[i]);
    if (!failure || (!failure->empty() && L.dialogs > 0)) {
      ++i;
      continue;
    }
    const Viewer v = L.viewers[i];
    L.viewers.erase(L.viewers.begin() + static_cast<std::ptrdiff_t>(i));
    if (!failure->empty()) sayViewerFailure(L, v.what, v.path, *failure);
    i = 0;  // the dialog may have let others end
  }
  if (!L.viewers.empty()) {
    L.viewerTimer = true;
    Tcl_CreateTimerHandler(200, watchViewers, &L);
  }
}

void watch(Launcher& L, Viewer v) {
  L.viewers.push_back(std::move(v));
  if (!L.viewerTimer) {
    L.viewerTimer = true;
    Tcl_CreateTimerHandler(200, watchViewers, &L);
  }
}

// --- Handlers of the window -----------------------------------------------------

using Handler = void (*)(Launcher&, int objc, Tcl_Obj* const objv[]);

void onhelp(Launcher& L, int, Tcl_Obj* const[]) {
  auto opened = openInViewer(Viewed::help, L.HELPFILE);
  if (auto* why = std::get_if<std::string>(&opened)) {
    sayViewerFailure(L, Viewed::help, L.HELPFILE, *why);
  } else {
    watch(L, std::get<Viewer>(std::move(opened)));
  }
}

void onquit(Launcher& L, int, Tcl_Obj* const[]) {
  if (messageBox(L, "okcancel", "question", dialogTitle("Verify Exit"),
                 "Really quit tarvex now?") == "ok") {
    call(L, {"exit", "0"});
    return;
  }
  refocusWindow(L);
}

void setEnabled(Launcher& L, const char* widget, bool enabled) {
  call(L, {widget, "state", enabled ? "!disabled" : "disabled"});
}

void onmodetoggle(Launcher& L, int, Tcl_Obj* const[]) {
  const std::string mode = var(L, "modevar");
  setEnabled(L, ".ctrlfrm.bkpfrm.bkpbtn", !isReportMode(mode));
  call(L, {".ctrlfrm.radiofrm.cruftbtn", "configure", "-text", cruftText(mode)});
}

void onlogtoggle(Launcher& L, int, Tcl_Obj* const[]) {
  const bool on = boolVar(L, "logvar");
  for (const char* w :
       {".ctrlfrm.msgfrm.logfrm.logdirfrm.logent", ".ctrlfrm.msgfrm.logfrm.logdirfrm.logbtn",
        ".ctrlfrm.msgfrm.line3.logpopupbtn"}) {
    setEnabled(L, w, on);
  }
}

void onbkptoggle(Launcher&, int, Tcl_Obj* const[]) {}

// Puts a folder's path into an entry, whole: never with U+FFFD in place of a
// character above U+FFFF, since the entry holds such a character and gives
// it back as its own bytes, and its text is what the child is given.
void fillEntry(Launcher& L, const std::string& field, const std::string& path) {
  call(L, {field, "delete", "0", "end"});
  call(L, {field, "insert", "0", path});
}

void onbrowse(Launcher& L, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) return;
  const std::string field = bytes(L, objv[1]);
  const std::string label = bytes(L, objv[2]);
  const ChooserLook look = chooserLook(label, L.settings.MACSLIDEDOWN);
  // A remembered folder whose name holds a character the toolkit is taken
  // not to draw is forgotten: the chooser opens at its default instead.
  if (isNonBMP(L.chosenFolder)) L.chosenFolder.clear();
  std::vector<std::string> words{"tk_chooseDirectory", "-mustexist", "1"};
  if (!look.title.empty()) words.insert(words.end(), {"-title", look.title});
  if (!look.message.empty()) words.insert(words.end(), {"-message", look.message});
  if (look.attached) words.insert(words.end(), {"-parent", "."});
  // Without a remembered folder the chooser starts in the current folder; it
  // is always told where, since on its own it would return to its last one.
  std::string startAt = L.chosenFolder;
  if (startAt.empty()) {
    call(L, {"pwd"});
    startAt = result(L);
  }
  words.insert(words.end(), {"-initialdir", startAt});
  ++L.dialogs;
  const bool failed = callWords(L, words).has_value();
  --L.dialogs;
  const std::string chosen = failed ? std::string() : result(L);
  if (!chosen.empty()) {
    fillEntry(L, field, chosen);
    L.chosenFolder = chosen;
  }
  refocusWindow(L);
}

// A drop from a file manager onto an entry: its first item, when it is a
// folder, replaces the entry's text. The answer tells the file manager
// whether the drop was taken.
void ondrop(Launcher& L, int objc, Tcl_Obj* const objv[]) {
  const char* answer = "refuse_drop";
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (objc == 3 && Tcl_ListObjGetElements(nullptr, objv[2], &count, &items) == TCL_OK &&
      count > 0) {
    const std::string field = bytes(L, objv[1]);
    const std::string path = droppedPath(bytes(L, items[0]));
    if (!path.empty() && fs::isDir(path)) {
      fillEntry(L, field, path);
      answer = "copy";
    }
  }
  Tcl_SetObjResult(L.interp, Tcl_NewStringObj(answer, -1));
}

// --- A run ------------------------------------------------------------------------

// The text area's own command: its public name ignores inserts and deletes,
// so that the user cannot edit what a run printed.
constexpr const char* kStatusTxt = "::tarvex::statustxt";
constexpr const char* kGoButton = ".gobutton";

void appendText(Launcher& L, std::string_view text) {
  call(L, {kStatusTxt, "insert", "end", text});
  call(L, {kStatusTxt, "see", "end - 2 lines"});
}

// Writes bytes of `lines` lines to the run's log file; the first failure is
// said once in the window and kept for the Finished box, and the log is not
// written again in this run.
void writeLog(Launcher& L, std::string_view data, size_t lines) {
  if (!L.logfile || !L.logFailure.empty() || data.empty()) return;
  try {
    fs::writeAll(*L.logfile, data.data(), data.size(), L.logpath);
    L.linesLogged += lines;
  } catch (const support::Failure& f) {
    L.logFailure = logFailureReason(L.linesLogged, f.code);
    appendText(L, logFailureLine(L.logpath, f.code));
  }
}

void setGo(Launcher& L, bool enabled) {
  setEnabled(L, kGoButton, enabled);
}

void showElapsed(Launcher& L, const char* what) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::steady_clock::now() - L.runStart)
                                .count();
  if (seconds == L.shownSeconds && std::string_view(what) == "tick") return;
  L.shownSeconds = seconds;
  call(L, {"tarvex::runindicator", what, elapsedText(seconds)});
}

// The last step of a run: the Finished box, then GO again.
void finishRun(Launcher& L) {
  Finishing f = std::move(*L.finishing);
  L.finishing.reset();
  if (f.popup) {
    // Still running at the deadline: taken as shown; a later failure gets a
    // dialog of its own.
    const std::optional<std::string> failure = viewerOutcome(*f.popup);
    if (!failure) {
      watch(L, std::move(*f.popup));
    } else {
      f.end.popupFailure = *failure;
    }
  }
  const Dialog d = finishedDialog(f.end);
  messageBox(L, "ok", d.icon, dialogTitle("Finished"), d.text);
  refocusWindow(L);
  setGo(L, true);
}

void streamconsumer(ClientData data);

// Waits, at most until the deadline, for the popup's opener to say whether
// it could show the log.
void waitForPopup(ClientData data) {
  Launcher& L = *static_cast<Launcher*>(data);
  if (L.finishing->popup && !viewerOutcome(*L.finishing->popup) &&
      std::chrono::steady_clock::now() < L.finishing->deadline) {
    Tcl_CreateTimerHandler(50, waitForPopup, &L);
    return;
  }
  finishRun(L);
}

// The end marker has been taken and no dialog is open: the run indicator
// stops, the log is closed and, when asked for, shown in a viewer; then the
// Finished box.
void beginFinish(Launcher& L, const ExitStatus& how) {
  showElapsed(L, "stop");
  Finishing f;
  f.end.how = how;
  f.end.hasLog = L.logfile.has_value();
  f.end.popup = boolVar(L, "logpopupvar");  // read now: the user may have changed it
  if (L.logfile) {
    try {
      fs::closeFd(*L.logfile, L.logpath);
    } catch (const support::Failure& e) {
      if (L.logFailure.empty()) {
        L.logFailure = logFailureReason(L.linesLogged, e.code);
        appendText(L, logFailureLine(L.logpath, e.code));
      }
    }
    L.logfile.reset();
  }
  f.end.logFailure = L.logFailure;
  if (f.end.hasLog && f.end.popup) {
    auto opened = openInViewer(Viewed::log, L.logpath);
    if (auto* why = std::get_if<std::string>(&opened)) {
      f.end.popupFailure = *why;
    } else {
      f.popup = std::get<Viewer>(std::move(opened));
    }
  }
  // An opener that fails at once (no viewer for the file) has ended well
  // within this; one still running then is taken as showing the file.
  f.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  L.finishing = std::move(f);
  waitForPopup(&L);
}

// One tick on the window's thread: takes every line queued, shows them with
// one insert and one scroll, logs them with one write, and hands back to the
// event loop, which redraws the window and answers the user before the next
// tick. The next tick comes in 50 ms while lines come, in 100 ms when none
// did, and not at all after the end marker.
void streamconsumer(ClientData data) {
  Launcher& L = *static_cast<Launcher*>(data);
  std::deque<QueueItem> batch = L.linequeue->takeAll();
  std::string shown;
  std::string logged;
  size_t lines = 0;
  // The option is read for each batch: nothing can change it within one.
  const bool hide = boolVar(L, "cmpmsgsvar");
  for (QueueItem& item : batch) {
    if (item.end) {
      L.endMarker = std::move(item);
      break;
    }
    shown += shownText(windowText(item.line), hide, L.firstcompareline);
    logged += logBytes(item.line);
    ++lines;
  }
  if (!shown.empty()) appendText(L, shown);
  writeLog(L, logged, lines);
  showElapsed(L, "tick");
  if (L.endMarker && L.dialogs == 0) {
    const ExitStatus how = L.endMarker->how;
    L.endMarker.reset();
    beginFinish(L, how);
    return;
  }
  Tcl_CreateTimerHandler(batch.empty() ? 100 : 50, streamconsumer, &L);
}

Choices readChoices(Launcher& L) {
  Choices c;
  auto entryText = [&](const char* key) {
    call(L, {var(L, "dirents", key), "get"});
    return result(L);
  };
  c.from = entryText("FROM");
  c.to = entryText("TO");
  c.logdir = entryText("Logs");
  c.mode = var(L, "modevar");
  c.log = boolVar(L, "logvar");
  c.backup = boolVar(L, "bkpvar");
  c.quiet = boolVar(L, "quietvar");
  c.cruft = boolVar(L, "cruftvar");
  return c;
}

// Whether the folder `inner` is the folder `outer` or lies inside it, by
// identity: any spelling, link or bind mount that reaches the same folder
// counts. A folder that cannot be opened is inside nothing.
bool folderInside(const std::string& inner, const std::string& outer) {
  try {
    const fs::Dir in = fs::openDir(inner);
    const fs::Dir out = fs::openDir(outer);
    const fs::FileId id = fs::idOf(out);
    const std::vector<fs::FileId> chain = fs::selfAndAncestors(in, &out);
    return std::find(chain.begin(), chain.end(), id) != chain.end();
  } catch (const support::Failure&) {
    return false;
  }
}

void ongobutton(Launcher& L, int, Tcl_Obj* const[]) {
  L.firstcompareline = true;
  const Choices c = readChoices(L);
  std::optional<std::string> logpath;
  if (c.log) {
    const std::time_t now = std::time(nullptr);
    const std::tm local = support::localTime(now);
    logpath = logFilePath(c.logdir, local);
  }
  const bool confirmed = messageBox(L, "okcancel", "question", dialogTitle("Confirm Run"),
                                    confirmText(c, logpath)) == "ok";
  std::optional<fs::Fd> logfile;
  Checks checks;
  checks.confirmed = confirmed;
  checks.exists = [](const std::string& path) { return fs::exists(path); };
  checks.logDirInside = [&](const std::string& root) { return folderInside(c.logdir, root); };
  checks.createLog = [&] {
    try {
      logfile = fs::createNewFile(*logpath);
      return true;
    } catch (const support::Failure&) {
      return false;
    }
  };
  const NotRun why = firstRefusal(c, checks);
  if (why != NotRun::none) {
    const Dialog d = notRunDialog(why);
    messageBox(L, "ok", d.icon, dialogTitle("Not Run"), d.text);
    if (why != NotRun::logNotWritable) refocusWindow(L);
    return;
  }

  setGo(L, false);
  call(L, {kStatusTxt, "delete", "1.0", "end"});
  L.logfile = std::move(logfile);
  L.logpath = logpath.value_or("");
  L.logFailure.clear();
  L.linesLogged = 0;

  support::setEnvironmentValue("TARVEX_OUTPUT_ENCODING", "utf8");
  if (!support::RunningOnMac) support::setEnvironmentValue("TARVEX_UNBUFFERED", "True");
  const std::string program = childProgram(L.MYDIR);
  // Started directly, never through a command shell; on Windows without a
  // console window of its own, reading the null device.
  support::Child child = support::startChild(
      childArgv(program, c),
      {.input = support::RunningOnWindows ? support::ChildInput::none : support::ChildInput::shared,
       .errors = support::ChildErrors::joined,
       .noWindow = true});
  if (!child.running()) {
    const std::string line = startFailureLine(program, child.startError());
    appendText(L, line);
    writeLog(L, line, 1);
    if (L.logfile && !L.logFailure.empty()) {
      // Nothing reached the log: leave no empty file behind.
      L.logfile.reset();
      try {
        fs::removeFile(L.logpath);
      } catch (const support::Failure&) {
      }
    }
    L.logfile.reset();
    setGo(L, true);
    refocusWindow(L);
    return;
  }
  L.runStart = std::chrono::steady_clock::now();
  L.shownSeconds = -1;
  showElapsed(L, "start");
  std::thread([queue = L.linequeue, ch = std::move(child)]() mutable {
    streamreader(std::move(ch), *queue);
  }).detach();
  streamconsumer(&L);
  refocusWindow(L);
}

void addCommand(Launcher& L, const char* name, Handler handler) {
  struct Bound {
    Launcher* launcher;
    Handler handler;
  };
  auto* bound = new Bound{&L, handler};
  Tcl_CreateObjCommand(
      L.interp, name,
      [](ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
        auto* b = static_cast<Bound*>(data);
        b->handler(*b->launcher, objc, objv);
        return TCL_OK;
      },
      bound, [](ClientData data) { delete static_cast<Bound*>(data); });
}

void setIcon(Launcher& L) {
  const std::string icons = fs::joinPath(L.MYDIR, "icons");
  if (support::RunningOnWindows) {
    call(L, {"wm", "iconbitmap", ".", "-default", fs::joinPath(icons, "tarvex.ico")});
  } else if (support::RunningOnLinux) {
    if (!call(L, {"image", "create", "photo", "tarvex_icon", "-file",
                  fs::joinPath(icons, "tarvex.gif")})) {
      call(L, {"wm", "iconphoto", ".", "-default", "tarvex_icon"});
    }
  }
}

// Two numbers of a Tcl list result.
std::pair<long long, long long> resultPair(Launcher& L) {
  long long a = 0, b = 0;
  std::sscanf(result(L).c_str(), "%lld %lld", &a, &b);
  return {a, b};
}

void makewidgets(Launcher& L) {
  call(L, {"wm", "title", ".", windowTitle()});
  setIcon(L);
  fixAppleMenuBar(L, ".", std::string(APPNAME), "tarvex::onhelp", "", "tarvex::onquit");
  setVar(L, "init", "title", windowTitle());
  setVar(L, "init", "hdrfont", hdrFont());
  setVar(L, "init", "reporttext", kReportModeText);
  setVar(L, "init", "updatetext", kUpdateModeText);
  setVar(L, "init", "crufttext", cruftText(kReportModeText));
  setVar(L, "init", "logdir",
         initialLogDir(
             L.settings, [](const char* name) { return support::environmentValue(name); },
             [](const std::string& p) { return fs::exists(p); }));
  setVar(L, "init", "hidecompare", support::RunningOnMac ? "1" : "0");
  setVar(L, "init", "logpopup", L.settings.LOGEDITORPOPUP ? "1" : "0");
  if (Tcl_Eval(L.interp, kWindowScript) != TCL_OK || call(L, {"makewidgets", "."})) {
    say("Cannot build the window: " + result(L));
    call(L, {"wm", "deiconify", "."});
    return;
  }
  call(L, {"tarvex::textlimits"});
  const auto [lines, chars] = resultPair(L);
  applyTextAreaSettings(
      L.settings, {lines, chars},
      [&](const std::string& option, const std::string& value) {
        return call(L, {kStatusTxt, "configure", option, value});
      },
      say);
  call(L, {"tarvex::fitwindow"});
  // Shown now that it has its size: never first larger than the screen.
  call(L, {"wm", "deiconify", "."});
}

// Tcl looks for packages also in the folder "lib" beside the install
// folder, and for modules in "lib/tcl8/8.x" there, which may be anybody's (an
// install in /tmp/x makes it /tmp/lib): only the toolkit's and the system's
// folders are searched, from the toolkit's start on. The module folders are
// named as Tcl derives them, from the program's normalized path.
constexpr const char* kOwnPackagesOnly = R"TCL(
set auto_path [lsearch -all -inline -not -exact $auto_path \
                   [file join [file dirname [file dirname [info nameofexecutable]]] lib]]
apply {{} {
    set modules [file join \
        [file dirname [file dirname [file normalize [info nameofexecutable]]]] lib tcl8]
    foreach path [tcl::tm::path list] {
        if {[file dirname $path] eq $modules} {tcl::tm::path remove $path}
    }
}}
)TCL";

// The toolkit's script libraries where the launcher brings its own (Windows,
// where no system folder holds them): lib\tcl8.6 and lib\tk8.6 in the
// install folder, and nowhere else. Left to itself the toolkit would also
// look around the folder of its DLL and the program (the lib and library
// folders of their parent and grandparent, which anybody may own: an install
// in C:\tarvex makes one of them C:\lib) and run the first init.tcl or load
// the first encoding it finds.
struct ToolkitLibraries {
  std::string tcl;
  std::string tk;
};

std::optional<ToolkitLibraries> ownToolkitLibraries(const std::string& mydir) {
  if (!support::RunningOnWindows) return std::nullopt;
  const std::string lib = fs::joinPath(mydir, "lib");
  return ToolkitLibraries{fs::joinPath(lib, "tcl8.6"), fs::joinPath(lib, "tk8.6")};
}

// Starts Tcl. With our own libraries, the encodings that Tcl_FindExecutable
// loads (the system's code page) are taken from ours: the library path that
// Tcl derives then begins with TCL_LIBRARY, set for that moment only; then
// ours is the one folder of encodings.
void startTcl(const char* argv0, const std::optional<ToolkitLibraries>& own) {
  if (!own) {
    Tcl_FindExecutable(argv0);
    return;
  }
  const std::optional<std::string> before = support::environmentValue("TCL_LIBRARY");
  support::setEnvironmentValue("TCL_LIBRARY", own->tcl);
  Tcl_FindExecutable(argv0);
  support::setEnvironmentValue("TCL_LIBRARY", before);
  Tcl_Obj* encodings = Tcl_NewListObj(0, nullptr);
  const std::string folder = fs::joinPath(own->tcl, "encoding");
  Tcl_ListObjAppendElement(nullptr, encodings,
                           Tcl_NewStringObj(folder.data(), static_cast<int>(folder.size())));
  Tcl_IncrRefCount(encodings);
  Tcl_SetEncodingSearchPath(encodings);
  Tcl_DecrRefCount(encodings);
}

// Sets the toolkit's variable `name` to the library `path`, which its start
// then takes as the only place to look.
void pinLibrary(Launcher& L, const char* name, const std::string& path) {
  setVar(L, name, nullptr, path);
}

}  // namespace

int runLauncher(int argc, char** argv) {
  support::fillStandardDescriptors();
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  support::startupSetup(argv0);
  Launcher L;
  L.MYDIR = support::fetchMyInstallDir();
  L.HELPFILE = fs::joinPath(fs::joinPath(L.MYDIR, "docs"), "guide.html");
  L.settings = loadSettingsOrFallback(support::settingsFilePath(), say);

  const std::optional<ToolkitLibraries> own = ownToolkitLibraries(L.MYDIR);
  startTcl(argv0, own);
  // The launcher takes every name on disk as UTF-8 bytes; the toolkit must
  // read folder listings (the folder chooser) the same way, whatever the
  // locale says: under the C locale it would take them as Latin-1, and a
  // chosen name would reach the child altered. (Windows' toolkit names
  // files in UTF-16.)
  if (!support::RunningOnWindows) Tcl_SetSystemEncoding(nullptr, "utf-8");
  L.interp = Tcl_CreateInterp();
  L.utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  Tcl_SetVar2(L.interp, "argv0", nullptr, "tarvex-gui", TCL_GLOBAL_ONLY);
  if (own) pinLibrary(L, "tcl_library", own->tcl);
  bool started = Tcl_Init(L.interp) == TCL_OK && Tcl_Eval(L.interp, kOwnPackagesOnly) == TCL_OK;
  if (started && own) pinLibrary(L, "tk_library", own->tk);
  started = started && Tk_Init(L.interp) == TCL_OK;
  if (!started) {
    std::fprintf(stderr, "tarvex-gui: %s\n", Tcl_GetStringResult(L.interp));
    return 1;
  }
  // Tk's `send` would let any client of the display run commands in this
  // program. Removing the command also takes the program out of the
  // display's registry, so that nothing can be sent to it. The window tests
  // drive the window through `send`: TARVEX_GUI_TEST_SEND=1 keeps it, for
  // them only. Windows' toolkit has no `send`; there the switch makes the
  // launcher a server of Tcl's DDE under the same name instead, which only
  // this switch ever does.
  if (support::environmentValue("TARVEX_GUI_TEST_SEND") != "1") {
    Tcl_Eval(L.interp, "rename send {}");
  } else if (support::RunningOnWindows &&
             Tcl_Eval(L.interp, "package require dde; dde servername -- tarvex-gui") != TCL_OK) {
    say("The test switch could not start the DDE server: " + result(L));
  }
  Tcl_Eval(L.interp, "namespace eval tarvex {}");
  addCommand(L, "tarvex::onhelp", onhelp);
  addCommand(L, "tarvex::onquit", onquit);
  addCommand(L, "tarvex::onmodetoggle", onmodetoggle);
  addCommand(L, "tarvex::onlogtoggle", onlogtoggle);
  addCommand(L, "tarvex::onbkptoggle", onbkptoggle);
  addCommand(L, "tarvex::onbrowse", onbrowse);
  addCommand(L, "tarvex::ondrop", ondrop);
  addCommand(L, "tarvex::ongobutton", ongobutton);
  makewidgets(L);
  Tk_MainLoop();
  Tcl_Exit(0);
  return 0;
}

}  // namespace gui
