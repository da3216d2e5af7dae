// The launcher's real window under a private Xvfb server, driven as a person
// would through Tk's own `send`: typing into entries, choosing options and
// folders, pressing GO, answering each dialog, reading widget states, the
// text area and the log files. The launcher keeps `send` on only with the
// test-only switch TARVEX_GUI_TEST_SEND=1, which these tests give it (and
// one test checks that it is off without). The launcher runs from a test
// install folder whose `tarvex` is either a stand-in that records how it was
// started or the real program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Before tk.h, whose X11 headers define None as a macro.
#include <gtest/gtest.h>
#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testutil.h"

extern char** environ;

namespace {

using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

const std::string kApp = "tarvex-gui";
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600
const std::string kFFFD = "\xEF\xBF\xBD";

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outFile = "/dev/null", const std::string& cwd = "",
            long fileSizeLimit = 0) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (fileSizeLimit > 0) {
      // A full disk, as the launcher sees it: writes past the limit fail.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// One Xvfb server for this test process, on a display number it picks itself,
// with an authorization cookie (Tk's send refuses to work on a server open to
// everyone), and a Tk interpreter of our own that talks to the launcher.
class Display {
 public:
  // A screen of `size` (WIDTHxHEIGHTxDEPTH) at `dpi` dots per inch.
  Display(const std::string& size, int dpi) {
    // A cookie for every display: family "wild", no address, no number.
    std::string cookie;
    for (int i = 0; i < 16; ++i) cookie += static_cast<char>(::random() & 0xFF);
    auto field = [](const std::string& s) {
      return std::string{static_cast<char>(s.size() >> 8), static_cast<char>(s.size() & 0xFF)} + s;
    };
    writeFile(auth(), std::string("\xFF\xFF", 2) + field("") + field("") +
                          field("MIT-MAGIC-COOKIE-1") + field(cookie));
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv{"/usr/bin/Xvfb",
                                  "-displayfd",
                                  std::to_string(fds[1]),
                                  "-auth",
                                  auth(),
                                  "-nolisten",
                                  "tcp",
                                  "-screen",
                                  "0",
                                  size,
                                  "-dpi",
                                  std::to_string(dpi)};
    xvfb_ = spawn(argv, {}, dir_ / "xvfb.log");
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;  // written once ready
    ::close(fds[0]);
    if (number.empty())
      throw std::runtime_error("Xvfb did not start: " + readFile(dir_ / "xvfb.log"));
    name_ = ":" + number;
    activate();
    interp_ = Tcl_CreateInterp();
    if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
      throw std::runtime_error(std::string("Tk: ") + Tcl_GetStringResult(interp_));
    }
    utf8_ = Tcl_GetEncoding(interp_, "utf-8");
    eval("wm withdraw .");
  }
  ~Display() {
    Tcl_FreeEncoding(utf8_);
    Tcl_DeleteInterp(interp_);
    stop(xvfb_);
  }
  const std::string& name() const { return name_; }
  std::string auth() const { return dir_ / "xauth"; }
  // The server that xdotool and the tools of the tests talk to.
  void activate() const {
    ::setenv("DISPLAY", name_.c_str(), 1);
    ::setenv("XAUTHORITY", auth().c_str(), 1);
  }

  // Evaluates a script in our interpreter; a failure fails the test.
  std::string eval(const std::string& script) {
    if (Tcl_Eval(interp_, script.c_str()) != TCL_OK) {
      throw std::runtime_error(script + ": " + Tcl_GetStringResult(interp_));
    }
    return result();
  }
  bool evalOk(const std::string& script) { return Tcl_Eval(interp_, script.c_str()) == TCL_OK; }
  // The result as UTF-8 bytes. The toolkit's own string form holds a
  // character above U+FFFF as two halves, not as the character's bytes.
  std::string result() const {
    Tcl_DString ds;
    const char* s = Tcl_GetStringResult(interp_);
    Tcl_UtfToExternalDString(utf8_, s, -1, &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
  }
  // A Tcl word that holds `bytes` exactly, whatever characters they hold.
  static std::string word(const std::string& bytes) {
    std::string hex;
    char buf[3];
    for (unsigned char ch : bytes) {
      std::snprintf(buf, sizeof buf, "%02x", ch);
      hex += buf;
    }
    return "[encoding convertfrom utf-8 [binary format H* " + hex + "]]";
  }

 private:
  TempDir dir_;
  pid_t xvfb_ = -1;
  std::string name_;
  Tcl_Interp* interp_ = nullptr;
  Tcl_Encoding utf8_ = nullptr;
};

// The X servers of this test process, by screen, and the one in use. A
// server lives as long as the process: the toolkit keeps its connection.
struct Displays {
  std::map<std::string, std::unique_ptr<Display>> all;
  Display* current = nullptr;
};

Displays& displays() {
  static Displays d;
  return d;
}

// Makes the server for a screen of `size` at `dpi` the one in use, starting
// it the first time.
void useScreen(const std::string& size, int dpi) {
  Displays& d = displays();
  std::unique_ptr<Display>& slot = d.all[size + "@" + std::to_string(dpi)];
  if (!slot) slot = std::make_unique<Display>(size, dpi);
  d.current = slot.get();
  d.current->activate();
}

// The X server in use: 1280x1024 at 96 dpi unless a test asked for another.
Display& display() {
  if (!displays().current) useScreen("1280x1024x24", 96);
  return *displays().current;
}

// Whether the test-only switch turns `send` on in the launcher.
enum class Send { on, off };

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::makeDirs(install);
    testutil::makeDirs(home);
    // The program itself is copied: started through a link, it would find
    // the settings beside its real file, the build's own.
    std::filesystem::copy_file(std::string(TARVEX_BINDIR) + "/tarvex-gui", install + "/tarvex-gui");
    for (const char* f : {"icons", "docs"}) {
      ASSERT_EQ(
          ::symlink((std::string(TARVEX_BINDIR) + "/" + f).c_str(), (install + "/" + f).c_str()),
          0);
    }
    // A viewer that only notes what it was asked to open.
    writeFile(tmp / "bin/xdg-open",
              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + (tmp / "viewer") + "\n");
    ::chmod((tmp / "bin/xdg-open").c_str(), 0755);
  }
  void TearDown() override { stop(gui); }

  // The stand-in tarvex: records its arguments (NUL-separated) and the two
  // environment requests, then runs `body`.
  void standIn(const std::string& body) {
    writeFile(install + "/tarvex",
              "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > " +
                  (tmp / "args") + "\necho \"$TARVEX_OUTPUT_ENCODING $TARVEX_UNBUFFERED\" > " +
                  (tmp / "env") + "\n" + body);
    ::chmod((install + "/tarvex").c_str(), 0755);
  }
  void realTarvex() {
    ASSERT_EQ(
        ::symlink((std::string(TARVEX_BINDIR) + "/tarvex").c_str(), (install + "/tarvex").c_str()),
        0);
    ASSERT_EQ(::symlink((std::string(TARVEX_BINDIR) + "/tarvex_configs").c_str(),
                        (install + "/tarvex_configs").c_str()),
              0);
  }

  void start(std::vector<std::string> extraEnv = {}, long fileSizeLimit = 0,
             Send withSend = Send::on) {
    Display& d = display();
    std::vector<std::string> env{"DISPLAY=" + d.name(), "XAUTHORITY=" + d.auth(), "HOME=" + home,
                                 "ASAN_OPTIONS=detect_leaks=0"};
    if (withSend == Send::on) env.push_back("TARVEX_GUI_TEST_SEND=1");
    // The test's own bin folder first (its viewer), unless a test sets PATH.
    if (std::none_of(extraEnv.begin(), extraEnv.end(),
                     [](const std::string& e) { return e.starts_with("PATH="); })) {
      env.push_back("PATH=" + (tmp / "bin") + ":/usr/bin:/bin");
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // The pointer rests off the window, as one left over a button would
    // show it active.
    xdo({"mousemove", "5000", "5000"});
    gui = spawn({install + "/tarvex-gui"}, env, tmp / "gui.out", tmp.path(), fileSizeLimit);
    if (withSend == Send::on) {
      waitUntil("[winfo exists .gobutton] && [winfo ismapped .gobutton]");
    } else {
      windowTitled("tarvex 3.3");
    }
  }

  // Sends a script to the launcher and gives its result.
  std::string send(const std::string& script) {
    return display().eval("send " + kApp + " " + quoteScript(script));
  }
  // Sends without waiting, for what opens a dialog. The script runs from the
  // launcher's event loop, not inside the handler of the send: a dialog that
  // waited there would hold back every later send until it is answered.
  void sendAsync(const std::string& script) {
    display().eval("send -async " + kApp + " " + quoteScript("after 0 " + quoteScript(script)));
  }
  static std::string quoteScript(const std::string& s) { return "{" + s + "}"; }

  // Waits, for at most a minute, until `condition` is true in the launcher.
  void waitUntil(const std::string& condition) {
    Display& d = display();
    for (int i = 0; i < 3000; ++i) {
      if (d.evalOk("send " + kApp + " " + quoteScript("expr {" + condition + "}")) &&
          d.result() == "1") {
        return;
      }
      d.eval("after 20");
    }
    // Thrown, so that the test ends here instead of waiting on every step.
    throw std::runtime_error("timed out waiting for: " + condition + "\n" +
                             readFile(tmp / "gui.out"));
  }

  // Presses `button` until `gone` holds. A press that comes while the dialog
  // is being drawn, before it waits for its answer, is taken and then lost,
  // as a click too early would be; a person clicks again, and so does this.
  void press(
      const std::string& button, const std::string& gone,
      const std::function<bool()>& ended = [] { return false; }) {
    Display& d = display();
    for (int attempt = 0; attempt < 100; ++attempt) {
      sendAsync(button + " invoke");
      for (int i = 0; i < 25; ++i) {
        if (ended()) return;
        if (d.evalOk("send " + kApp + " " + quoteScript("expr {" + gone + "}")) &&
            d.result() == "1") {
          return;
        }
        d.eval("after 20");
      }
    }
    throw std::runtime_error("the dialog did not take " + button);
  }

  // The open message box titled `title`: its text; `answer` then presses
  // that button.
  std::string dialog(const std::string& title, const std::string& answer = "ok") {
    const std::string w = ".__tk__messagebox";
    waitUntil("[winfo exists " + w + ".msg] && [wm title " + w + "] eq \"" + title + "\"");
    const std::string text = send(w + ".msg cget -text");
    press(w + "." + answer,
          "![winfo exists " + w + "] || [wm title " + w + "] ne \"" + title + "\"");
    return text;
  }

  // The open message box titled `title`: its icon and text; `answer` then
  // presses that button.
  std::pair<std::string, std::string> iconAndText(const std::string& title,
                                                  const std::string& answer = "ok") {
    const std::string w = ".__tk__messagebox";
    waitUntil("[winfo exists " + w + ".msg] && [wm title " + w + "] eq \"" + title + "\"");
    const std::string image = send(w + ".bitmap cget -image");
    const std::string icon = image.substr(image.rfind(':') + 1);  // as tk_messageBox names it
    return {icon == "information" ? "info" : icon, dialog(title, answer)};
  }

  bool enabled(const std::string& widget) { return send(widget + " instate !disabled") == "1"; }

  // The rectangle of `widget` on the screen: x, y, width, height.
  std::vector<long> rect(const std::string& widget) {
    std::vector<long> r;
    std::istringstream in(send("list [winfo rootx " + widget + "] [winfo rooty " + widget +
                               "] [winfo width " + widget + "] [winfo height " + widget + "]"));
    for (long v; in >> v;) r.push_back(v);
    return r;
  }

  // Whether `inner` lies wholly inside `outer` (both rectangles).
  static bool within(const std::vector<long>& inner, const std::vector<long>& outer) {
    return inner[0] >= outer[0] && inner[1] >= outer[1] &&
           inner[0] + inner[2] <= outer[0] + outer[2] && inner[1] + inner[3] <= outer[1] + outer[3];
  }

  // Types `text` into the entry stored under `key`, replacing what is there.
  void type(const std::string& key, const std::string& text) {
    send("$dirents(" + key + ") delete 0 end");
    send("$dirents(" + key + ") insert 0 " + Display::word(text));
  }
  std::string entry(const std::string& key) { return send("$dirents(" + key + ") get"); }

  // FROM, TO and the log folder of a run of the stand-in: three folders of
  // their own.
  void typeFolders() {
    for (const char* d : {"from", "to", "logs"}) testutil::makeDirs(tmp / d);
    type("FROM", tmp / "from");
    type("TO", tmp / "to");
    type("Logs", tmp / "logs");
  }
  std::string text() { return send(".txtfrm.statustxt get 1.0 {end - 1 chars}"); }

  // Presses GO and answers the confirmation; gives its text.
  std::string go(const std::string& answer = "ok") {
    sendAsync(".gobutton invoke");
    return dialog("tarvex: Confirm Run", answer);
  }

  // --- X events, as a person makes them -------------------------------------
  // Every xdotool call is bounded, and every wait polls a condition until a
  // deadline, then fails saying what it waited for.

  testutil::RunResult xdo(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/timeout", "10", "/usr/bin/xdotool"});
    return testutil::run(args);
  }

  // Polls `done` for at most 20 seconds. Texts are compared here as UTF-8
  // bytes: inside the toolkit one character above U+FFFF may be held in two
  // forms that `eq` tells apart.
  void waitFor(const std::function<bool()>& done, const std::string& what) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return;
      display().eval("after 20");
    }
    throw std::runtime_error("timed out waiting for " + what);
  }
  bool holds(const std::string& condition) {
    Display& d = display();
    return d.evalOk("send " + kApp + " " + quoteScript("expr {" + condition + "}")) &&
           d.result() == "1";
  }

  // The visible toplevel window titled `title`.
  std::string windowTitled(const std::string& title) {
    std::vector<std::string> found;
    waitFor(
        [&] {
          found =
              testutil::lines(xdo({"search", "--onlyvisible", "--name", "^" + title + "$"}).out);
          return !found.empty();
        },
        "a window titled \"" + title + "\"");
    return found.front();
  }

  // Clicks the middle of the launcher's `widget`, `times` times in a row,
  // once the pointer is seen there. A loaded machine may be slow to move it.
  void click(const std::string& widget, int times = 1) {
    waitFor([&] { return holds("[winfo viewable " + widget + "]"); }, widget + " to show");
    const auto at =
        send("list [expr {[winfo rootx " + widget + "] + [winfo width " + widget +
             "] / 2}] [expr {[winfo rooty " + widget + "] + [winfo height " + widget + "] / 2}]");
    const size_t blank = at.find(' ');
    const std::string x = at.substr(0, blank), y = at.substr(blank + 1);
    ASSERT_EQ(xdo({"mousemove", x, y}).status, 0);
    waitFor(
        [&] {
          const std::string where = xdo({"getmouselocation", "--shell"}).out;
          return where.find("X=" + x + "\n") != std::string::npos &&
                 where.find("Y=" + y + "\n") != std::string::npos;
        },
        "the pointer at " + widget);
    ASSERT_EQ(xdo({"click", "--repeat", std::to_string(times), "1"}).status, 0);
  }

  // Gives the keyboard to the toplevel `id` and presses `key` until `done`.
  // A key that comes while a dialog is being drawn, before it waits for its
  // answer, is taken and then lost; a person presses again, and so does this.
  void pressKey(const std::string& id, const std::string& key, const std::function<bool()>& done,
                const std::string& what) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      // A window already gone took the key: pressing again would hit the
      // next one.
      if (xdo({"windowfocus", "--sync", id}).status == 0) xdo({"key", key});
      if (settles(done)) return;
    }
    throw std::runtime_error(key + " did not bring " + what);
  }

  // Types `text` into the launcher's entry `key`, over what it holds: a
  // triple click selects all of it, typing replaces it. Keys sent before the
  // entry has the focus are lost, so typing waits for it; a person who sees
  // a wrong text types it again, and so does this.
  void typeKeys(const std::string& key, const std::string& text) {
    const std::string widget = send("set dirents(" + key + ")");
    for (int attempt = 0; attempt < 5; ++attempt) {
      xdo({"windowfocus", "--sync", windowTitled("tarvex 3.3")});
      click(widget, 3);
      waitFor(
          [&] {
            return holds("[focus] eq \"" + widget + "\" && ([" + widget + " get] eq {} || [" +
                         widget + " selection present])");
          },
          "the " + key + " entry to take the keys");
      ASSERT_EQ(xdo({"type", "--delay", "5", text}).status, 0);
      if (settles([&] { return entry(key) == text; })) return;
    }
    throw std::runtime_error("the " + key + " entry never held " + text + " but " + entry(key));
  }

  // Whether `done` holds within two seconds.
  bool settles(const std::function<bool()>& done) {
    for (int i = 0; i < 100; ++i) {
      if (done()) return true;
      display().eval("after 20");
    }
    return false;
  }

  // The message box titled `title`, answered with Return, which presses its
  // default button: gives its text.
  std::string answerByKey(const std::string& title) {
    const std::string id = windowTitled(title);
    const std::string w = ".__tk__messagebox";
    const std::string text = send(w + ".msg cget -text");
    pressKey(
        id, "Return",
        [&] {
          return holds("![winfo exists " + w + "] || [wm title " + w + "] ne \"" + title + "\"");
        },
        "the box \"" + title + "\" to close");
    return text;
  }

  // Chooses `folder` through the folder chooser of `key` (FROM or TO), as a
  // person would: Browse..., type the path into the chooser, Return to go
  // there and Return to take it; an empty `folder` cancels with Escape.
  // Gives the folder the chooser opened at.
  std::string choose(const std::string& key, const std::string& folder) {
    click(".ctrlfrm.dirsfrm.rowsfrm.btn" + std::string(key == "FROM" ? "from" : "to"));
    const std::string id = windowTitled("tarvex: Choose " + key + " folder");
    const std::string data = "::tk::dialog::file::__tk_choosedir";
    const std::string openedAt = send("set " + data + "(selectPath)");
    auto closed = [&] { return holds("![winfo ismapped .__tk_choosedir]"); };
    if (folder.empty()) {
      pressKey(id, "Escape", closed, "the chooser to close");
      return openedAt;
    }
    // The chooser gives its entry the focus once drawn; keys sent before
    // are lost. A wrong text is cleared with the keys a person would use.
    const std::string ent = send("set " + data + "(ent)");
    bool typed = false;
    for (int attempt = 0; attempt < 5 && !typed; ++attempt) {
      xdo({"windowfocus", "--sync", id});
      waitFor([&] { return holds("[focus] eq \"" + ent + "\""); },
              "the chooser's entry to take the keys");
      if (!send(ent + " get").empty()) xdo({"key", "ctrl+a", "ctrl+k"});
      if (!send(ent + " get").empty()) continue;
      xdo({"type", "--delay", "5", folder});
      typed = settles([&] { return send(ent + " get") == folder; });
    }
    if (!typed) throw std::runtime_error("the chooser's entry never held " + folder);
    pressKey(
        id, "Return", [&] { return send("set " + data + "(selectPath)") == folder; },
        "the chooser to " + folder);
    pressKey(id, "Return", closed, "the chooser to close");
    return openedAt;
  }

  // A picture of the window in the build folder; with TARVEX_DOCS_SCREENSHOTS
  // set to a folder (the source's docs/), also there as `docName`, for the
  // user guide.
  void screenshot(const std::string& name, const std::string& docName = "") {
    // Everything drawn first: the window answers only once it is idle.
    send("update idletasks");
    const std::string id = send("winfo id .");
    std::vector<std::string> pngs{std::string(TARVEX_BUILDDIR) + "/" + name};
    const char* docs = ::getenv("TARVEX_DOCS_SCREENSHOTS");
    if (docs && *docs && !docName.empty()) pngs.push_back(std::string(docs) + "/" + docName);
    for (const std::string& png : pngs) {
      const auto r = testutil::run({"/bin/sh", "-c",
                                    "xwd -silent -display " + display().name() + " -id " + id +
                                        " | xwdtopnm 2>/dev/null | pnmtopng > '" + png + "'"});
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }

  std::vector<std::string> args() {
    std::vector<std::string> out;
    const std::string all = readFile(tmp / "args");
    for (size_t at = 0; at < all.size();) {
      const size_t nul = all.find('\0', at);
      out.push_back(all.substr(at, nul - at));
      at = nul + 1;
    }
    return out;
  }

  // The only log file of the log folder.
  std::string logFile(const std::string& logdir) {
    std::vector<std::string> names;
    for (const auto& line : testutil::lines(testutil::run({"/bin/ls", "-1", logdir}).out))
      names.push_back(line);
    EXPECT_EQ(names.size(), 1u);
    if (names.size() != 1) return {};
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(tarvex-date\d{6}-time\d{6}\.txt)")))
        << names[0];
    return logdir + "/" + names[0];
  }

  TempDir tmp;
  std::string install = tmp / "install";
  std::string home = tmp / "home";
  pid_t gui = -1;
};

