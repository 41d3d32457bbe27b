#include "common/singleinstance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/snglinst.h>

wxSingleInstanceChecker* gpInstanceChecker = nullptr;

void ReleaseInstanceChecker()
{
    delete gpInstanceChecker;
    gpInstanceChecker = nullptr;
}

void RemoveStaleInstanceLock(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // An empty file is a copy starting right now, between its create and its
    // lock. The lock taken here goes with the descriptor.
    char first = 0;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    struct stat opened {}, named {};
    if (::pread(fd, &first, 1, 0) == 1 && ::fcntl(fd, F_SETLK, &lock) == 0 && ::fstat(fd, &opened) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        ::unlink(path.c_str());
    ::close(fd);
}
