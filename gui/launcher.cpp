#include "gui/launcher.h"

#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/wait.h>
#include <tcl.h>
#include <tk.h>
// Xlib names a type of its own Status, as a macro; the file-system layer's
// record of that name is meant below.
#undef Status

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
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

extern char** environ;

namespace gui {
namespace {

namespace fs = support::fs;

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
  // The run in progress.
  std::optional<fs::Fd> logfile;
  std::string logpath;
  bool logFailed = false;
  std::chrono::steady_clock::time_point lastRefresh;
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

std::string messageBox(Launcher& L, std::string_view type, std::string_view icon,
                       std::string_view title, std::string_view text) {
  call(L, {"tk_messageBox", "-type", type, "-icon", icon, "-title", title, "-message", text});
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

// Opens a file in the user's default viewer, by argument vector; the viewer's
// launcher is reaped by a thread of its own.
void openInViewer(const std::string& path) {
  const std::string opener = support::RunningOnMac ? "open" : "xdg-open";
  const std::string target = support::RunningOnMac ? "file:" + path : path;
  std::vector<char*> args{const_cast<char*>(opener.c_str()), const_cast<char*>(target.c_str()),
                          nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    say("Cannot open " + support::shownPath(path) + ": " + opener + ": " + support::errnoName(rc));
    return;
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// --- Handlers of the window -----------------------------------------------------

using Handler = void (*)(Launcher&, int objc, Tcl_Obj* const objv[]);

void onhelp(Launcher& L, int, Tcl_Obj* const[]) {
  openInViewer(L.HELPFILE);
}

void onquit(Launcher& L, int, Tcl_Obj* const[]) {
  if (messageBox(L, "okcancel", "question", dialogTitle("Verify Exit"),
                 "Really quit tarvex now?") == "ok") {
    call(L, {"exit", "0"});
    return;
  }
  refocusWindow(L);
}

void onmodetoggle(Launcher& L, int, Tcl_Obj* const[]) {
  const std::string mode = var(L, "modevar");
  call(L, {".ctrlfrm.bkpfrm.bkpbtn", "configure", "-state",
           isReportMode(mode) ? "disabled" : "normal"});
  call(L, {".ctrlfrm.radiofrm.cruftbtn", "configure", "-text", cruftText(mode)});
}

void onlogtoggle(Launcher& L, int, Tcl_Obj* const[]) {
  const char* state = boolVar(L, "logvar") ? "normal" : "disabled";
  for (const char* w :
       {".ctrlfrm.msgfrm.logfrm.logdirfrm.logent", ".ctrlfrm.msgfrm.logfrm.logdirfrm.logbtn",
        ".ctrlfrm.msgfrm.line3.logpopupbtn"}) {
    call(L, {w, "configure", "-state", state});
  }
}

void onbkptoggle(Launcher&, int, Tcl_Obj* const[]) {}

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
  const std::string chosen = callWords(L, words) ? std::string() : result(L);
  if (!chosen.empty()) {
    // The entry gets the name whole, never with U+FFFD in place of a
    // character above U+FFFF: the entry holds such a character and gives it
    // back as its own bytes, and its text is what the child is given.
    call(L, {field, "delete", "0", "end"});
    call(L, {field, "insert", "0", chosen});
    L.chosenFolder = chosen;
  }
  refocusWindow(L);
}

// --- A run ------------------------------------------------------------------------

constexpr const char* kStatusTxt = ".txtfrm.statustxt";
constexpr const char* kGoButton = ".gobutton";

void appendText(Launcher& L, std::string_view text) {
  call(L, {kStatusTxt, "insert", "end", text});
  call(L, {kStatusTxt, "see", "end - 2 lines"});
}

// Writes bytes to the run's log file; the first failure is said once in the
// window, and the log is not written again in this run.
void writeLog(Launcher& L, std::string_view data) {
  if (!L.logfile || L.logFailed) return;
  try {
    fs::writeAll(*L.logfile, data.data(), data.size(), L.logpath);
  } catch (const support::Failure& f) {
    L.logFailed = true;
    appendText(L, logFailureLine(L.logpath, f.code));
  }
}

void setGo(Launcher& L, bool enabled) {
  call(L, {kGoButton, "configure", "-state", enabled ? "normal" : "disabled"});
}

void finishRun(Launcher& L, const ExitStatus& how) {
  const bool hasLog = L.logfile.has_value();
  const std::string text = finishedText(hasLog, boolVar(L, "logpopupvar"), how);
  messageBox(L, "ok", "info", dialogTitle("Finished"), text);
  refocusWindow(L);
  if (hasLog) {
    try {
      fs::closeFd(*L.logfile, L.logpath);
    } catch (const support::Failure& f) {
      if (!L.logFailed) appendText(L, logFailureLine(L.logpath, f.code));
    }
    L.logfile.reset();
    // Read at this moment: the user may have changed it during the run.
    if (boolVar(L, "logpopupvar")) openInViewer(L.logpath);
  }
  setGo(L, true);
}

void handleLine(Launcher& L, const std::string& raw) {
  const std::string text = windowText(raw);
  const std::string shown = shownText(text, boolVar(L, "cmpmsgsvar"), L.firstcompareline);
  if (!shown.empty()) appendText(L, shown);
  // Pending window events are handled now, also in a long batch, so the
  // window keeps drawing and answering the user; at most every 20 ms, since a
  // redraw per line would let the window fall far behind a fast child.
  const auto now = std::chrono::steady_clock::now();
  if (now - L.lastRefresh >= std::chrono::milliseconds(20)) {
    call(L, {"update"});
    L.lastRefresh = std::chrono::steady_clock::now();
  }
  writeLog(L, logBytes(raw));
}

// One tick on the window's thread: drains the queue, then looks again in
// 100 milliseconds, until the end marker.
void streamconsumer(ClientData data) {
  Launcher& L = *static_cast<Launcher*>(data);
  while (auto item = L.linequeue->take()) {
    if (item->end) {
      finishRun(L, item->how);
      return;
    }
    handleLine(L, item->line);
  }
  Tcl_CreateTimerHandler(100, streamconsumer, &L);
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
  L.logFailed = false;

  ::setenv("TARVEX_OUTPUT_ENCODING", "utf8", 1);
  if (!support::RunningOnMac) ::setenv("TARVEX_UNBUFFERED", "True", 1);
  const std::string program = L.MYDIR + "/tarvex";
  support::Child child =
      support::startChild(childArgv(program, c), {.errors = support::ChildErrors::joined});
  if (!child.running()) {
    const std::string line = startFailureLine(program, child.startError());
    appendText(L, line);
    writeLog(L, line);
    if (L.logfile && L.logFailed) {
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
  const std::string icons = L.MYDIR + "/icons/";
  if (support::RunningOnWindows) {
    call(L, {"wm", "iconbitmap", ".", "-default", icons + "tarvex.ico"});
  } else if (support::RunningOnLinux) {
    if (!call(L, {"image", "create", "photo", "tarvex_icon", "-file", icons + "tarvex.gif"})) {
      call(L, {"wm", "iconphoto", ".", "-default", "tarvex_icon"});
    }
  }
}

std::optional<std::string> envValue(const char* name) {
  if (support::RunningOnWindows) {
    // Windows matches environment names without regard to case.
    const size_t n = std::char_traits<char>::length(name);
    for (char** e = environ; *e; ++e) {
      if (::strncasecmp(*e, name, n) == 0 && (*e)[n] == '=') return std::string(*e + n + 1);
    }
    return std::nullopt;
  }
  const char* v = ::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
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
         initialLogDir(L.settings, envValue, [](const std::string& p) { return fs::exists(p); }));
  setVar(L, "init", "hidecompare", support::RunningOnMac ? "1" : "0");
  setVar(L, "init", "logpopup", L.settings.LOGEDITORPOPUP ? "1" : "0");
  if (Tcl_Eval(L.interp, kWindowScript) != TCL_OK || call(L, {"makewidgets", "."})) {
    say("Cannot build the window: " + result(L));
    return;
  }
  applyTextAreaSettings(
      L.settings,
      [&](const std::string& option, const std::string& value) {
        return call(L, {kStatusTxt, "configure", option, value});
      },
      say);
}

}  // namespace

int runLauncher(int argc, char** argv) {
  support::startupSetup(argc > 0 ? argv[0] : nullptr);
  Launcher L;
  L.MYDIR = support::fetchMyInstallDir();
  L.HELPFILE = L.MYDIR + "/docs/guide.html";
  L.settings = loadSettingsOrFallback(support::settingsFilePath(), say);

  Tcl_FindExecutable(argc > 0 ? argv[0] : nullptr);
  // The launcher takes every name on disk as UTF-8 bytes; the toolkit must
  // read folder listings (the folder chooser) the same way, whatever the
  // locale says: under the C locale it would take them as Latin-1, and a
  // chosen name would reach the child altered.
  if (!support::RunningOnWindows) Tcl_SetSystemEncoding(nullptr, "utf-8");
  L.interp = Tcl_CreateInterp();
  L.utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  Tcl_SetVar2(L.interp, "argv0", nullptr, "tarvex-gui", TCL_GLOBAL_ONLY);
  if (Tcl_Init(L.interp) != TCL_OK || Tk_Init(L.interp) != TCL_OK) {
    std::fprintf(stderr, "tarvex-gui: %s\n", Tcl_GetStringResult(L.interp));
    return 1;
  }
  Tcl_Eval(L.interp, "namespace eval tarvex {}");
  addCommand(L, "tarvex::onhelp", onhelp);
  addCommand(L, "tarvex::onquit", onquit);
  addCommand(L, "tarvex::onmodetoggle", onmodetoggle);
  addCommand(L, "tarvex::onlogtoggle", onlogtoggle);
  addCommand(L, "tarvex::onbkptoggle", onbkptoggle);
  addCommand(L, "tarvex::onbrowse", onbrowse);
  addCommand(L, "tarvex::ongobutton", ongobutton);
  makewidgets(L);
  Tk_MainLoop();
  Tcl_Exit(0);
  return 0;
}

}  // namespace gui