TEST_F(Window, OpensWithFallbacksAndKeepsWidgetsInStep) {
  testutil::makeDirs(home + "/Desktop");
  standIn("");
  start();
  EXPECT_EQ(readFile(tmp / "gui.out").rfind("Error in config file: ", 0), 0u);
  EXPECT_EQ(testutil::lines(readFile(tmp / "gui.out")).size(), 1u);
  screenshot("gui-start.png", "window-start.png");
  EXPECT_EQ(send("wm title ."), "tarvex 3.3");
  EXPECT_EQ(send(". cget -menu"), "");
  EXPECT_EQ(send(".txtfrm.statustxt cget -height"), "20");
  EXPECT_EQ(entry("FROM"), "enter or browse...");
  EXPECT_EQ(entry("TO"), "enter or browse...");
  EXPECT_EQ(entry("Logs"), home + "/Desktop");
  EXPECT_EQ(
      send("list $modevar $cruftvar $logvar $cmpmsgsvar $logpopupvar $quietvar $bkpvar"),
      "{REPORT: show differences between FROM and TO but do not change anything} 1 1 0 0 1 1");
  const std::string bkp = ".ctrlfrm.bkpfrm.bkpbtn";
  const std::string cruft = ".ctrlfrm.radiofrm.cruftbtn";
  EXPECT_FALSE(enabled(bkp));

  // The mode enables the backup button, keeping its check, and names what
  // skipping cruft means.
  send(".ctrlfrm.radiofrm.modefrm.radios.update invoke");
  EXPECT_TRUE(enabled(bkp));
  EXPECT_EQ(send("set bkpvar"), "1");
  EXPECT_EQ(send(cruft + " cget -text"),
            "Skip cruft items in FROM and TO: do not copy, replace, or delete?");
  send(".ctrlfrm.radiofrm.modefrm.radios.report invoke");
  EXPECT_FALSE(enabled(bkp));
  EXPECT_EQ(send("set bkpvar"), "1");
  EXPECT_EQ(send(cruft + " cget -text"),
            "Skip cruft items in FROM and TO: do not report as differences?");

  // Logging off greys out its folder, Browse... and the popup; on restores
  // them with their contents.
  const std::string states =
      "list [$dirents(Logs) instate disabled] [.ctrlfrm.msgfrm.logfrm.logdirfrm.logbtn instate "
      "disabled] [.ctrlfrm.msgfrm.line3.logpopupbtn instate disabled]";
  send(".ctrlfrm.msgfrm.logfrm.logchk invoke");
  EXPECT_EQ(send(states), "1 1 1");
  send(".ctrlfrm.msgfrm.logfrm.logchk invoke");
  EXPECT_EQ(send(states), "0 0 0");
  EXPECT_EQ(entry("Logs"), home + "/Desktop");

  // Declining the quit question leaves the window; OK ends the program.
  sendAsync("tarvex::onquit");
  EXPECT_EQ(dialog("tarvex: Verify Exit", "cancel"), "Really quit tarvex now?");
  EXPECT_EQ(send("winfo exists .gobutton"), "1");
  sendAsync("tarvex::onquit");
  const std::string w = ".__tk__messagebox";
  waitUntil("[winfo exists " + w + ".ok]");
  int status = -1;
  press(w + ".ok", "0", [&] { return ::waitpid(gui, &status, WNOHANG) == gui; });
  gui = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Window, SettingsFileShapesTheWindow) {
  struct Row {
    const char* name;
    std::string settings;
    std::string logdir;  // expected first text of the log folder entry
    std::string height, font, background, popup;
    std::string out;  // what the launcher printed, as a prefix
  };
  testutil::makeDirs(tmp / "logs");
  const std::string full = "LOGEDITORPOPUP = true\nDEFAULTLOGDIR = \"" + (tmp / "logs") +
                           "\"\nMACSLIDEDOWN = false\nTEXTAREAHEIGHT = 7\nTEXTAREAWIDTH = 50\n"
                           "TEXTAREAFONT = \"courier 9\"\n";
  // The full settings with black as colour and one key's value replaced.
  auto with = [&](const std::string& key, const std::string& value) {
    std::string text = full + "TEXTAREACOLOR = \"black\"\n";
    const size_t at = text.find(key + " = ");
    text.replace(at, text.find('\n', at) - at, key + " = " + value);
    return text;
  };
  const Row rows[] = {
      {"bad colour", full + "TEXTAREACOLOR = [\"nosuchcolour\", \"red\"]\n", tmp / "logs", "7",
       "courier 9", "#ffffff", "1", "Bad config setting: unknown color name \"nosuchcolour\""},
      {"all set", full + "TEXTAREACOLOR = \"black\"\n", tmp / "logs", "7", "courier 9", "black",
       "1", ""},
      {"colour missing: all fall back", full, "select or enter log file folder...", "20",
       "TkFixedFont", "#ffffff", "0", "Error in config file: TEXTAREACOLOR is not defined"},
      {"log folder missing",
       "LOGEDITORPOPUP = false\nDEFAULTLOGDIR = \"/nowhere\"\n"
       "MACSLIDEDOWN = false\nTEXTAREAHEIGHT = 0\nTEXTAREAWIDTH = 0\nTEXTAREAFONT = \"\"\n"
       "TEXTAREACOLOR = \"\"\n",
       "select or enter log file folder...", "24", "TkFixedFont", "#ffffff", "0", ""},
      // A height or width the screen cannot show: said with its default, and
      // the settings after it are not applied; the window opens all the same.
      {"height 1900", with("TEXTAREAHEIGHT", "1900"), tmp / "logs", "20", "TkFixedFont", "#ffffff",
       "1", "Bad config setting: TEXTAREAHEIGHT is 1900, outside 1 to "},
      {"height 3000", with("TEXTAREAHEIGHT", "3000"), tmp / "logs", "20", "TkFixedFont", "#ffffff",
       "1", "Bad config setting: TEXTAREAHEIGHT is 3000, outside 1 to "},
      {"height 500", with("TEXTAREAHEIGHT", "500"), tmp / "logs", "20", "TkFixedFont", "#ffffff",
       "1", "Bad config setting: TEXTAREAHEIGHT is 500, outside 1 to "},
      {"height -5", with("TEXTAREAHEIGHT", "-5"), tmp / "logs", "20", "TkFixedFont", "#ffffff", "1",
       "Bad config setting: TEXTAREAHEIGHT is -5, outside 1 to "},
      {"height 99999999999", with("TEXTAREAHEIGHT", "99999999999"), tmp / "logs", "20",
       "TkFixedFont", "#ffffff", "1",
       "Bad config setting: TEXTAREAHEIGHT is 99999999999, outside 1 to "},
      {"width 5000", with("TEXTAREAWIDTH", "5000"), tmp / "logs", "7", "TkFixedFont", "#ffffff",
       "1", "Bad config setting: TEXTAREAWIDTH is 5000, outside 1 to "},
      {"width -5", with("TEXTAREAWIDTH", "-5"), tmp / "logs", "7", "TkFixedFont", "#ffffff", "1",
       "Bad config setting: TEXTAREAWIDTH is -5, outside 1 to "},
      {"a large font: the window still fits",
       [&] {
         std::string text = with("TEXTAREAFONT", "\"courier 60\"");
         text.replace(text.find("TEXTAREAHEIGHT = 7"), 18, "TEXTAREAHEIGHT = 40");
         return text;
       }(),
       tmp / "logs", "40", "courier 60", "black", "1", ""},
  };
  standIn("");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    writeFile(install + "/tarvex_configs", r.settings);
    start();
    EXPECT_EQ(entry("Logs"), r.logdir);
    EXPECT_EQ(send(".txtfrm.statustxt cget -height"), r.height);
    EXPECT_EQ(send(".txtfrm.statustxt cget -font"), r.font);
    EXPECT_EQ(send(".txtfrm.statustxt cget -background"), r.background);
    EXPECT_EQ(send("set logpopupvar"), r.popup);
    const std::string out = readFile(tmp / "gui.out");
    EXPECT_EQ(out.rfind(r.out, 0), 0u) << out;
    EXPECT_EQ(testutil::lines(out).size(), r.out.empty() ? 0u : 1u) << out;
    // Never larger than the screen, GO on it.
    const std::vector<long> screen{0, 0, 1280, 1024};
    EXPECT_TRUE(within(rect("."), screen)) << send("wm geometry .");
    EXPECT_TRUE(within(rect(".gobutton"), rect("."))) << send("wm geometry .");
    stop(gui);
  }
}

