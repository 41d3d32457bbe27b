#pragma once
// The pictures the program carries, compiled into it and found by name.
// The table itself is generated at build time from the files of resources/
// (a file's name without its extension is the picture's name).
#include <cstddef>

struct ResourceBlob {
    const unsigned char* data;
    std::size_t size;
};

// The bytes of the named picture, or nullptr when the program carries none of
// that name. Names match without regard to ASCII case, as resource names do.
const ResourceBlob* FindResource(const char* name);
