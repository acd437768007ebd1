// Test support: a temporary folder per test and helpers to build and read file trees in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/file_system.h"

namespace testing_support {

// folder + separator + name, as the job builds paths. `name` may be a relative path written with
// '/' between its parts, as the tests write them on every platform; each '/' becomes the
// platform's separator.
inline CString Join(const CString& folder, CString name) {
    for (TCHAR& c : name) {
        if (c == _T('/')) c = kPathSeparator;
    }
    return folder + kPathSeparator + name;
}

// A fresh folder under the system's temporary folder, removed with all it holds when the test ends.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path as the job takes it.
    const CString& Path() const { return m_path; }
    // The folder + separator + `relative` (which may hold further separators).
    CString operator/(const CString& relative) const { return Join(m_path, relative); }

  private:
    CString m_path;
};

std::filesystem::path FsPath(const CString& path);

// Creates the folder and every missing folder above it.
void MakeDirs(const CString& path);
// Writes a file (creating its folders) holding exactly `content`.
void WriteFile(const CString& path, const std::string& content);
// Writes a file of `size` bytes whose content follows from `seed`, so copies can be compared.
void WriteSizedFile(const CString& path, uint64_t size, unsigned seed = 1);
// Creates a sparse file of `size` bytes (large files that take no disk space).
void WriteSparseFile(const CString& path, uint64_t size);
std::string ReadFile(const CString& path);
bool Exists(const CString& path);
// Names in a folder, sorted by byte value (not the job's order), "." and ".." left out.
std::vector<CString> Names(const CString& folder);
// Every file under a folder as paths relative to it, written with '/' on every platform, sorted by
// byte value.
std::vector<CString> FilesUnder(const CString& folder);
// Every file under a folder, as FilesUnder names it, with its bytes.
std::map<CString, std::string> ContentsUnder(const CString& folder);
// True when any name under the folder is a temporary name the copier uses while a file is
// incomplete.
bool HasTemporaryFiles(const CString& folder);

// The manifest's bytes built by hand from lines, for comparing with file.txt: the byte-order
// mark, then each record's name, its entries and two empty lines.
struct ManifestRecord {
    CString name;
    std::vector<CString> entries;
};
std::string ExpectedManifest(const std::vector<ManifestRecord>& records);

// The bytes as two hexadecimal digits each, blank-separated, for readable expectations on bytes.
std::string HexDump(const std::string& bytes);

// "copied", "failed" or "stopped", for readable expectations on a copy's result.
const char* ResultName(fsvc::CopyResult result);

// True when the tests run with administrator rights, under which permission denials do not
// happen; such tests drop privileges or skip with this reason.
bool RunningAsRoot();

// What differs between the platforms by design, for the tests to put into their tables instead of
// asking which platform they run on.

// True where names that differ only in case name one file (Windows), false where they name two
// (Linux).
bool NamesIgnoreCase();
// True when `a` and `b` name the same entry of one folder on this platform: equal, or on Windows
// equal ignoring case as NTFS compares them.
bool SameName(const CString& a, const CString& b);
// True when `name` can be a file name here: on Linux anything but "", ".", ".." and names holding
// '/'; on Windows also none of \ : * ? " < > | or control characters, no blank or dot at the end,
// and no device name such as CON or NUL.
bool ValidName(const CString& name);
// True where native names are bytes that need not be valid text (Linux); on Windows names are
// UTF-16 already.
bool NamesAreBytes();

// Why a folder here cannot hold named pipes, sockets or devices (empty on Linux, where it can):
// Windows keeps them outside the file system. MakeNamedPipe and MakeSocketFile are only called
// where this is empty.
std::string PipesUnavailable();
void MakeNamedPipe(const CString& path);
// Leaves a socket's entry at `path`: a local socket bound there and closed again.
void MakeSocketFile(const CString& path);
// Opens and closes the writing end of a named pipe without waiting, which sets free a reader
// blocked opening it.
void ReleasePipeReader(const CString& path);

// Why links cannot be made here (empty when they can): Wine 8 answers CreateSymbolicLinkW and
// reparse points without making a link. Tests of link behaviour skip with this reason.
std::string LinksUnavailable();
// Makes a symbolic link at `link` to the folder or file `target` (which need not exist); throws
// when it cannot.
void MakeFolderLink(const CString& target, const CString& link);
void MakeFileLink(const CString& target, const CString& link);

// True when the Windows build runs under Wine (never on Linux), for the few Wine limits below.
bool UnderWine();

// Why the copy reports no progress while it runs (empty where it does): Wine's CopyFileExW never
// calls its progress routine, so bytes are counted only once a copy is whole.
std::string CopyProgressUnavailable();

// The size to give a file whose copy a test stops part-way: `size` where a stop ends a copy at its
// next chunk. Under Wine, CopyFileExW ignores the cancel its progress routine returns and writes
// the whole file before the stop is seen, so there it is at most 256 MiB: small enough to be
// written whole quickly, large enough that the copy is still under way when the test stops it.
uint64_t StoppedCopySize(uint64_t size);

// For a table row that needs what `unavailable` says this platform lacks: false after printing
// that the row does not run here and why; true, printing nothing, when `unavailable` is empty.
bool RowRunsHere(const std::string& row, const std::string& unavailable);

// True where profile strings come back exactly as written (Linux); the Windows profile-string
// calls drop blanks around a value and one pair of quotes around it.
bool ProfileKeepsValuesAsTyped();

// A file's modification time, and the finest step the platform keeps it in: nanoseconds on
// Linux, 100 ns on Windows.
struct FileTime {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
};
void SetModificationTime(const CString& path, int64_t seconds, int64_t nanoseconds);
FileTime ModificationTime(const CString& path);
int64_t TimeStepNanoseconds();

}  // namespace testing_support