TEST_F(Window, RefusedRunsStartNothing) {
  standIn("echo ran\n");
  testutil::makeDirs(tmp / "from");
  testutil::makeDirs(tmp / "to");
  writeFile(tmp / "afile", "");
  start();
  // Nothing typed yet: the FROM text is the prompt, which names no folder.
  go();
  EXPECT_EQ(dialog("tarvex: Not Run"), "Please select a valid tarvex FROM folder.");
  struct Row {
    std::string from, to, logdir, answer, says;
  };
  const Row rows[] = {
      {tmp / "from", tmp / "to", tmp / "from", "cancel", "The tarvex run was cancelled."},
      {tmp / "none", tmp / "none", tmp / "from", "ok", "Please select a valid tarvex FROM folder."},
      {tmp / "from", tmp / "none", tmp / "from", "ok", "Please select a valid tarvex TO folder."},
      {tmp / "from", tmp / "to", tmp / "none", "ok",
       "Please select a valid tarvex log file folder."},
      {tmp / "from", tmp / "to", tmp / "afile", "ok", "Please select a writeable log file folder."},
      // A log folder in TO or FROM, however it is spelt; it is refused before
      // a log file is made there.
      {tmp / "from", tmp / "to", tmp / "to/logs", "ok",
       "Please select a log file folder outside the tarvex TO folder."},
      {tmp / "from", tmp / "to", tmp / "to", "ok",
       "Please select a log file folder outside the tarvex TO folder."},
      {tmp / "from", tmp / "to", tmp / "tolink/logs/../logs", "ok",
       "Please select a log file folder outside the tarvex TO folder."},
      {tmp / "from", tmp / "to", tmp / "from/logs", "ok",
       "Please select a log file folder outside the tarvex FROM folder."},
  };
  testutil::makeDirs(tmp / "to/logs");
  testutil::makeDirs(tmp / "from/logs");
  ASSERT_EQ(::symlink((tmp / "to").c_str(), (tmp / "tolink").c_str()), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.logdir);
    type("FROM", r.from);
    type("TO", r.to);
    type("Logs", r.logdir);
    go(r.answer);
    EXPECT_EQ(dialog("tarvex: Not Run"), r.says);
    EXPECT_TRUE(enabled(".gobutton"));
  }
  EXPECT_FALSE(testutil::present(tmp / "args"));
  EXPECT_EQ(text(), "");
  for (const char* d : {"to/logs", "from/logs"}) {
    EXPECT_EQ(testutil::run({"/bin/ls", "-A", tmp / d}).out, "") << d;
  }
}

