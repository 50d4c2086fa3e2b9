/*
 * Sorts errno values into the kinds callers tell apart: 0 is Ok, and a value not listed here falls
 * to Failed.
 */
#include "status.h"

#include <cerrno>

namespace station {

Status::Kind kindOfSystemError(int error) {
    switch (error) {
        case 0:
            return Status::Kind::Ok;
        case ENOENT:
        case ENOTDIR:
            return Status::Kind::NotFound;
        // open() with O_NOFOLLOW reports a symbolic link this way, so it must not pass for a
        // missing file.
        case ELOOP:
            return Status::Kind::Unsafe;
        case EACCES:
        case EPERM:
        case EROFS:
            return Status::Kind::Refused;
        case ENOSPC:
        case EDQUOT:
            return Status::Kind::Full;
        case EAGAIN:
        case EBUSY:
        case ETXTBSY:
            return Status::Kind::Busy;
        case ENOMEM:
        case EMFILE:
        case ENFILE:
            return Status::Kind::Unavailable;
        default:
            return Status::Kind::Failed;
    }
}

}  // namespace station
