#pragma once
#include <sys/stat.h>

#include <memory>

#include <boost/beast/core/file.hpp>

namespace app_lib::tolvane_gateway::http {

// A read-only descriptor shared by every answer of one file under way. Each
// answer reads it with pread at its own offset, so no answer moves another's.
using SharedFile = std::shared_ptr<const boost::beast::file>;

// One open descriptor per file being served, found by the file's identity
// (device and inode): answers to clients that read slowly or not at all hold
// one descriptor per distinct file, not one per answer. A file replaced on
// disk has a new identity, so new requests read the new file. Safe to use
// from several threads; a handle may outlive its SharedFiles.
class SharedFiles {
public:
    SharedFiles();

    // `opened` is a descriptor just opened on the file that `st` (its fstat)
    // describes; it is closed at once when that file is held already.
    SharedFile share(boost::beast::file opened, const struct stat& st) const;

private:
    struct Held;
    std::shared_ptr<Held> held_;
};

}  // namespace app_lib::tolvane_gateway::http