// A run of the stand-in: folder names that a shell would misread reach the
// child whole, GO stays disabled while it runs, lines show as the rules say
// and the log keeps their bytes, and an exit status other than 0 is said.
TEST_F(Window, RunStreamsLinesAndLogsTheirBytes) {
  const std::string from = tmp / "from it's $(touch pwned)";
  const std::string to = tmp / "to \"q\"\n$HOME";
  testutil::makeDirs(from);
  testutil::makeDirs(to);
  testutil::makeDirs(tmp / "logs");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  standIn(
      "printf 'comparing [a] [b]\\n'\n"
      "printf 'comparing [c] [d]\\n'\n"
      "printf \"'comparing [e] [f]'\\n\"\n"
      "printf 'emoji " +
      kEmoji +
      " caf\\303\\251\\n'\n"
      "printf 'bad \\351 byte\\n'\n"
      "printf 'crlf\\r\\n'\n"
      "echo to stderr >&2\n"
      "read x < " +
      (tmp / "fifo") +
      "\n"
      "printf 'comparing [g] [h]\\n'\n"
      "printf 'no line end'\n"
      "exit 3\n");
  start();
  type("FROM", from);
  type("TO", to);
  type("Logs", tmp / "logs");
  send(".ctrlfrm.radiofrm.modefrm.radios.update invoke");
  send("set bkpvar 0; set cmpmsgsvar 1; set logpopupvar 1");
  const std::string confirm = go();
  EXPECT_NE(confirm.find("\n\nFROM:\n" + from + "\n\nTO:  \n" + to + "\n"), std::string::npos)
      << confirm;
  EXPECT_NE(confirm.find("Because backups are disabled"), std::string::npos);

  waitUntil("[string match {*to stderr*} [.txtfrm.statustxt get 1.0 end]]");
  EXPECT_FALSE(enabled(".gobutton"));
  EXPECT_EQ(args(), (std::vector<std::string>{install + "/tarvex", from, to, "-auto", "-quiet",
                                              "-skipcruft"}));
  EXPECT_EQ(readFile(tmp / "env"), "utf8 True\n");
  writeFile(tmp / "fifo", "go\n");

  EXPECT_EQ(
      iconAndText("tarvex: Finished"),
      std::make_pair(std::string("warning"),
                     std::string("The tarvex run has finished.\nSee its log file in the popup "
                                 "window.\ntarvex ended with exit status 3: the messages "
                                 "above say why.")));
  waitUntil("[.gobutton instate !disabled]");
  EXPECT_EQ(text(),
            "comparing [a] [b]\n"
            "Folder comparison messages are being suppressed in the GUI...\n"
            "emoji " +
                kFFFD +
                " caf\xC3\xA9\n"
                "(UNDECODABLE LINE: see log file)\n"
                "crlf\r\n"
                "to stderr\n"
                "no line end");
  const std::string log = logFile(tmp / "logs");
  EXPECT_EQ(readFile(log),
            "comparing [a] [b]\ncomparing [c] [d]\n'comparing [e] [f]'\n"
            "emoji " +
                kEmoji +
                " caf\xC3\xA9\nbad \xE9 byte\ncrlf\nto stderr\n"
                "comparing [g] [h]\nno line end");
  EXPECT_EQ(readFile(tmp / "viewer"), log + "\n");
  EXPECT_FALSE(testutil::present(tmp / "pwned"));
  EXPECT_FALSE(testutil::present(install + "/pwned"));
}

