#pragma once

// The start-tag reader shared by attribute reading and writing.

#include "devaccess/xml/xml_document.h"

namespace xml {

struct Attr {
  Token name;
  Token value;  // inside the quotes
};

// Calls visit(attr) for each name="value" (or name='value') of the element's
// start tag until visit returns true; returns whether it did. An unquoted
// value ends the walk, as do "/", ">" and "?".
template <typename Visit>
bool ForEachAttribute(const XML_Document* d, int32_t index, Visit visit) {
  const Entry& e = d->entries[index];
  const char* text = d->text;
  int32_t limit = e.tag_end + 1;
  int32_t pos = NameOf(d, index).end;
  for (;;) {
    Token t = NextToken(text, pos, limit);
    if (!t.found || t.quoted || TokenIs(text, t, "/") || TokenIs(text, t, ">") || TokenIs(text, t, "?"))
      return false;
    Token eq = NextToken(text, t.end, limit);
    if (!eq.found) return false;
    if (!TokenIs(text, eq, "=")) {
      pos = t.end;  // a name without a value; the next token starts over
      continue;
    }
    Token value = NextToken(text, eq.end, limit);
    if (!value.found || !value.quoted) return false;
    if (visit(Attr{t, value})) return true;
    pos = After(value);
  }
}

bool FindAttribute(const XML_Document* d, int32_t index, const char* name, Attr& found);

}  // namespace xml
