// The settings file tarvex_configs: a TOML file of plain data, read once at
// start-up and never written. Each reader takes only the keys it needs and
// has its own rule for a missing file or key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The three cruft keys; all are required.
struct CruftSettings {
  bool CRUFTCASENEUTRAL = false;
  std::vector<std::string> CRUFT_SKIP;
  std::vector<std::string> CRUFT_KEEP;
};

inline constexpr int kDefaultMaxBackups = 10;

// Reads the cruft keys of the settings file at `path`. Throws a Failure whose
// message says what is wrong (file unreadable or not a regular file, syntax
// error, key missing or of the wrong type). A line setting MAXBACKUPS is
// never what is wrong: the file is read without it when only it stops the
// syntax.
CruftSettings loadCruftSettings(const std::string& path);

// MAXBACKUPS of the settings file at `path`: a whole number at its value (one
// beyond the 64-bit range at the range's end, so a huge one keeps all), a
// floating-point value with no fraction likewise; 10 when the file or the
// key cannot be read or the value is not a whole number.
int64_t loadMaxBackups(const std::string& path);

// The same two for the text of a settings file; `path` names it in failures.
CruftSettings cruftSettingsFromText(std::string_view text, const std::string& path);
int64_t maxBackupsFromText(std::string_view text);

// The seven keys of the launcher, read as one group. A number 0 or an empty
// text means no value; TEXTAREACOLOR holds one text, a list of texts, or
// nothing. The defaults are the fallbacks used when the group cannot be read.
struct LauncherSettings {
  bool LOGEDITORPOPUP = false;
  std::string DEFAULTLOGDIR;
  bool MACSLIDEDOWN = false;
  long long TEXTAREAHEIGHT = 20;
  long long TEXTAREAWIDTH = 0;
  std::string TEXTAREAFONT;
  std::vector<std::string> TEXTAREACOLOR;
};

// Reads the launcher's keys of the settings file at `path`, all or none.
// Throws a Failure whose message says why (file unreadable, syntax error, a
// key missing or of the wrong type).
LauncherSettings loadLauncherSettings(const std::string& path);

}  // namespace support
