// Windows' own Unicode normalisation (NormalizeString), which names are
// composed with on Windows in place of ICU, on pairs of composed and
// decomposed forms whose answers ICU gives on Linux.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

namespace {

// `text` in normal form `form`, or nothing when Windows refuses it.
std::optional<std::wstring> normalize(NORM_FORM form, const std::wstring& text) {
  int room = NormalizeString(form, text.data(), static_cast<int>(text.size()), nullptr, 0);
  for (int attempt = 0; attempt < 3 && room > 0; ++attempt) {
    std::wstring out(static_cast<size_t>(room), L'\0');
    const int length =
        NormalizeString(form, text.data(), static_cast<int>(text.size()), out.data(), room);
    if (length > 0) {
      out.resize(static_cast<size_t>(length));
      return out;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    room = -length;  // the estimate it gives with the failure
  }
  return std::nullopt;
}

TEST(NormalizeStringTest, ComposedAndDecomposedForms) {
  struct Row {
    const char* what;
    std::wstring text;
    std::wstring nfc;
    std::wstring nfd;
  };
  const Row rows[] = {
      {"ASCII", L"readme.txt", L"readme.txt", L"readme.txt"},
      {"decomposed n tilde", L"Lin\u0303ux.png", L"Li\u00F1ux.png", L"Lin\u0303ux.png"},
      {"composed n tilde", L"Li\u00F1ux.png", L"Li\u00F1ux.png", L"Lin\u0303ux.png"},
      {"Hangul syllable", L"\u1100\u1161\u11A8", L"\uAC01", L"\u1100\u1161\u11A8"},
      {"Angstrom sign (singleton)", L"\u212B", L"\u00C5", L"A\u030A"},
      {"Kelvin sign (singleton)", L"\u212A", L"K", L"K"},
      {"composition exclusion", L"\u0958", L"\u0915\u093C", L"\u0915\u093C"},
      {"marks put in canonical order", L"a\u0301\u0323", L"\u1EA1\u0301", L"a\u0323\u0301"},
      {"above U+FFFF, composing", L"\U00011099\U000110BA", L"\U0001109A", L"\U00011099\U000110BA"},
      {"above U+FFFF, excluded", L"\U0001D15E", L"\U0001D157\U0001D165", L"\U0001D157\U0001D165"},
      {"capital sharp s", L"\u1E9E", L"\u1E9E", L"\u1E9E"},
      // Compatibility forms are left alone: only canonical equivalence counts.
      {"ligature fi", L"\uFB01", L"\uFB01", L"\uFB01"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(normalize(NormalizationC, row.text), row.nfc);
    EXPECT_EQ(normalize(NormalizationD, row.text), row.nfd);
  }
}

TEST(NormalizeStringTest, RefusesALoneSurrogate) {
  // Such a name cannot be normalised on Windows and must be kept as it is.
  const std::wstring text{L'a', static_cast<wchar_t>(0xD800), L'b'};
  EXPECT_EQ(normalize(NormalizationC, text), std::nullopt);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

}  // namespace
