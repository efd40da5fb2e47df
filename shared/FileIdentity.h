#pragma once

#include <string>

// True when both paths exist and name one file (the same device and inode), whatever their
// spelling: relative, with "./", through a symbolic or a hard link.
bool sameFileIdentity(const std::string& first, const std::string& second);
