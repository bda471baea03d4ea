// Writing: inserting elements and attributes into the caller's buffer.

#include <cstring>
#include <initializer_list>

#include "devaccess/xml/xml_document.h"
#include "devaccess/xml/xml_reader.h"

namespace xml {
namespace {

int32_t EscapedLength(const char* s) {
  int32_t n = 0;
  // Must agree with PutEscaped: "<" and ">" grow to 4 bytes and "&" to 5, so "a<b" counts 6.
  for (; *s != '\0'; ++s) n += *s == '<' ? 4 : *s == '&' ? 5 : *s == '>' ? 4 : 1;
  return n;
}

char* Put(char* out, const char* s, size_t n) {
  std::memcpy(out, s, n);
  return out + n;
}
char* Put(char* out, const char* s) { return Put(out, s, std::strlen(s)); }

char* PutEscaped(char* out, const char* s) {
  for (; *s != '\0'; ++s) {
    if (*s == '<')
      out = Put(out, "&lt;");
    else if (*s == '&')
      out = Put(out, "&amp;");
    else if (*s == '>')
      out = Put(out, "&gt;");
    else
      *out++ = *s;
  }
  return out;
}

// Free bytes left in the buffer, one being kept for the NUL that Move writes.
int32_t Room(const XML_Document* d) { return d->size - 1 - d->length; }

// The table keeps one entry free so that a written document can be parsed
// again into a table of the same capacity.
bool TableFull(const XML_Document* d) { return d->next_free >= d->entry_count - 1; }

// Moves the text from offset at by delta bytes (either way) and keeps it
// terminated; every recorded offset at or after at moves with it.
void Move(XML_Document* d, int32_t at, int32_t delta) {
  // Everything from at to the end of the text moves; CheckRoom must have passed first, since the
  // NUL below goes at the new length.
  std::memmove(d->text + at + delta, d->text + at, static_cast<size_t>(d->length - at));
  d->length += delta;
  d->text[d->length] = '\0';
  for (int32_t i = 0; i < d->next_free; ++i) {
    Entry& e = d->entries[i];
    // Offsets at or after at shift, so elements wholly before the change keep theirs while
    // enclosing ones grow or shrink; only entries below next_free are touched.
    for (int32_t* f : {&e.start, &e.tag_end, &e.content_end, &e.element_end})
      if (*f >= at) *f += delta;
  }
}

int32_t CheckRoom(XML_Document* d, int32_t needed, bool new_element) {
  if (needed > Room(d)) {
    SetError(d, "Buffer almost overrun!");
    return XML_E_BUFFERFULL;
  }
  // The buffer is checked before the table, so a call short of both reports XML_E_BUFFERFULL.
  if (new_element && TableFull(d)) {
    SetError(d, "Element number limitation!");
    return XML_E_TABLEFULL;
  }
  return XML_OK;
}

// The new element's markup: CR LF, <name>text</name> or <name/>, CR LF.
struct Markup {
  const char* name;
  const char* text;  // null for an empty element
  int32_t name_length;
  int32_t text_length;  // escaped
  // With text, "\r\n<" name ">" text "</" name ">\r\n" gives 2n + t + 9; empty, "\r\n<" name
  // "/>\r\n" gives n + 7. Name "ab" with text "x" gives 14.
  int32_t length() const { return text ? 2 * name_length + text_length + 9 : name_length + 7; }

