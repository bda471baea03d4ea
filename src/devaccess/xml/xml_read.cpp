// Reading names, text content, attributes and markup into caller buffers.

#include <cstring>

#include "devaccess/xml/xml_document.h"
#include "devaccess/xml/xml_reader.h"

namespace xml {
namespace {

// One named entity reference: the text after "&", semicolon included, and the character it stands
// for.
struct EntityRef {
  const char* name;  // after the "&"
  char value;
};
constexpr EntityRef kEntities[] = {{"lt;", '<'}, {"amp;", '&'}, {"gt;", '>'}, {"apos;", '\''}, {"quot;", '"'}};

// Copies [from, to) into out, turning the five named entity references into
// their characters; numeric references stay as they are.
void CopyDecoded(const char* text, int32_t from, int32_t to, char* out, int32_t size) {
  int32_t o = 0;
  // Stops once size - 1 characters are out, leaving room for the terminator.
  for (int32_t i = from; i < to && o < size - 1; ++i) {
    char c = text[i];
    if (c == '&') {
      for (const EntityRef& ref : kEntities) {
        int32_t n = static_cast<int32_t>(std::strlen(ref.name));
        // A reference counts only when it lies wholly before to; an unknown "&" is copied as it
        // is.
        if (i + 1 + n <= to && std::memcmp(text + i + 1, ref.name, static_cast<size_t>(n)) == 0) {
          c = ref.value;
          // Lands on the ";" and the loop's increment steps past it: for "&amp;" at i, n is 4 and
          // i ends on the ";".
          i += n;
          break;
        }
      }
    }
    out[o++] = c;
  }
  out[o] = '\0';
}

bool OutputOk(const XML_Document* d, const char* out, int32_t size) {
  return Valid(d) && out != nullptr && size > 0;
}

int32_t TagName(const XML_Document* d, int32_t index, char* out, int32_t size) {
  if (!OutputOk(d, out, size)) return XML_E_INVALID;
  // Cleared first so every later error return leaves an empty string.
  out[0] = '\0';
  // 0 stands for no element at this cursor position.
  if (index == 0) return XML_E_INVALID;
  Token t = NameOf(d, index);
  CopyOut(out, size, d->text + t.begin, t.length());
  return XML_OK;
}

int32_t Data(const XML_Document* d, int32_t index, char* out, int32_t size) {
  if (!OutputOk(d, out, size)) return XML_E_INVALID;
  out[0] = '\0';
  if (index == 0) return XML_E_INVALID;
  const Entry& e = d->entries[index];
  // An element with child elements has no data of its own.
  if (e.first_child != 0) return XML_E_NODATA;
  if (IsEmptyElement(e)) return XML_OK;
  const char* text = d->text;
  // Content runs from just past the start tag's ">" to content_end, the "<" of the end tag.
  int32_t from = e.tag_end + 1;
  int32_t to = e.content_end;
  while (from < to && IsBlank(text[from])) ++from;
  static constexpr char kCdata[] = "<![CDATA[";
  constexpr int32_t kCdataLength = sizeof kCdata - 1;
  // A CDATA section at the start yields only its inside up to the first "]]>", decoded like other
  // text; without "]]>" the whole content, opener included, is copied.
  if (to - from >= kCdataLength && std::memcmp(text + from, kCdata, kCdataLength) == 0) {
    for (int32_t i = from + kCdataLength; i + 3 <= to; ++i) {
      if (std::memcmp(text + i, "]]>", 3) == 0) {
        CopyDecoded(text, from + kCdataLength, i, out, size);
        return XML_OK;
      }
    }
  }
  CopyDecoded(text, from, to, out, size);
  return XML_OK;
}

int32_t Attribute(const XML_Document* d, int32_t index, const char* name, char* out, int32_t size) {
  if (!OutputOk(d, out, size) || name == nullptr) return XML_E_INVALID;
  out[0] = '\0';
  if (index == 0) return XML_E_INVALID;
  Attr found;
  if (!FindAttribute(d, index, name, found)) return XML_E_NODATA;
  // The value is copied raw, without the entity decoding that data gets.
  CopyOut(out, size, d->text + found.value.begin, found.value.length());
  return XML_OK;
}

int32_t AttributeName(const XML_Document* d, int32_t index, int32_t position, char* out, int32_t size) {
  if (!OutputOk(d, out, size)) return XML_E_INVALID;
  out[0] = '\0';
  if (index == 0) return XML_E_INVALID;
  int32_t seen = 0;
  Attr found;
  // Counts only the name="value" pairs ForEachAttribute hands over; for <a x="1" y='2'> position 1
  // gives "y".
  bool ok = ForEachAttribute(d, index, [&](const Attr& a) {
    if (seen++ != position) return false;
    found = a;
    return true;
  });
  // A walk that ends before reaching position, or a negative position, gives XML_E_NODATA.
  if (!ok || position < 0) return XML_E_NODATA;
  CopyOut(out, size, d->text + found.name.begin, found.name.length());
  return XML_OK;
}

}  // namespace

bool FindAttribute(const XML_Document* d, int32_t index, const char* name, Attr& found) {
  size_t n = std::strlen(name);
  return ForEachAttribute(d, index, [&](const Attr& a) {
    // Length and bytes must both match, so "id" does not find "idx"; the first matching attribute
    // wins.
    if (static_cast<size_t>(a.name.length()) != n || std::memcmp(d->text + a.name.begin, name, n) != 0)
      return false;
    found = a;
    return true;
  });
}

}  // namespace xml

