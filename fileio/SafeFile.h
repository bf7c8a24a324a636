#pragma once
// Reading what another program could have put in our folders, and writing
// our own files so that a crash or a race never leaves half a file.
//
// Reads open only a regular file of bounded size, without blocking (a FIFO
// or a device in a file's place is refused at once, never waited on).
// Writes go to a random name beside the target created with O_EXCL (mode
// 0666 less the umask, never wider), are synced, then renamed over it.
#include <cstddef>
#include <string>
#include <string_view>

namespace fileio {

enum class ReadStatus {
    Ok,
    Missing,      // no such file
    NotRegular,   // a folder, FIFO, device or socket
    TooLarge,     // past the caller's bound
    Failed,       // cannot be opened or read (permissions, I/O)
};

struct ReadResult {
    ReadStatus status = ReadStatus::Missing;
    std::string bytes;   // the whole file when status is Ok
    std::string reason;  // a short English reason otherwise
    bool ok() const { return status == ReadStatus::Ok; }
};

// The whole file, when it is a regular file of at most maxBytes.
ReadResult ReadRegularFile(const std::string& path, size_t maxBytes);

// An open descriptor (O_RDONLY, O_CLOEXEC, blocking again) of a regular
// file of at most maxBytes, or -1 with why set. *size gets its size.
int OpenRegularFile(const std::string& path, size_t maxBytes, long long* size, ReadResult* why);

// Writes bytes to path through a random O_EXCL temporary in the same
// folder, fsync'd before it is renamed over path (and the folder synced
// after). False with why set when anything fails; path is then untouched
// and no temporary is left behind.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* why = nullptr);

// The random-name temporary itself, for writers that stream: an open fd
// (O_WRONLY, O_CREAT | O_EXCL, 0666 less the umask) and its path,
// "<folder>/.<name>.<random><suffix>".
int CreateTemporaryBeside(const std::string& path, std::string* tempPath, std::string* why = nullptr,
                          const char* suffix = ".tmp");

// fsync fd, close it, rename temp over path and sync the folder; on any
// failure temp is removed. fd is closed in every case.
bool CommitTemporary(int fd, const std::string& tempPath, const std::string& path, std::string* why = nullptr);

}  // namespace fileio
