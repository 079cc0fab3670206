// Bounded copies of C strings into the front end's fixed buffers.
#pragma once

#include <cstddef>
#include <cstring>

// Copies at most capacity-1 characters and always terminates the copy.
inline void copy_text(char* destination, size_t capacity, const char* source) {
    size_t length = strnlen(source, capacity - 1);
    memcpy(destination, source, length);
    destination[length] = '\0';
}
