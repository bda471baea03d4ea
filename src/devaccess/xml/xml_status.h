#pragma once

#include <cstdint>

// Result codes of the XML library (XML_ routines).
enum : int32_t {
  XML_OK = 0,
  XML_E_INVALID = -1,      // invalid argument or out of memory
  XML_E_VERSION = -2,      // creation record of another version
  XML_E_PARSE = -4,        // the text is not a well-formed document; the document is left empty
  XML_E_NOPOSITION = -5,   // no current element for the operation
  XML_E_NODATA = -6,       // no such attribute, or data asked of an element with child elements
  XML_E_TABLEFULL = -8,    // element table full
  XML_E_BUFFERFULL = -16,  // caller's buffer too small for an insertion
};

// Navigation routines answer found / not found.
enum : int32_t {
  XML_NOT_FOUND = 0,
  XML_FOUND = 1,
};

inline constexpr uint32_t XML_VERSION = 0x2000001;