  // Writes it at out (the offset of out in the document is at) and fills e.
  void Write(char* out, int32_t at, Entry& e) const {
    char* p = Put(out, "\r\n<");
    p = Put(p, name, static_cast<size_t>(name_length));
    // start is the "<", two bytes past the leading CR LF.
    e.start = at + 2;
    if (text != nullptr) {
      p = Put(p, ">");
      p = PutEscaped(p, text);
      p = Put(p, "</");
      p = Put(p, name, static_cast<size_t>(name_length));
      Put(p, ">\r\n");
      // tag_end is the start tag's ">", content_end the end tag's "<" and element_end its ">", the
      // same offsets the parser records.
      e.tag_end = e.start + 1 + name_length;
      e.content_end = e.tag_end + 1 + text_length;
      e.element_end = e.content_end + name_length + 2;
    } else {
      Put(p, "/>\r\n");
      // As the parser records <x/>: content_end at the "/", tag_end and element_end at the ">".
      e.content_end = e.start + 1 + name_length;
      e.tag_end = e.element_end = e.content_end + 1;
    }
  }
};

// Sets the new entry's tree links, which Write leaves alone; anchor must be 0 or a child of
// parent.
void Link(XML_Document* d, int32_t parent, int32_t anchor, bool after, int32_t added) {
  Entry& n = d->entries[added];
  n.parent = parent;
  n.first_child = 0;
  n.next_sibling = 0;
  Entry& p = d->entries[parent];
  if (anchor != 0 && after) {
    n.next_sibling = d->entries[anchor].next_sibling;
    d->entries[anchor].next_sibling = added;
  } else if (anchor != 0 || !after) {
    int32_t before = anchor != 0 ? anchor : p.first_child;
    n.next_sibling = before;
    if (p.first_child == before) {
      p.first_child = added;
    } else {
      int32_t i = p.first_child;
      while (d->entries[i].next_sibling != before) i = d->entries[i].next_sibling;
      d->entries[i].next_sibling = added;
    }
  } else if (p.first_child == 0) {
    p.first_child = added;
  } else {
    // anchor 0 with after appends, so this walks to the last child.
    int32_t i = p.first_child;
    while (d->entries[i].next_sibling != 0) i = d->entries[i].next_sibling;
    d->entries[i].next_sibling = added;
  }
}

// Inserts a new element under parent, after or before anchor (one of its
// children), or as its last or first child when anchor is 0.
int32_t Insert(XML_Document* d, int32_t parent, int32_t anchor, bool after, const char* name, const char* text,
               int32_t& added) {
  Markup m{name, text, static_cast<int32_t>(std::strlen(name)), text ? EscapedLength(text) : 0};
  Entry& p = d->entries[parent];

  // The document entry is never treated as empty, so the root of an empty document takes the path
  // below.
  if (parent != 0 && IsEmptyElement(p)) {
    // <p/> becomes <p>, the new child, </p>: "/>" is replaced by
    // ">" markup "</p>".
    Token pname = NameOf(d, parent);
    // Replacing the 2 bytes of "/>" with ">", the markup and "</p>" adds m + pn + 2; for <p/> and
    // an empty child "a" that is 8 + 1 + 2 = 11, giving "<p>\r\n<a/>\r\n</p>" of 15 bytes.
    int32_t delta = m.length() + pname.length() + 2;
    if (int32_t r = CheckRoom(d, delta, true); r != XML_OK) return r;
    int32_t slash = p.content_end;
    // Only the text after the parent's ">" shifts; the parent's own offsets stay put and are
    // rewritten below.
    Move(d, p.element_end + 1, delta);
    char* out = d->text + slash;
    *out++ = '>';
    added = d->next_free++;
    m.Write(out, slash + 1, d->entries[added]);
    out += m.length();
    out = Put(out, "</");
    out = Put(out, d->text + pname.begin, static_cast<size_t>(pname.length()));
    Put(out, ">");
    p.tag_end = slash;
    p.content_end = slash + 1 + m.length();
    p.element_end = p.content_end + pname.length() + 2;
    Link(d, parent, 0, after, added);
    d->entries[0].element_end = d->length - 1;
    return XML_OK;
  }

  int32_t at;
  // After anchor means just past its ">", before it means its "<"; with no children the end tag's
  // "<" is used, else the end of the last child or the start of the first.
  if (anchor != 0) {
    at = after ? d->entries[anchor].element_end + 1 : d->entries[anchor].start;
  } else if (p.first_child == 0) {
    at = p.content_end;
  } else if (after) {
    int32_t last = p.first_child;
    while (d->entries[last].next_sibling != 0) last = d->entries[last].next_sibling;
    at = d->entries[last].element_end + 1;
  } else {
    at = d->entries[p.first_child].start;
  }
  // Checked before anything moves, so a refused insertion leaves text and table untouched.
  if (int32_t r = CheckRoom(d, m.length(), true); r != XML_OK) return r;
  Move(d, at, m.length());
  added = d->next_free++;
  m.Write(d->text + at, at, d->entries[added]);
  Link(d, parent, anchor, after, added);
  // The document entry's element_end lies before an insertion at the end of the text and would not
  // move, so it is set to the last byte here.
  d->entries[0].element_end = d->length - 1;
  return XML_OK;
}

bool Writable(const XML_Document* d, const char* name) {
  return Valid(d) && d->text != nullptr && name != nullptr && *name != '\0';
}

int32_t AddSibling(XML_Document* d, const char* name, const char* text, bool after) {
  if (!Writable(d, name)) return XML_E_INVALID;
  // With no main element anchor is 0, and the element goes last or first under the parent.
  int32_t anchor = MainIndex(d);
  // Without a parent only the root of an empty document can be added.
  if (d->parent == 0 && d->entries[0].first_child != 0) return XML_E_NOPOSITION;
  int32_t added = 0;
  if (int32_t r = Insert(d, d->parent, anchor, after, name, text, added); r != XML_OK) return r;
  // The new element becomes the main one and the child position is cleared.
  d->main = added;
  d->has_main = true;
  d->child = 0;
  return XML_OK;
}

int32_t AddChild(XML_Document* d, const char* name, const char* text, bool after) {
  if (!Writable(d, name)) return XML_E_INVALID;
  int32_t main = MainIndex(d);
  if (main == 0) return XML_E_NOPOSITION;
  int32_t added = 0;
  // The child position is the anchor; 0 places the element last or first under the main element.
  if (int32_t r = Insert(d, main, ChildIndex(d), after, name, text, added); r != XML_OK) return r;
  d->child = added;
  return XML_OK;
}

int32_t SetAttribute(XML_Document* d, int32_t index, const char* name, const char* value) {
  if (!Writable(d, name) || value == nullptr) return XML_E_INVALID;
  if (index == 0) return XML_E_NOPOSITION;
  int32_t value_length = static_cast<int32_t>(std::strlen(value));
  Attr old;
  if (FindAttribute(d, index, name, old)) {
    // A negative delta shrinks the text; the new value is then written over the old one in place.
    int32_t delta = value_length - old.value.length();
    if (int32_t r = CheckRoom(d, delta, false); r != XML_OK) return r;
    // Moving from value.end, the closing quote, shifts that quote and every later offset, the
    // element's tag_end included.
    Move(d, old.value.end, delta);
    std::memcpy(d->text + old.value.begin, value, static_cast<size_t>(value_length));
    return XML_OK;
  }
  // Appended inside the start tag, before "/>" of an empty element.
  const Entry& e = d->entries[index];
  // At the "/" of an empty element or the ">" of a start tag; both offsets equal at and so move
  // with the insertion.
  int32_t at = IsEmptyElement(e) ? e.content_end : e.tag_end;
  int32_t name_length = static_cast<int32_t>(std::strlen(name));
  // A space, the name, the equals sign, two quotes and the value: name "id" with value "7" adds 7
  // bytes.
  int32_t added = name_length + value_length + 4;
  if (int32_t r = CheckRoom(d, added, false); r != XML_OK) return r;
  Move(d, at, added);
  char* p = Put(d->text + at, " ");
  p = Put(p, name, static_cast<size_t>(name_length));
  p = Put(p, "=\"");
  p = Put(p, value, static_cast<size_t>(value_length));
  Put(p, "\"");
  return XML_OK;
}

}  // namespace
}  // namespace xml

int32_t XML_AddElement(XML_Document* document, const char* name, const char* text) {
  return xml::AddSibling(document, name, text, true);
}

int32_t XML_InsertElement(XML_Document* document, const char* name, const char* text) {
  return xml::AddSibling(document, name, text, false);
}

int32_t XML_AddChildElement(XML_Document* document, const char* name, const char* text) {
  return xml::AddChild(document, name, text, true);
}

int32_t XML_InsertChildElement(XML_Document* document, const char* name, const char* text) {
  return xml::AddChild(document, name, text, false);
}

int32_t XML_SetAttribute(XML_Document* document, const char* name, const char* value) {
  return xml::SetAttribute(document, xml::Valid(document) ? xml::MainIndex(document) : 0, name, value);
}

int32_t XML_SetChildAttribute(XML_Document* document, const char* name, const char* value) {
  return xml::SetAttribute(document, xml::Valid(document) ? xml::ChildIndex(document) : 0, name, value);
}
