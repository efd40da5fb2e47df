/*
 * Compares two paths by the device and inode stat gives them; an empty or missing path never
 * matches.
 */
#include "shared/FileIdentity.h"

#include <sys/stat.h>

bool sameFileIdentity(const std::string& first, const std::string& second)
{
    struct stat a
    {
    };
    struct stat b
    {
    };
    return !first.empty() && !second.empty() && ::stat(first.c_str(), &a) == 0 &&
           ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
