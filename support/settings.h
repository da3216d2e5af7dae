// The settings file tarvex_configs: a TOML file of plain data, read once at
// start-up and never written. Each reader takes only the keys it needs and
// has its own rule for a missing file or key.
#pragma once

#include <string>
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
// message says what is wrong (file unreadable, syntax error, key missing or of
// the wrong type).
CruftSettings loadCruftSettings(const std::string& path);

// MAXBACKUPS of the settings file at `path`, or 10 when the file or the key
// cannot be read.
int loadMaxBackups(const std::string& path);

}  // namespace support
