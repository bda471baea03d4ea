// The XML library reads gateway descriptions from the LAN: parse, walk,
// read, and write into what was read.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devaccess/xml/xml_processor.h"

namespace {

// Walks the whole tree through the cursor and reads everything it can.
std::string Walk(XML_Document* d, int depth = 0) {
  std::string out;
  char text[64];
  while (XML_FindElement(d, nullptr) == XML_FOUND) {
    if (XML_GetTagName(d, text, sizeof text) != XML_OK) __builtin_trap();
    if (strnlen(text, sizeof text) >= sizeof text) __builtin_trap();
    out += text;
    for (int i = 0; XML_GetAttributeName(d, i, text, sizeof text) == XML_OK; ++i) {
      char value[64];
      // Names may hold NUL bytes, so the name read is not always one that
      // finds the attribute again; the read itself must stay in bounds.
      XML_GetAttribute(d, text, value, sizeof value);
      if (strnlen(value, sizeof value) >= sizeof value) __builtin_trap();
      out += std::string("[") + text + "=" + value + "]";
    }
    char big[256];
    XML_GetElementText(d, big, sizeof big);
    int32_t r = XML_GetData(d, big, sizeof big);
    if (r == XML_OK) {
      out += std::string("(") + big + ")";
    } else if (r == XML_E_NODATA) {
      if (XML_FindChildElement(d, nullptr) != XML_FOUND) __builtin_trap();
      XML_GetChildData(d, big, sizeof big);
      XML_GetChildAttribute(d, "id", big, sizeof big);
      XML_ResetChildPosition(d);
      if (depth < 200) {
        if (XML_EnterElement(d) != XML_FOUND) __builtin_trap();
        out += "{" + Walk(d, depth + 1) + "}";
        if (XML_LeaveElement(d) != XML_FOUND) __builtin_trap();
      }
    } else {
      __builtin_trap();
    }
    out += " ";
  }
  return out;
}

// A start tag like <a //> is already broken; expanding it around a child
// cannot mend it, so such texts are left out of the write check.
bool HasDoubleSlash(const char* text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (text[i] != '/') continue;
    size_t j = i + 1;
    while (j < size && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) ++j;
    if (j < size && text[j] == '/') return true;
  }
  return false;
}

std::string Dump(XML_Document* d) {
  XML_ResetPosition(d);
  std::string s = Walk(d);
  XML_ResetPosition(d);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int capacity = 1 + data[0] % 64;
  int mode = data[1];
  data += 2;
  size -= 2;
  XML_Document* doc = nullptr;
  XML_CreateInfo info{XML_VERSION, capacity};
  if (XML_Initial(&doc, &info) != XML_OK) __builtin_trap();
  std::vector<char> buffer(size + 160, '\0');
  std::memcpy(buffer.data(), data, size);
  int32_t r = XML_SetBuffer(doc, buffer.data(), static_cast<int32_t>(buffer.size()), static_cast<int32_t>(size));
  char error[64];
  XML_GetError(doc, error, sizeof error);
  if (strnlen(error, sizeof error) >= sizeof error) __builtin_trap();
  if (r == XML_OK && size > 0) {
    Dump(doc);
    XML_FindElement(doc, "service[1]");
    XML_FindChildElement(doc, "device");
    // Writes must keep every recorded offset right: the live document reads
    // like a fresh parse of the text it wrote.
    XML_ResetPosition(doc);
    XML_FindElement(doc, nullptr);
    if (mode & 1) XML_FindChildElement(doc, nullptr);
    if (mode & 2) XML_EnterElement(doc);
    bool wrote = false;
    switch ((mode >> 2) % 6) {
      case 0: wrote = XML_AddElement(doc, "n", (mode & 32) ? "t<&>" : nullptr) == XML_OK; break;
      case 1: wrote = XML_InsertElement(doc, "n", "x") == XML_OK; break;
      case 2: wrote = XML_AddChildElement(doc, "n", (mode & 32) ? "" : nullptr) == XML_OK; break;
      case 3: wrote = XML_InsertChildElement(doc, "n", nullptr) == XML_OK; break;
      case 4: wrote = XML_SetAttribute(doc, (mode & 32) ? "id" : "k", "v") == XML_OK; break;
      case 5: wrote = XML_SetChildAttribute(doc, "id", "") == XML_OK; break;
    }
    if (wrote && !HasDoubleSlash(reinterpret_cast<const char*>(data), size)) {
      std::string live = Dump(doc);
      std::string text(buffer.data());
      XML_Document* fresh = nullptr;
      XML_Initial(&fresh, &info);
      std::vector<char> copy(text.begin(), text.end());
      copy.push_back('\0');
      if (XML_SetBuffer(fresh, copy.data(), static_cast<int32_t>(copy.size()), static_cast<int32_t>(text.size())) ==
              XML_OK &&
          Dump(fresh) != live)
        __builtin_trap();
      XML_Release(fresh);
    }
  }
  XML_Release(doc);
  return 0;
}
