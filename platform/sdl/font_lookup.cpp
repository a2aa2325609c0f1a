// font_lookup.cpp — the default font on Linux, found through fontconfig:
// "ＭＳ ゴシック", then "MS Gothic", then IPAGothic (made to the same metrics),
// then any monospaced font that covers Japanese.
#include <fontconfig/fontconfig.h>

#include <string>

#include "platform/sdl/font_lookup.h"

namespace {

constexpr const char* kFamilies[] = {"ＭＳ ゴシック", "MS Gothic", "IPAGothic"};

std::string find_family_file(const char* family) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(""));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string file;
  if (match) {
    FcChar8* value = nullptr;
    // fontconfig always answers with something; take it only if it is that family.
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
      if (FcStrCmpIgnoreCase(value, reinterpret_cast<const FcChar8*>(family)) == 0) {
        if (FcPatternGetString(match, FC_FILE, 0, &value) == FcResultMatch) file = reinterpret_cast<char*>(value);
        break;
      }
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return file;
}

std::string find_japanese_monospace_file() {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  std::string file;
  if (fonts && fonts->nfont > 0) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(fonts->fonts[0], FC_FILE, 0, &value) == FcResultMatch) file = reinterpret_cast<char*>(value);
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return file;
}

}  // namespace

bool find_default_font(FontChoice& choice) {
  if (!FcInit()) return false;
  for (const char* family : kFamilies) {
    choice.file = find_family_file(family);
    if (!choice.file.empty()) return true;
  }
  choice.file = find_japanese_monospace_file();
  return !choice.file.empty();
}

