#pragma once

#include <cstddef>
#include <span>

// The XRC documents, pictures and icons built into the program.
struct EmbeddedFile {
  const char* name;  // file name without folder
  const unsigned char* data;
  size_t size;
};

// In the order the program registers them.
std::span<const EmbeddedFile> ResourceFiles();
