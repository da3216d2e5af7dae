#include "support/settings.h"

#include <errno.h>
#include <fcntl.h>
#include <toml++/toml.h>
#include <unistd.h>

#include "support/failure.h"
#include "support/fs.h"

namespace support {
namespace {

std::string readWholeFile(const std::string& path) {
  fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throwOsError("open", path, errno);
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwOsError("read", path, errno);
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

toml::table parseSettings(const std::string& path) {
  const std::string text = readWholeFile(path);
  try {
    return toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    throwError(std::string(e.description()) + " (line " + std::to_string(at.line) + ", column " +
                   std::to_string(at.column) + ")",
               path);
  }
}

std::vector<std::string> patternList(const toml::table& table, const char* key,
                                     const std::string& path) {
  const toml::array* list = table[key].as_array();
  if (!list) {
    throwError(
        std::string(key) + (table.contains(key) ? " is not a list of patterns" : " is not defined"),
        path);
  }
  std::vector<std::string> out;
  for (const toml::node& item : *list) {
    const auto* text = item.as_string();
    if (!text) throwError(std::string(key) + " holds an item that is not a text", path);
    out.push_back(text->get());
  }
  return out;
}

template <typename T>
T requiredValue(const toml::table& table, const char* key, const char* what,
                const std::string& path) {
  const auto value = table[key].value_exact<T>();
  if (!value) {
    throwError(std::string(key) + (table.contains(key) ? " is not " + std::string(what)
                                                       : std::string(" is not defined")),
               path);
  }
  return *value;
}

}  // namespace

LauncherSettings loadLauncherSettings(const std::string& path) {
  const toml::table table = parseSettings(path);
  LauncherSettings s;
  s.LOGEDITORPOPUP = requiredValue<bool>(table, "LOGEDITORPOPUP", "true or false", path);
  s.DEFAULTLOGDIR = requiredValue<std::string>(table, "DEFAULTLOGDIR", "a text", path);
  s.MACSLIDEDOWN = requiredValue<bool>(table, "MACSLIDEDOWN", "true or false", path);
  s.TEXTAREAHEIGHT = requiredValue<int64_t>(table, "TEXTAREAHEIGHT", "a whole number", path);
  s.TEXTAREAWIDTH = requiredValue<int64_t>(table, "TEXTAREAWIDTH", "a whole number", path);
  s.TEXTAREAFONT = requiredValue<std::string>(table, "TEXTAREAFONT", "a text", path);
  const auto color = table["TEXTAREACOLOR"];
  if (const auto* one = color.as_string()) {
    if (!one->get().empty()) s.TEXTAREACOLOR.push_back(one->get());
  } else if (const auto* list = color.as_array()) {
    for (const toml::node& item : *list) {
      const auto* text = item.as_string();
      if (!text) throwError("TEXTAREACOLOR holds an item that is not a text", path);
      s.TEXTAREACOLOR.push_back(text->get());
    }
  } else {
    throwError(table.contains("TEXTAREACOLOR") ? "TEXTAREACOLOR is not a text or a list of texts"
                                               : "TEXTAREACOLOR is not defined",
               path);
  }
  return s;
}

CruftSettings loadCruftSettings(const std::string& path) {
  const toml::table table = parseSettings(path);
  CruftSettings s;
  const auto neutral = table["CRUFTCASENEUTRAL"].value_exact<bool>();
  if (!neutral) {
    throwError(table.contains("CRUFTCASENEUTRAL") ? "CRUFTCASENEUTRAL is not true or false"
                                                  : "CRUFTCASENEUTRAL is not defined",
               path);
  }
  s.CRUFTCASENEUTRAL = *neutral;
  s.CRUFT_SKIP = patternList(table, "CRUFT_SKIP", path);
  s.CRUFT_KEEP = patternList(table, "CRUFT_KEEP", path);
  return s;
}

int loadMaxBackups(const std::string& path) {
  try {
    const toml::table table = parseSettings(path);
    const auto value = table["MAXBACKUPS"].value_exact<int64_t>();
    if (value && *value >= INT32_MIN && *value <= INT32_MAX) return static_cast<int>(*value);
  } catch (const Failure&) {
  }
  return kDefaultMaxBackups;
}

}  // namespace support
