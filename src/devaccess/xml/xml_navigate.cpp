// The cursor: parent, main and child positions over the element table.

#include <cstring>

#include "devaccess/xml/xml_document.h"

namespace xml {
namespace {

// Characters that may follow a matched name in the searched string: its terminator, a space before
// an attribute test, "=", "/" or a bracket.
bool NameEnds(char c) { return c == '\0' || c == ' ' || c == '=' || c == '/' || c == '[' || c == ']'; }

// The element's name must equal the start of the searched name, which ends
// there or goes on with a qualifier ("service[1]", "a attr=x").
bool Matches(const XML_Document* d, int32_t index, const char* name) {
  if (name == nullptr || *name == '\0') return true;
  Token t = NameOf(d, index);
  size_t n = static_cast<size_t>(t.length());
  // A searched name shorter than the element's name cannot match, and this check keeps the
  // comparison inside the searched string.
  if (std::strlen(name) < n) return false;
  // For element "service" (n = 7), "service[1]" matches because name[7] is "[", while "services"
  // fails on "s".
  return std::memcmp(name, d->text + t.begin, n) == 0 && NameEnds(name[n]);
}

int32_t FindFrom(const XML_Document* d, int32_t first, const char* name) {
  // Index 0, the document entry, ends every sibling chain, so returning 0 means not found.
  for (int32_t i = first; i != 0; i = d->entries[i].next_sibling)
    if (Matches(d, i, name)) return i;
  return 0;
}

}  // namespace
}  // namespace xml

int32_t XML_FindElement(XML_Document* document, const char* name) {
  if (!xml::Valid(document)) return XML_NOT_FOUND;
  XML_Document* d = document;
  int32_t main = xml::MainIndex(d);
  // Going on after the current main element lets repeated calls with one name step through equal
  // siblings; without a main element the search starts at the parent's first child.
  int32_t first = main != 0 ? d->entries[main].next_sibling : d->entries[d->parent].first_child;
  int32_t found = xml::FindFrom(d, first, name);
  if (found == 0) return XML_NOT_FOUND;
  d->main = found;
  d->has_main = true;
  d->child = 0;
  return XML_FOUND;
}

int32_t XML_FindChildElement(XML_Document* document, const char* name) {
  if (!xml::Valid(document)) return XML_NOT_FOUND;
  XML_Document* d = document;
  // Kept so a failed search leaves the cursor as it was, undoing any main element picked on the
  // next line.
  const XML_Document saved = *d;
  if (xml::MainIndex(d) == 0 && XML_FindElement(d, nullptr) != XML_FOUND) return XML_NOT_FOUND;
  int32_t child = d->child;
  int32_t first = child != 0 ? d->entries[child].next_sibling : d->entries[d->main].first_child;
  int32_t found = xml::FindFrom(d, first, name);
  if (found == 0) {
    d->main = saved.main;
    d->child = saved.child;
    d->has_main = saved.has_main;
    return XML_NOT_FOUND;
  }
  d->child = found;
  return XML_FOUND;
}

int32_t XML_EnterElement(XML_Document* document) {
  if (!xml::Valid(document) || xml::MainIndex(document) == 0) return XML_NOT_FOUND;
  document->parent = document->main;
  document->main = document->child;
  // The child, possibly 0, becomes the main element; with no child nothing is selected on the new
  // level.
  document->has_main = document->child != 0;
  document->child = 0;
  return XML_FOUND;
}

int32_t XML_LeaveElement(XML_Document* document) {
  if (!xml::Valid(document) || document->parent == 0) return XML_NOT_FOUND;
  int32_t old_main = xml::MainIndex(document);
  document->main = document->parent;
  // The cursor holds only one level, so the new parent comes from the table.
  document->parent = document->entries[document->parent].parent;
  // The element just left becomes the child position, so leaving right after XML_EnterElement
  // restores the cursor.
  document->child = old_main;
  document->has_main = true;
  return XML_FOUND;
}

int32_t XML_ResetChildPosition(XML_Document* document) {
  if (!xml::Valid(document)) return XML_E_INVALID;
  document->child = 0;
  return XML_OK;
}

int32_t XML_ResetMainPosition(XML_Document* document) {
  if (!xml::Valid(document)) return XML_E_INVALID;
  document->main = 0;
  document->child = 0;
  document->has_main = false;
  return XML_OK;
}

int32_t XML_ResetPosition(XML_Document* document) {
  if (!xml::Valid(document)) return XML_E_INVALID;
  document->parent = 0;
  document->main = 0;
  document->child = 0;
  document->has_main = false;
  return XML_OK;
}