int32_t XML_GetTagName(XML_Document* document, char* text, int32_t size) {
  // The cursor is read only from a valid document; otherwise 0 is passed and the helper's own
  // check returns XML_E_INVALID.
  return xml::TagName(document, xml::Valid(document) ? xml::MainIndex(document) : 0, text, size);
}

int32_t XML_GetChildTagName(XML_Document* document, char* text, int32_t size) {
  return xml::TagName(document, xml::Valid(document) ? xml::ChildIndex(document) : 0, text, size);
}

int32_t XML_GetData(XML_Document* document, char* text, int32_t size) {
  return xml::Data(document, xml::Valid(document) ? xml::MainIndex(document) : 0, text, size);
}

int32_t XML_GetChildData(XML_Document* document, char* text, int32_t size) {
  return xml::Data(document, xml::Valid(document) ? xml::ChildIndex(document) : 0, text, size);
}

int32_t XML_GetAttribute(XML_Document* document, const char* name, char* value, int32_t size) {
  return xml::Attribute(document, xml::Valid(document) ? xml::MainIndex(document) : 0, name, value, size);
}

int32_t XML_GetChildAttribute(XML_Document* document, const char* name, char* value, int32_t size) {
  return xml::Attribute(document, xml::Valid(document) ? xml::ChildIndex(document) : 0, name, value, size);
}

int32_t XML_GetAttributeName(XML_Document* document, int32_t index, char* name, int32_t size) {
  return xml::AttributeName(document, xml::Valid(document) ? xml::MainIndex(document) : 0, index, name, size);
}

int32_t XML_GetChildAttributeName(XML_Document* document, int32_t index, char* name, int32_t size) {
  return xml::AttributeName(document, xml::Valid(document) ? xml::ChildIndex(document) : 0, index, name, size);
}

int32_t XML_GetElementText(XML_Document* document, char* text, int32_t size) {
  if (!xml::Valid(document) || text == nullptr || size <= 0) return XML_E_INVALID;
  text[0] = '\0';
  int32_t index = xml::MainIndex(document);
  if (index == 0) return XML_E_INVALID;
  const xml::Entry& e = document->entries[index];
  // Copies the raw markup from the start tag's "<" through the end tag's ">", element_end being
  // inclusive, hence the + 1; entities stay encoded.
  xml::CopyOut(text, size, document->text + e.start, e.element_end - e.start + 1);
  return XML_OK;
}