TEST_F(Window, ChildThatCannotStartIsSaid) {
  testutil::makeDirs(tmp / "logs");
  start();  // no tarvex in the install folder
  typeFolders();
  go();
  waitUntil("[.gobutton instate !disabled] && [.txtfrm.statustxt count -chars 1.0 end] > 1");
  const std::string line = "**Error: tarvex could not be started: " + install +
                           "/tarvex: ENOENT No such file or directory\n";
  EXPECT_EQ(text(), line);
  EXPECT_EQ(readFile(logFile(tmp / "logs")), line);
}

TEST_F(Window, LogThatCannotBeWrittenIsSaidOnce) {
  testutil::makeDirs(tmp / "logs");
  standIn("i=0; while [ $i -lt 40 ]; do echo \"line $i of the run\"; i=$((i+1)); done\n");
  start({}, 200);  // files of this launcher can grow to 200 bytes
  typeFolders();
  go();
  // The Finished box says so too: one line among many scrolls out of view.
  const auto [icon, finished] = iconAndText("tarvex: Finished");
  EXPECT_EQ(icon, "warning");
  EXPECT_TRUE(std::regex_match(
      finished, std::regex("The tarvex run has finished.\nSee its log file in the "
                           "logs folder.\nThe log file is incomplete: writing it "
                           "failed after [0-9]+ lines? \\(EFBIG File too large\\).")))
      << finished;
  const std::string shown = text();
  const std::string log = logFile(tmp / "logs");
  size_t count = 0;
  for (const auto& l : testutil::lines(shown))
    count += l.starts_with("**Error: the log file could not be written");
  EXPECT_EQ(count, 1u) << shown;
  EXPECT_NE(shown.find(log + ": EFBIG "), std::string::npos) << shown;
  EXPECT_NE(shown.find("line 39 of the run\n"), std::string::npos);
  EXPECT_LE(readFile(log).size(), 200u);
}

