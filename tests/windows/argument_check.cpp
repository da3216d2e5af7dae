// A Windows program that checks the arguments it was started with against
// the ones the build gave CTest for it, so that a test run shows whether the
// Wine runner (scripts/windows/wine-run.sh) passes every argument on exactly:
// blanks, empty ones, quotes, backslashes, shell characters, text beyond
// ASCII. Exits 0 when they are the same, 1 otherwise.
#include <cstdio>
#include <cwchar>
#include <iterator>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* const expected[] = {
      L"a b",           L"",           L"\"quoted\"", L"trailing\\", L"%PATH%", L"a&b|c",
      L"\u00E9t\u00E9", L"\U0001F600", L"*",
  };
  const int count = static_cast<int>(std::size(expected));
  bool same = argc - 1 == count;
  for (int k = 1; k < argc; ++k) {
    const bool match = k - 1 < count && std::wcscmp(argv[k], expected[k - 1]) == 0;
    if (!match) std::printf("argument %d differs: %ls\n", k, argv[k]);
    same = same && match;
  }
  if (argc - 1 != count) std::printf("%d arguments, not %d\n", argc - 1, count);
  return same ? 0 : 1;
}
