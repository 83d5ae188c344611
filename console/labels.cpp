// The label sets of the program's menus (upper line over lower line).
#include "console/labels.h"

#include "console/screen.h"
#include "core/file_types.h"

namespace kvr {

namespace {

// A null line passes fills_field, so an unused key does not break the width check below.
constexpr KeyLabel NONE{nullptr, nullptr};
constexpr KeyLabel EXIT_UTIL{"  EXIT  ", "  util  "};
constexpr KeyLabel EXIT_UTIL_MIXED{" Exit   ", "  util  "};

// Each label fills its 8-column field exactly.
constexpr bool fills_fields(const LabelSet& set) {
  for (const KeyLabel& key : set.keys) {
    if (!fills_field(key)) return false;
  }
  return true;
}

}  // namespace

constexpr LabelSet COPY_MENU_LABELS{{
    {"  VTD   ", " to KVR "},
    NONE,
    {"  KVR   ", " to KVR "},
    NONE,
    {"  KVR   ", " to VTD "},
    NONE,
    NONE,
    EXIT_UTIL,
}};

// The inch sign is a double quote.
constexpr LabelSet MEDIUM_MENU_LABELS{{
    {" 3.5\"   ", " 1 sided"},
    NONE,
    {" 3.5\"   ", " 2 sided"},
    NONE,
    {" 5.25\"  ", " 2 sided"},
    NONE,
    NONE,
    EXIT_UTIL,
}};

constexpr LabelSet CATALOG_SOURCE_LABELS{{
    {"   VTD  ", "  disc  "},
    NONE,
    NONE,
    NONE,
    {"   KVR  ", "  disc  "},
    NONE,
    NONE,
    EXIT_UTIL,
}};

constexpr LabelSet LINE_INPUT_LABELS{{
    NONE, NONE, NONE, NONE, NONE, NONE, NONE,
    {"  EXIT  ", "  Util  "},
}};

constexpr LabelSet REPLACE_FILE_LABELS{{
    {" Replace", "KVR file"},
    NONE, NONE, NONE, NONE, NONE, NONE,
    EXIT_UTIL_MIXED,
}};

// Check in's type keys besides the types' own: a page's keys no type takes.
constexpr LabelSet FILE_TYPE_PAGE1_KEYS{{
    NONE, NONE, NONE, NONE, NONE,
    {" More   ", " Types  "},
    NONE,
    EXIT_UTIL_MIXED,
}};

// F5 and F7 hold blanks, not NONE, so draw_label_set passes them on to be drawn unless a file type
// takes the key.
constexpr LabelSet FILE_TYPE_PAGE2_KEYS{{
    NONE, NONE, NONE, NONE,
    {"        ", "        "},
    {" Don't  ", "  know  "},
    {"        ", "        "},
    EXIT_UTIL_MIXED,
}};

constexpr LabelSet CHECKOUT_OPTION_LABELS{{
    {" Export ", "original"},
    NONE,
    NONE,
    NONE,
    {"DOS text", " del src"},
    {"DOS text", "keep src"},
    NONE,
    {"  Exit  ", "  util  "},
}};

// A label of the wrong width stops the build here. The labels that file_type_labels takes from
// file_types() are not part of this check.
static_assert(fills_fields(COPY_MENU_LABELS) && fills_fields(MEDIUM_MENU_LABELS) &&
              fills_fields(CATALOG_SOURCE_LABELS) &&
              fills_fields(LINE_INPUT_LABELS) && fills_fields(REPLACE_FILE_LABELS) &&
              fills_fields(FILE_TYPE_PAGE1_KEYS) && fills_fields(FILE_TYPE_PAGE2_KEYS) &&
              fills_fields(CHECKOUT_OPTION_LABELS));

// Copies the page's fixed keys and lays the labels of that page's types over them. Any page other
// than 1 starts from the page 2 keys.
LabelSet file_type_labels(int page) {
  LabelSet set = page == 1 ? FILE_TYPE_PAGE1_KEYS : FILE_TYPE_PAGE2_KEYS;
  for (const FileType& type : file_types()) {
    // The range test keeps the index inside keys: menu_key 6 on page 1 lands in keys[5] and
    // replaces the More label. If two types share a key, the later one wins.
    if (type.menu_page == page && type.menu_key >= 1 && type.menu_key <= 8) {
      set.keys[type.menu_key - 1] = {type.key_upper, type.key_lower};
    }
  }
  return set;
}

void draw_label_set(const LabelSet& set, int attr) {
  for (int i = 0; i < 8; ++i) {
    const KeyLabel& key = set.keys[i];
    // A key is skipped only when both lines are null.
    if (key.upper == nullptr && key.lower == nullptr) continue;
    // Slots count from 0 and keys from 1: slot 7 is drawn as F8.
    draw_key_label(i + 1, attr, key.upper, key.lower);
  }
}

}  // namespace kvr
