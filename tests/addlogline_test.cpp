#include "backup/addlogline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failure.h"

namespace backup {
namespace {

using Parts = std::vector<std::string>;

// Every path a line can hold reads back as exactly its parts: text, odd
// bytes, white space that no reader trims, and names that look like markers.
TEST(AddLogLineTest, EveryWritableNameReadsBackAsItself) {
  const std::vector<std::string> paths = {
      "a.txt",
      "sub/dir/new.txt",
      "caf\xC3\xA9/na\xC3\xAF\x76\x65",  // UTF-8
      "cafe\xCC\x81",                    // decomposed accent
      "\xff\xfe.txt",                    // not UTF-8
      "dir/\x80\xC3(\xED\xA0\x80",       // stray and surrogate bytes
      " leading blank",                  // only the end is trimmed
      "inner \t tab/x",                  // inside a path part
      "trail /x",                        // a blank that ends a folder
      "nbsp\xC2\xA0",                    // Unicode white space is a name
      "ideographic\xE3\x80\x80",         // likewise
      "line\xE2\x80\xA8sep",             // U+2028 ends no log line
      "nel\xC2\x85",                     // nor does NEL
      "tab\x01\x1b[31m",                 // other controls
      "\xEF\xBB\xBF.bom",                // a BOM inside a name
      "...",
      ".hidden",
      "__BKP__",
      "__bkp__x",
      "#not a comment",
      std::string(4000, 'n'),
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string line = addLogLine(path);
    EXPECT_EQ(line, path);  // the bytes as they are
    const ReadLine read = readLogLine(line);
    EXPECT_EQ(read.entry, path);
    Parts expected;
    for (const std::string& part : pathParts(path)) expected.push_back(part);
    EXPECT_EQ(read.parts, expected);
    EXPECT_TRUE(readableLogLine(line));
  }
}

TEST(AddLogLineTest, ANameNoLineCanHoldIsRefusedWithItsReason) {
  const struct {
    std::string path;
    std::string why;
  } rows[] = {
      {"dir\nx", "it holds a line feed"},        {"a/dir\nx/p", "it holds a line feed"},
      {"cr\r", "it holds a carriage return"},    {"cr\rx", "it holds a carriage return"},
      {"back\\slash", "it holds a backslash"},   {"trail ", "it ends in white space"},
      {"dir/trail\t", "it ends in white space"}, {"vt\v", "it ends in white space"},
      {"ff\f", "it ends in white space"},        {" ", "it ends in white space"},
      {"", "it is no item inside TO"},           {"a//b", "it is no item inside TO"},
      {"a/./b", "it is no item inside TO"},      {"../up", "it is no item inside TO"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    try {
      addLogLine(row.path);
      ADD_FAILURE() << "written";
    } catch (const support::Failure& f) {
      EXPECT_EQ(f.message, "no log line can hold this name: " + row.why);
      EXPECT_EQ(f.path, row.path);
    }
  }
}

// Logs from earlier versions and from Windows read as they always have.
TEST(AddLogLineTest, OlderAndForeignLinesReadAsBefore) {
  const struct {
    std::string line;
    std::string entry;
    std::optional<Parts> parts;
  } rows[] = {
      {"sub\\new.txt", "sub/new.txt", Parts{"sub", "new.txt"}},
      {"trail.txt \t", "trail.txt", Parts{"trail.txt"}},
      {"a//./b.txt", "a//./b.txt", Parts{"a", "b.txt"}},
      {"   ", "", std::nullopt},
      {"/abs", "/abs", std::nullopt},
      {"\\tmp\\x", "/tmp/x", std::nullopt},
      {"a/../b", "a/../b", std::nullopt},
      {"./.", "./.", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const ReadLine read = readLogLine(row.line);
    EXPECT_EQ(read.entry, row.entry);
    EXPECT_EQ(read.parts, row.parts);
  }
}

}  // namespace
}  // namespace backup