// The real tarvex: a report run and an update run, each log byte for byte
// the output of a direct run with the same arguments (run times and backup
// folder stamps aside), with screenshots for a person to look at.
TEST_F(Window, RealRunsLogWhatDirectRunsPrint) {
  realTarvex();
  const std::string from = tmp / "from";
  const std::string to = tmp / "to";
  auto makeTrees = [&] {
    testutil::run({"/bin/rm", "-rf", from, to});
    writeFile(from + "/same", "s");
    writeFile(to + "/same", "s");
    writeFile(from + "/new caf\xC3\xA9 " + kEmoji, "n");
    writeFile(from + "/sub/deep", "d");
    writeFile(to + "/old", "o");
    testutil::setMtime(from + "/same", 1000000000);
    testutil::setMtime(to + "/same", 1000000000);
  };
  auto masked = [](const std::string& s) {
    std::string out =
        std::regex_replace(s, std::regex(R"(Phase runtime: \S+)"), "Phase runtime: T");
    return std::regex_replace(out, std::regex(R"(date\d{6}-time\d{6})"), "STAMP");
  };
  const std::string direct = std::string(TARVEX_BINDIR) + "/tarvex";
  testutil::RunOptions env;
  env.env = {"TARVEX_OUTPUT_ENCODING=utf8", "TARVEX_UNBUFFERED=True"};
  testutil::makeDirs(tmp / "logs");
  start();
  type("FROM", from);
  type("TO", to);
  type("Logs", tmp / "logs");

  makeTrees();
  go();
  EXPECT_EQ(iconAndText("tarvex: Finished"),
            std::make_pair(std::string("info"),
                           std::string("The tarvex run has finished.\nSee its log file in the "
                                       "logs folder.")));
  screenshot("gui-after-report.png", "window-after-run.png");
  std::string log = logFile(tmp / "logs");
  auto r = testutil::run({direct, from, to, "-report", "-quiet", "-skipcruft"}, env);
  EXPECT_EQ(masked(readFile(log)), masked(r.out + r.err));
  EXPECT_NE(text().find("comparing [" + from + "] [" + to + "]\n"), std::string::npos) << text();
  EXPECT_NE(text().find("new caf\xC3\xA9 " + kFFFD), std::string::npos);
  ::unlink(log.c_str());

  send(".ctrlfrm.radiofrm.modefrm.radios.update invoke");
  go();
  dialog("tarvex: Finished");
  screenshot("gui-after-update.png");
  log = logFile(tmp / "logs");
  const std::string guiLog = readFile(log);
  EXPECT_TRUE(testutil::present(to + "/new caf\xC3\xA9 " + kEmoji));
  EXPECT_FALSE(testutil::present(to + "/old"));
  makeTrees();
  r = testutil::run({direct, from, to, "-auto", "-backup", "-quiet", "-skipcruft"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(masked(guiLog), masked(r.out + r.err));
}

// Folder names holding a character above U+FFFF, one chosen through the
// folder chooser and one typed, reach the child as their own bytes, also the
// real tarvex; a remembered folder with such a character is not where the
// next chooser opens. Everything here is done by X events: clicks, typing,
// and each dialog answered with its keys. The launcher runs without a
// locale, as under the C locale.
TEST_F(Window, NamesAboveU0FFFFReachTheChildWhole) {
  const std::string from = tmp / ("from " + kEmoji + " x");
  const std::string to = tmp / ("to caf\xC3\xA9 " + kEmoji);
  const std::string plain = tmp / "plain";
  for (const std::string& d : {from, to, plain, tmp / "logs"}) testutil::makeDirs(d);
  writeFile(from + "/f " + kEmoji, "n");
  standIn("echo ran\n");
  start();
  type("Logs", tmp / "logs");

  // Nothing chosen yet: the chooser opens at the launcher's current folder.
  EXPECT_EQ(choose("FROM", from), tmp.path());
  EXPECT_EQ(entry("FROM"), from);
  typeKeys("TO", to);
  EXPECT_EQ(entry("TO"), to);
  click(".gobutton");
  const std::string confirm = answerByKey("tarvex: Confirm Run");
  EXPECT_NE(confirm.find("\n\nFROM:\n" + from + "\n\nTO:  \n" + to + "\n"), std::string::npos)
      << confirm;
  EXPECT_EQ(answerByKey("tarvex: Finished"),
            "The tarvex run has finished.\nSee its log file in the logs folder.");
  EXPECT_EQ(args(), (std::vector<std::string>{install + "/tarvex", from, to, "-report", "-quiet",
                                              "-skipcruft"}));
  ::unlink(logFile(tmp / "logs").c_str());

  // The chosen FROM folder is forgotten, so the TO chooser opens at the
  // current folder again; a plain folder is remembered. A cancelled chooser
  // changes nothing.
  EXPECT_EQ(choose("TO", plain), tmp.path());
  EXPECT_EQ(entry("TO"), plain);
  EXPECT_EQ(choose("FROM", ""), plain);
  EXPECT_EQ(entry("FROM"), from);

  // The real tarvex, in update mode, makes that TO the same as that FROM.
  ::unlink((install + "/tarvex").c_str());
  realTarvex();
  typeKeys("TO", to);
  click(".ctrlfrm.radiofrm.modefrm.radios.update");
  waitUntil("[string match UPDATE* $modevar]");
  click(".gobutton");
  answerByKey("tarvex: Confirm Run");
  EXPECT_EQ(answerByKey("tarvex: Finished"),
            "The tarvex run has finished.\nSee its log file in the logs folder.");
  EXPECT_EQ(readFile(to + "/f " + kEmoji), "n");
  EXPECT_NE(readFile(logFile(tmp / "logs")).find("comparing [" + from + "] [" + to + "]\n"),
            std::string::npos);
}

// Without the test-only switch no client of the display can send the
// launcher a command: it is not even in the display's registry. Ctrl+Q asks
// the quit question, and its OK, by Return, ends the program.
TEST_F(Window, SendIsOffWithoutTheTestSwitch) {
  standIn("");
  start({}, 0, Send::off);
  Display& d = display();
  EXPECT_EQ(d.eval("lsearch -exact [winfo interps] " + kApp), "-1");
  EXPECT_FALSE(d.evalOk("send " + kApp + " {set x 1}"));
  EXPECT_NE(d.result().find("no application named"), std::string::npos) << d.result();
  auto shown = [&](const std::string& title) {
    return !xdo({"search", "--onlyvisible", "--name", "^" + title + "$"}).out.empty();
  };
  pressKey(
      windowTitled("tarvex 3.3"), "ctrl+q", [&] { return shown("tarvex: Verify Exit"); },
      "the quit question");
  int status = -1;
  pressKey(
      windowTitled("tarvex: Verify Exit"), "Return",
      [&] { return ::waitpid(gui, &status, WNOHANG) == gui; }, "the launcher to end");
  gui = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The keyboard: Return presses GO (and answers each dialog), Alt with an
// underlined letter opens that row's folder chooser. The output area wraps
// at words and cannot be edited, by keys or through its widget's name.
TEST_F(Window, KeysAndAReadOnlyOutputArea) {
  testutil::makeDirs(tmp / "logs");
  standIn(
      "printf 'one line long enough to wrap in the window: one two three four five six seven "
      "eight nine ten eleven twelve thirteen fourteen fifteen sixteen\\n'\n");
  start();
  typeFolders();
  const std::string main = windowTitled("tarvex 3.3");
  click(send("set dirents(FROM)"));
  pressKey(
      main, "Return",
      [&] {
        return holds(
            "[winfo exists .__tk__messagebox] && [wm title .__tk__messagebox] eq "
            "{tarvex: Confirm Run}");
      },
      "the confirmation");
  answerByKey("tarvex: Confirm Run");
  answerByKey("tarvex: Finished");
  const std::string shown = text();
  EXPECT_EQ(shown.rfind("one line long enough", 0), 0u) << shown;
  EXPECT_EQ(send(".txtfrm.statustxt cget -wrap"), "word");
  EXPECT_EQ(send(".txtfrm.statustxt count -displaylines 1.0 end") != "1", true);

  click(".txtfrm.statustxt");
  ASSERT_EQ(xdo({"type", "--delay", "5", "typed"}).status, 0);
  ASSERT_EQ(xdo({"key", "BackSpace", "Delete", "ctrl+a", "ctrl+x", "ctrl+v"}).status, 0);
  send(".txtfrm.statustxt insert end injected");
  send(".txtfrm.statustxt delete 1.0 end");
  // Keys reach the window in order: once the entry holds what was typed
  // after them, those before have been handled.
  typeKeys("TO", tmp / "logs");
  EXPECT_EQ(text(), shown);

  struct Row {
    const char* key;
    const char* title;
  };
  for (const Row& r :
       {Row{"alt+f", "tarvex: Choose FROM folder"}, Row{"alt+t", "tarvex: Choose TO folder"},
        Row{"alt+l", "tarvex: Choose Logs folder"}}) {
    pressKey(
        main, r.key,
        [&] {
          return !xdo({"search", "--onlyvisible", "--name", r.title}).out.empty();
        },
        r.title);
    pressKey(
        windowTitled(r.title), "Escape", [&] { return holds("![winfo ismapped .__tk_choosedir]"); },
        "the chooser to close");
  }
}

// On any screen the window fits, GO and every control show whole, and the
// window cannot be made so small that they would not: below its natural
// size only the text area shrinks, to a few lines. Check boxes, borders
// and fonts grow with the screen's density.
TEST_F(Window, EveryScreenShowsEveryControlAndGo) {
  ASSERT_EQ(::symlink((std::string(TARVEX_BINDIR) + "/tarvex_configs").c_str(),
                      (install + "/tarvex_configs").c_str()),
            0);
  standIn("");
  struct Row {
    const char* size;
    int dpi;
    long width, height;
  };
  const Row rows[] = {
      {"1366x768x24", 96, 1366, 768},
      {"1024x600x24", 96, 1024, 600},
      {"2560x1600x24", 192, 2560, 1600},
  };
  std::map<int, long> boxes;  // check box image width by density
  const std::vector<std::string> controls{".ctrlfrm.dirsfrm.rowsfrm.btnfrom",
                                          ".ctrlfrm.dirsfrm.rowsfrm.btnto",
                                          ".ctrlfrm.radiofrm.modefrm.radios.report",
                                          ".ctrlfrm.radiofrm.modefrm.radios.update",
                                          ".ctrlfrm.radiofrm.modefrm.help",
                                          ".ctrlfrm.radiofrm.cruftbtn",
                                          ".ctrlfrm.msgfrm.logfrm.logchk",
                                          ".ctrlfrm.msgfrm.logfrm.logdirfrm.logbtn",
                                          ".ctrlfrm.msgfrm.cmpmsgsbtn",
                                          ".ctrlfrm.msgfrm.line3.quietbtn",
                                          ".ctrlfrm.msgfrm.line3.logpopupbtn",
                                          ".ctrlfrm.bkpfrm.bkpbtn",
                                          ".gobutton"};
  auto everyControlWhole = [&] {
    const std::vector<long> window = rect(".");
    for (const std::string& c : controls) {
      SCOPED_TRACE(c);
      EXPECT_TRUE(within(rect(c), window)) << send("wm geometry .");
      EXPECT_GE(std::stol(send("winfo width " + c)), std::stol(send("winfo reqwidth " + c)));
      EXPECT_GE(std::stol(send("winfo height " + c)), std::stol(send("winfo reqheight " + c)));
    }
    // Two controls on one line never overlap.
    const std::vector<long> quiet = rect(".ctrlfrm.msgfrm.line3.quietbtn");
    EXPECT_LE(quiet[0] + quiet[2], rect(".ctrlfrm.msgfrm.line3.logpopupbtn")[0]);
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    useScreen(r.size, r.dpi);
    start();
    EXPECT_EQ(readFile(tmp / "gui.out"), "");
    const std::vector<long> screen{0, 0, r.width, r.height};
    EXPECT_TRUE(within(rect("."), screen)) << send("wm geometry .");
    everyControlWhole();
    screenshot(std::string("gui-screen-") + r.size + ".png");
    boxes[r.dpi] = std::stol(send("image width tarvex::box_off"));

    // Somewhat smaller than its natural size: the text area alone shrinks.
    const std::string ctrl = send("winfo height .ctrlfrm");
    const std::string go = send("winfo height .gobutton");
    const long height = std::stol(send("winfo height ."));
    const long text = std::stol(send("winfo height .txtfrm.statustxt"));
    send("wm geometry . [winfo width .]x" + std::to_string(height - text / 2));
    waitUntil("[winfo height .] == " + std::to_string(height - text / 2));
    EXPECT_EQ(send("winfo height .ctrlfrm"), ctrl);
    EXPECT_EQ(send("winfo height .gobutton"), go);
    everyControlWhole();

    // Far too small, as asked by the program and as a user would drag it:
    // the window keeps its smallest size, with a few lines of text.
    const std::string line = send("font metrics [.txtfrm.statustxt cget -font] -linespace");
    send("wm geometry . 420x360");
    waitUntil("[winfo height .] > 360");
    everyControlWhole();
    EXPECT_GE(std::stol(send("winfo height .txtfrm.statustxt")), 2 * std::stol(line));
    const std::string id = windowTitled("tarvex 3.3");
    xdo({"windowsize", id, "300", "200"});
    waitUntil("[winfo height .] > 200 && [winfo width .] > 300");
    everyControlWhole();
    stop(gui);
  }
  EXPECT_GE(boxes[192], 2 * boxes[96] - 1);
  useScreen("1280x1024x24", 96);
}

// A viewer that is missing or fails is said: for Help in a dialog, for the
// log's popup in the Finished box, or in a dialog of its own when it fails
// only after that box.
TEST_F(Window, ViewersThatFailAreSaid) {
  testutil::makeDirs(tmp / "logs");
  testutil::makeDirs(tmp / "nobin");
  standIn("echo ran\n");
  const std::string help = install + "/docs/guide.html";
  auto popupRun = [&] {
    typeFolders();
    send("set logpopupvar 1");
    go();
  };
  const std::string missing = "xdg-open could not be started (ENOENT No such file or directory)";
  start({"PATH=" + (tmp / "nobin")});
  sendAsync("tarvex::onhelp");
  EXPECT_EQ(iconAndText("tarvex: Help"),
            std::make_pair(std::string("error"), "The help page could not be shown: " + missing +
                                                     ".\n\nIt is the file:\n" + help));
  popupRun();
  EXPECT_EQ(iconAndText("tarvex: Finished"),
            std::make_pair(std::string("warning"),
                           "The tarvex run has finished.\nIts log file could not be shown in a "
                           "popup window: " +
                               missing + ".\nSee its log file in the logs folder."));
  stop(gui);
  ::unlink(logFile(tmp / "logs").c_str());

  // A viewer that finds nothing to show the file with.
  writeFile(tmp / "bin/xdg-open", "#!/bin/sh\nexit 4\n");
  start();
  sendAsync("tarvex::onhelp");
  EXPECT_EQ(iconAndText("tarvex: Help").second,
            "The help page could not be shown: xdg-open ended with exit status 4.\n\nIt is the "
            "file:\n" +
                help);
  popupRun();
  EXPECT_EQ(iconAndText("tarvex: Finished").second,
            "The tarvex run has finished.\nIts log file could not be shown in a popup window: "
            "xdg-open ended with exit status 4.\nSee its log file in the logs folder.");
  ::unlink(logFile(tmp / "logs").c_str());

  // One that fails only later, after the Finished box.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  writeFile(tmp / "bin/xdg-open", "#!/bin/sh\nread x < " + (tmp / "fifo") + "\nexit 4\n");
  popupRun();
  EXPECT_EQ(iconAndText("tarvex: Finished").second,
            "The tarvex run has finished.\nSee its log file in the popup window.");
  const std::string log = logFile(tmp / "logs");
  writeFile(tmp / "fifo", "go\n");
  EXPECT_EQ(iconAndText("tarvex: Log File"),
            std::make_pair(std::string("error"),
                           "The log file could not be shown: xdg-open ended with exit status "
                           "4.\n\nIt is the file:\n" +
                               log));
}

// A child printing 100,000 lines as fast as it can: every line reaches the
// window and the log, in order. (How far the window falls behind is
// measured by bench/gui_lag.sh, not here.)
TEST_F(Window, HundredThousandLinesAllShownAndLogged) {
  testutil::makeDirs(tmp / "logs");
  standIn("/usr/bin/seq -f 'line %.0f of a long run' 1 100000\n");
  start();
  typeFolders();
  go();
  EXPECT_EQ(iconAndText("tarvex: Finished").first, "info");
  std::string expected;
  for (int i = 1; i <= 100000; ++i) expected += "line " + std::to_string(i) + " of a long run\n";
  EXPECT_TRUE(readFile(logFile(tmp / "logs")) == expected);
  // The window's text in parts: one answer of `send` holds at most about
  // 400 KB.
  EXPECT_EQ(send(".txtfrm.statustxt count -lines 1.0 end"), "100001");
  for (int first = 1; first <= 100000; first += 10000) {
    std::string part;
    for (int i = first; i < first + 10000; ++i)
      part += "line " + std::to_string(i) + " of a long run\n";
    EXPECT_TRUE(send(".txtfrm.statustxt get " + std::to_string(first) + ".0 " +
                     std::to_string(first + 10000) + ".0") == part)
        << "lines from " << first;
  }
  EXPECT_EQ(send(".gofrm.run.time cget -text").rfind("Finished after 0:", 0), 0u);
}

// Output keeps flowing while a dialog of the launcher is open: the lines
// show and are logged behind the quit question and behind the folder
// chooser; the Finished box waits until the chooser is closed.
TEST_F(Window, OutputFlowsWhileADialogIsOpen) {
  testutil::makeDirs(tmp / "logs");
  for (const char* f : {"fifo1", "fifo2"}) ASSERT_EQ(::mkfifo((tmp / f).c_str(), 0600), 0);
  standIn(
      "i=1; while [ $i -le 300 ]; do echo \"first $i\"; i=$((i+1)); done\n"
      "read x < " +
      (tmp / "fifo1") +
      "\n"
      "i=1; while [ $i -le 300 ]; do echo \"second $i\"; i=$((i+1)); done\n"
      "read x < " +
      (tmp / "fifo2") + "\necho last\n");
  start();
  typeFolders();
  go();
  waitUntil("[string match {*first 300*} [.txtfrm.statustxt get 1.0 end]]");
  const std::string log = logFile(tmp / "logs");

  sendAsync("tarvex::onquit");
  waitUntil("[winfo exists .__tk__messagebox.msg]");
  writeFile(tmp / "fifo1", "go\n");
  waitUntil("[string match {*second 300*} [.txtfrm.statustxt get 1.0 end]]");
  EXPECT_NE(readFile(log).find("second 300\n"), std::string::npos);
  EXPECT_EQ(dialog("tarvex: Verify Exit", "cancel"), "Really quit tarvex now?");

  sendAsync(".ctrlfrm.dirsfrm.rowsfrm.btnfrom invoke");
  waitUntil("[winfo exists .__tk_choosedir] && [winfo ismapped .__tk_choosedir]");
  const std::string chooser = windowTitled("tarvex: Choose FROM folder");
  writeFile(tmp / "fifo2", "go\n");
  waitUntil("[string match {*last*} [.txtfrm.statustxt get 1.0 end]]");
  EXPECT_EQ(send("winfo exists .__tk__messagebox"), "0");
  pressKey(
      chooser, "Escape", [&] { return holds("![winfo ismapped .__tk_choosedir]"); },
      "the chooser to close");
  EXPECT_EQ(dialog("tarvex: Finished"),
            "The tarvex run has finished.\nSee its log file in the logs folder.");
  std::string expected;
  for (const char* part : {"first", "second"}) {
    for (int i = 1; i <= 300; ++i) expected += std::string(part) + " " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(readFile(log), expected + "last\n");
  EXPECT_EQ(text(), expected + "last\n");
}

// The child gets the three standard descriptors and nothing else of the
// launcher's: no pipe of the toolkit, no file.
TEST_F(Window, ChildGetsOnlyStandardDescriptors) {
  testutil::makeDirs(tmp / "logs");
  standIn("exec /bin/ls -l /proc/self/fd\n");
  start();
  typeFolders();
  go();
  dialog("tarvex: Finished");
  std::set<int> fds;
  for (const std::string& line : testutil::lines(readFile(logFile(tmp / "logs")))) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;  // ls's own listing
    const size_t name = line.rfind(' ', arrow - 1) + 1;
    fds.insert(std::stoi(line.substr(name, arrow - name)));
  }
  EXPECT_EQ(fds, (std::set<int>{0, 1, 2})) << readFile(logFile(tmp / "logs"));
}

// The Finished box's icon and text for a child that ended well, that ended
// with a status other than 0, and that was ended by a signal.
TEST_F(Window, FinishedBoxIconsAndTexts) {
  struct Row {
    const char* body;
    const char* icon;
    std::string text;
  };
  const std::string done = "The tarvex run has finished.";
  const Row rows[] = {
      {"echo fine\n", "info", done},
      {"echo failed\nexit 1\n", "warning",
       done + "\ntarvex ended with exit status 1: the messages above say why."},
      {"echo ended\nkill -TERM $$\n", "warning",
       done + "\ntarvex was ended by signal 15 (SIGTERM) before it could finish: the messages "
              "above stop where it was ended."},
  };
  standIn("");
  start();
  type("FROM", tmp.path());
  type("TO", tmp.path());
  send(".ctrlfrm.msgfrm.logfrm.logchk invoke");  // no log
  for (const Row& r : rows) {
    SCOPED_TRACE(r.body);
    standIn(r.body);
    go();
    EXPECT_EQ(iconAndText("tarvex: Finished"), std::make_pair(std::string(r.icon), r.text));
    waitUntil("[.gobutton instate !disabled]");
    EXPECT_EQ(send(".gofrm.run.bar cget -mode"), "determinate");
  }
}

// Folders dropped from a file manager (here a drag source of our own, moved
// by X events) fill the entry they are dropped on; a file, or a drop on the
// disabled log folder, changes nothing. Only where the drag and drop
// package is installed.
TEST_F(Window, DroppedFoldersFillTheEntries) {
  Display& d = display();
  if (!d.evalOk("package require tkdnd")) GTEST_SKIP() << "no tkdnd";
  const std::string plain = tmp / "dropped-caf\xC3\xA9";
  const std::string escaped = tmp / "dropped caf\xC3\xA9 two";
  testutil::makeDirs(plain);
  testutil::makeDirs(escaped);
  writeFile(tmp / "afile", "");
  writeFile(tmp / "source.tcl",
            "package require tkdnd\n"
            "lassign $argv ::items ::out\n"
            "wm title . dragsource\n"
            "wm geometry . 160x80+1000+100\n"
            "label .l -text {drag me} -background yellow\n"
            "pack .l -fill both -expand 1\n"
            "tkdnd::drag_source register .l DND_Files\n"
            "proc note {out what} { set f [open $out a]; puts $f $what; close $f }\n"
            // Nothing of the item in the scripts: the package replaces
            // %-fields in them, also within a path.
            "bind .l <<DragInitCmd>> {note $::out started; "
            "list copy DND_Files [list [encoding convertfrom utf-8 $::items]]}\n"
            "bind .l <<DragEndCmd>> {note $::out ended; return {}}\n");
  standIn("");
  start();
  auto drop = [&](const std::string& item, const std::string& key) {
    const std::string notes = tmp / "notes";
    ::unlink(notes.c_str());
    // The item as bytes in the script's argument: the source decodes them.
    pid_t source = spawn({"/usr/bin/wish8.6", tmp / "source.tcl", item, notes},
                         {"DISPLAY=" + d.name(), "XAUTHORITY=" + d.auth()});
    windowTitled("dragsource");
    xdo({"mousemove", "1080", "140"});
    xdo({"mousedown", "1"});
    int x = 1090;
    waitFor(
        [&] {
          xdo({"mousemove", std::to_string(x += 2), "150"});
          return testutil::present(notes) && readFile(notes).find("started") != std::string::npos;
        },
        "the drag to start");
    const std::string target = send("set dirents(" + key + ")");
    const auto at = rect(target);
    int wiggle = 0;
    waitFor(
        [&] {
          xdo({"mousemove", std::to_string(at[0] + at[2] / 2 + (++wiggle % 2)),
               std::to_string(at[1] + at[3] / 2)});
          return holds("$::tarvex::under eq \"" + target + "\"");
        },
        "the drag over the " + key + " entry");
    xdo({"mouseup", "1"});
    waitFor([&] { return readFile(notes).find("ended") != std::string::npos; }, "the drop to end");
    stop(source);
  };
  auto percent = [](const std::string& path) {
    std::string out = "file://";
    char buf[4];
    for (unsigned char c : path) {
      if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
        out += static_cast<char>(c);
      } else {
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
    return out;
  };
  drop(plain, "FROM");
  waitUntil("[$dirents(FROM) get] ne {enter or browse...}");
  EXPECT_EQ(entry("FROM"), plain);
  drop(percent(escaped), "TO");
  waitUntil("[$dirents(TO) get] ne {enter or browse...}");
  EXPECT_EQ(entry("TO"), escaped);
  const std::string logs = entry("Logs");
  drop(tmp / "afile", "Logs");
  send(".ctrlfrm.msgfrm.logfrm.logchk invoke");  // logging off
  drop(plain, "Logs");
  EXPECT_EQ(entry("Logs"), logs);
}

}  // namespace
