// Profile (INI) strings: one value per key in named sections of a small text file, and the folder
// that holds the program's settings file. On Windows these are the system's profile-string calls
// and "C:\ProgramData"; on Linux a small reader and writer of our own with the same observable
// behaviour, and the user's configuration folder.
#pragma once

#include "platform/cstring.h"
#include "platform/file_system.h"  // CreateNewResult
#include "platform/window.h"       // DWORD, BOOL

namespace fsvc {

// Copies the value of `key` in `[section]` of `file` into `buffer`, or `defaultValue` when the
// file cannot be read or lacks the section or the key. At most size-1 characters are copied,
// followed by a NUL, so a longer value arrives cut; size 0 copies nothing at all. Gives the number
// of characters copied, the NUL not counted.
//
// On Linux a file is UTF-8 text (a leading UTF-8 byte-order mark is skipped) with "\n" or "\r\n"
// line ends:
// - "[name]" starts a section; lines starting with ';' or '#' are comments; other lines without
//   '=' are ignored. Blanks around section and key names do not count, and names match ignoring
//   case, as on Windows. The first matching key of the first section holding it wins.
// - A value is every byte after the first '=' up to the line end, kept exactly: blanks at either
//   end and quotes are part of the value (texts are stored as typed, so they must come back
//   unchanged), and bytes that are not valid UTF-8 pass through.
// - Characters are bytes here: a value is cut after size-1 bytes, but never inside a UTF-8
//   sequence; a cut that would split one ends before that sequence.
DWORD GetPrivateProfileString(const CString& section, const CString& key,
                              const CString& defaultValue, TCHAR* buffer, DWORD size,
                              const CString& file);

// Stores `value` as the value of `key` in `[section]` of `file`: replaces the key's value when the
// key is there, adds the key at the end of the section when only the section is there, and adds
// the section with the key at the end of the file otherwise; creates the file when it is missing.
// Every other line (other sections and keys, comments, blank lines) stays as it was. FALSE when
// nothing was stored.
//
// On Linux the new content goes through fsvc::WriteFileAtomic, to a temporary file in the same
// folder that then replaces the file, so a crash leaves either the old or the new file whole; the
// file's permission bits are kept, and a link is written through to the file it names. A file the
// user may not write is left alone (FALSE), as on Windows. Written lines end as the file's first
// line does ("\r\n" or "\n",
// "\n" for a new file). A value holding a line break ('\n' or '\r') or a NUL cannot be stored as
// one line, and a section or key name that is empty, has blanks at either end or holds a line
// break, a NUL, '=' or ']' could not be found again: for these nothing is written (FALSE).
BOOL WritePrivateProfileString(const CString& section, const CString& key, const CString& value,
                               const CString& file);

// The folder of the settings file, built afresh on each call. Windows: "C:\ProgramData". Linux:
// $XDG_CONFIG_HOME/Kestrova when XDG_CONFIG_HOME is set to an absolute path, else
// $HOME/.config/Kestrova, with the home folder taken from the user database when HOME is unset or
// empty. With no home folder known at all it is "/nonexistent/.config/Kestrova", which cannot be
// created, so that loading reports its failure instead of writing somewhere unexpected.
CString SettingsFolder();

// Creates the settings file `path` only when nothing is there yet, as CreateNewFile does (the
// same results; a file already there is left exactly as it is). On Windows the new file holds the
// UTF-16LE byte-order mark FF FE, so that the profile-string calls keep it in UTF-16 and any
// folder name is read back unchanged; on Linux it is empty, the reader's UTF-8 needing no mark.
CreateNewResult CreateProfileFile(const CString& path);

// Creates the settings folder when it is missing; true when it exists afterwards. Windows: one
// level. Linux: also its parent (the configuration folder) when that is missing; new levels get
// mode 0700, as the configuration folder should.
bool CreateSettingsFolder();

}  // namespace fsvc
