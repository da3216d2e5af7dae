/*
 * Tests the status line. withSeparators and byteSize format counts and sizes, and render builds
 * one line from Figures and a terminal width. The line always stays narrower than the width:
 * render first shortens the path from its front behind "...", then drops the path, then cuts the
 * figures. Control characters and bytes that are not UTF-8 are shown quoted and escaped. Scope and
 * the item, file, copied and beforeWrite calls are checked only for writing nothing when standard
 * error is not a terminal.
 */
#include "support/statusline.h"

#include <gtest/gtest.h>

#include <string>

#include "support/textform.h"

namespace support::statusline {
namespace {

// Columns as a terminal shows the line: one per character, two for the wide
// ones used below.
size_t shownColumns(const std::string& text) {
  // Walks the text one code point at a time with decodeAt, counting the CJK unified ideograph
  // range as two columns; that covers every wide character used here.
  size_t columns = 0;
  for (size_t pos = 0; pos < text.size();) {
    const Decoded d = decodeAt(text, pos);
    columns += d.cp >= 0x4E00 && d.cp <= 0x9FFF ? 2 : 1;
    pos += d.bytes;
  }
  return columns;
}

TEST(StatusLineTest, NumbersAndSizesReadAtAGlance) {
  const std::pair<uint64_t, const char*> counts[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"}};
  for (const auto& [n, text] : counts) EXPECT_EQ(withSeparators(n), text);
  // Decimal units with three significant figures: 99949 gives 99.9 kB, but 99960 rounds up to 100
  // kB with no decimal, and 999960000 gives 1.0 GB rather than 1000 MB.
  const std::pair<double, const char*> sizes[] = {
      {0, "0 B"},         {999, "999 B"},    {1000, "1.0 kB"},      {1500, "1.5 kB"},
      {99949, "99.9 kB"}, {99960, "100 kB"}, {123456789, "123 MB"}, {999960000, "1.0 GB"},
      {2.5e12, "2.5 TB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(byteSize(bytes), text) << bytes;
}

TEST(StatusLineTest, TheLineShowsTheFiguresAndTheEndOfThePathInItsWidth) {
  struct Row {
    const char* what;
    Figures figures;
    size_t width;
    std::string line;
  };
  const std::string path = "/home/me/FROM/photos/2024/summer/beach.jpg";
  // Traced at width 70, the figures and their gap take 47 columns, and the line must stay below
  // 70, which leaves 22 columns: "..." plus the last 19 characters of the path. At width 22, "1/2
  // items  ..." takes 14 columns and "真.jpg" takes 6, making 20; one more wide character would
  // reach 22. Zero files and a rate of -1 leave those figures out.
  const Row rows[] = {
      {"items only, rate unknown",
       {3, 1200, 0, 0, -1, "FROM/a.txt"},
       80,
       "3/1,200 items  FROM/a.txt"},
      {"files, bytes and rate",
       {12, 345, 23456, 1230000000, 85300000, path},
       100,
       "12/345 items  23,456 files  1.2 GB  85.3 MB/s  " + path},
      {"one file, no rate yet", {0, 1, 1, 5000, -1, "F/x"}, 80, "0/1 items  1 file  5.0 kB  F/x"},
      {"the path's end kept",
       {12, 345, 23456, 1230000000, 85300000, path},
       70,
       "12/345 items  23,456 files  1.2 GB  85.3 MB/s  ...24/summer/beach.jpg"},
      {"no room for the path",
       {12, 345, 23456, 1230000000, 85300000, path},
       52,
       "12/345 items  23,456 files  1.2 GB  85.3 MB/s"},
      {"figures cut at a narrow terminal", {12, 345, 0, 0, -1, path}, 8, "12/345 "},
      {"wide characters count twice",
       {1, 2, 0, 0, -1, "F/\u5199\u771f\u5199\u771f.jpg"},
       22,
       "1/2 items  ...\u771f.jpg"},
      {"a control character quoted",
       {1, 2, 0, 0, -1, "F/a\x1b[2Jb"},
       80,
       "1/2 items  'F/a\\x1b[2Jb'"},
      {"bytes that are not UTF-8 quoted", {1, 2, 0, 0, -1, "F/\xff"}, 80, "1/2 items  'F/\\udcff'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string line = render(row.figures, row.width);
    EXPECT_EQ(line, row.line);
    // Every line must be strictly narrower than the width, not merely fit it.
    EXPECT_LT(shownColumns(line), row.width);
  }
}

// Without a terminal on standard error, a scope and every call in it write
// nothing (the tests run with standard error on a pipe or a file).
TEST(StatusLineTest, NothingWithoutATerminal) {
  // The calls run with standard error captured; since it is not a terminal here, every one of them
  // must leave it empty.
  testing::internal::CaptureStderr();
  {
    Scope status(3);
    item("F", "a");
    file("F/a");
    copied(1000000);
    beforeWrite("line\n", true);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace support::statusline
