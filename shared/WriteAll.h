#pragma once

#include <cstddef>

// Writes all `size` bytes of `data` to the descriptor, writing on where a write was cut short
// or interrupted by a signal. 0 when every byte is written; else the failed write's errno
// value, or ENOSPC for a write that wrote nothing.
int writeAll(int fd, const void* data, std::size_t size);
