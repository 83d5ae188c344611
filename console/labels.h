// The soft-key label sets of the program's menus. Each menu draws the empty bar
// (draw_key_bar) and then its set; a key without a label keeps blank fields.
#pragma once

namespace kvr {

struct KeyLabel {
  const char* upper;  // nullptr: the key has no label in this set
  const char* lower;
};
struct LabelSet {
  KeyLabel keys[8];  // F1 .. F8
};

extern const LabelSet COPY_MENU_LABELS;
extern const LabelSet MEDIUM_MENU_LABELS;
extern const LabelSet CATALOG_SOURCE_LABELS;
extern const LabelSet LINE_INPUT_LABELS;
extern const LabelSet REPLACE_FILE_LABELS;
extern const LabelSet CHECKOUT_OPTION_LABELS;

// A label fills its 8-column field exactly (nullptr: no label).
constexpr bool fills_field(const char* text) {
  if (text == nullptr) return true;
  int n = 0;
  while (text[n] != '\0') ++n;
  return n == 8;
}
constexpr bool fills_field(const KeyLabel& key) { return fills_field(key.upper) && fills_field(key.lower); }

// Check in's type keys of page 1 or 2: each type's key carries the label of
// its row, the other keys those of the page.
LabelSet file_type_labels(int page);

// Draws the labels of the set's keys with draw_key_label in attr; keys without a
// label are not touched.
void draw_label_set(const LabelSet& set, int attr);

}  // namespace kvr
