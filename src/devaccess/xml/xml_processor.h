#pragma once

#include <cstdint>

#include "devaccess/xml/xml_status.h"

// A small XML reader and writer that works in place on a text buffer owned by
// the caller. Parsing records element positions in a table allocated once at
// creation; reading copies into caller buffers; writing inserts markup into
// the same buffer and keeps the table up to date. A cursor of three positions
// (parent, main, child) moves over the elements.
//
// A document is used by one thread at a time. It never owns the text buffer:
// the caller keeps it alive, and large enough for every insertion, for as
// long as the document refers to it.

struct XML_Document;

struct XML_CreateInfo {
  uint32_t version;   // XML_VERSION
  int32_t capacity;   // elements the table can hold; below 1 counts as 1
};

// Creation and parsing.
int32_t XML_Initial(XML_Document** document, const XML_CreateInfo* info);
int32_t XML_Release(XML_Document* document);
// Parses text_length bytes of buffer. A length of 0 clears the buffer and
// makes it an empty document to be written into. buffer_size is the room the
// writers may use, one byte of it kept for the terminating NUL.
int32_t XML_SetBuffer(XML_Document* document, char* buffer, int32_t buffer_size, int32_t text_length);
int32_t XML_GetError(XML_Document* document, char* text, int32_t size);

// Navigation: XML_FOUND when the element was found and the cursor moved,
// else XML_NOT_FOUND with the cursor unchanged. An empty or null name
// matches every element; "name[...]" and "name attr=..." match "name".
int32_t XML_FindElement(XML_Document* document, const char* name);
int32_t XML_FindChildElement(XML_Document* document, const char* name);
int32_t XML_EnterElement(XML_Document* document);
int32_t XML_LeaveElement(XML_Document* document);
int32_t XML_ResetChildPosition(XML_Document* document);
int32_t XML_ResetMainPosition(XML_Document* document);
int32_t XML_ResetPosition(XML_Document* document);

// Reading: copies at most size - 1 characters and always terminates.
// XML_E_INVALID when there is no element at that position.
int32_t XML_GetTagName(XML_Document* document, char* text, int32_t size);
int32_t XML_GetChildTagName(XML_Document* document, char* text, int32_t size);
int32_t XML_GetData(XML_Document* document, char* text, int32_t size);
int32_t XML_GetChildData(XML_Document* document, char* text, int32_t size);
int32_t XML_GetAttribute(XML_Document* document, const char* name, char* value, int32_t size);
int32_t XML_GetChildAttribute(XML_Document* document, const char* name, char* value, int32_t size);
int32_t XML_GetAttributeName(XML_Document* document, int32_t index, char* name, int32_t size);
int32_t XML_GetChildAttributeName(XML_Document* document, int32_t index, char* name, int32_t size);
int32_t XML_GetElementText(XML_Document* document, char* text, int32_t size);

// Writing. text may be null for an empty element.
int32_t XML_AddElement(XML_Document* document, const char* name, const char* text);
int32_t XML_InsertElement(XML_Document* document, const char* name, const char* text);
int32_t XML_AddChildElement(XML_Document* document, const char* name, const char* text);
int32_t XML_InsertChildElement(XML_Document* document, const char* name, const char* text);
int32_t XML_SetAttribute(XML_Document* document, const char* name, const char* value);
int32_t XML_SetChildAttribute(XML_Document* document, const char* name, const char* value);
