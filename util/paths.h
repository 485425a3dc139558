#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace veskalpkg {

// Which separator and root rules a path follows. Both sets of rules are plain
// text functions, so each is testable on either host.
enum class PathStyle { windows, posix };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::windows;
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::posix;
inline constexpr char kPathSeparator = '/';
#endif

// Lexical clean: on Windows forward slashes become backslashes; repeated
// separators collapse, "." elements go, ".." removes the element before it
// (and is dropped right after a root), and no separator is left at the end
// except after a root. The empty path cleans to ".". The file system is not consulted.
std::string cleanPath(std::string_view path, PathStyle style = kNativePathStyle);

// Joins the non-empty parts with the separator and cleans the result; all parts
// empty gives the empty path.
std::string joinPath(std::initializer_list<std::string_view> parts,
                     PathStyle style = kNativePathStyle);

// Whether appendPathElement may extend `path`: it is clean and ends with an
// element that names something below a root (not a root, "." or "..").
bool canAppendPathElements(std::string_view path, PathStyle style = kNativePathStyle);

// Appends the separator and `name` to `path`, where canAppendPathElements(path)
// holds and `name` is one element as a directory listing yields it (not empty,
// not "." or "..", no separator). The result is what joinPath({path, name})
// gives, without cleaning the whole path again, and may be extended in turn.
inline void appendPathElement(std::string& path, std::string_view name,
                              PathStyle style = kNativePathStyle) {
    path += style == PathStyle::windows ? '\\' : '/';
    path += name;
}

// The leading volume of a Windows path: "C:", "\\host\share" or a device path's
// "\\.\device" or "\\?\device" (either slash); empty for other paths and always
// empty in the POSIX style.
std::string_view volumeName(std::string_view path, PathStyle style = kNativePathStyle);

// Whether `path` names the same place whatever the current drive and folder
// are: a drive's X:\... (either slash) or a share's \\server\share\... (also the
// device forms \\.\ and \\?\). "C:x" and "\x" depend on the current drive's state.
bool isAbsoluteWindowsPath(std::string_view path);

// The last element of a path (trailing separators removed); "." for the empty
// path and a lone separator for a root.
std::string baseName(std::string_view path, PathStyle style = kNativePathStyle);

// Everything but the last element, cleaned: "." when there is no folder part.
std::string dirName(std::string_view path, PathStyle style = kNativePathStyle);

// Whether the absolute, clean path `path` is `dir` itself or lies below it, by
// whole elements (/a/bc is not below /a/b). Windows paths compare without regard
// to the case of ASCII letters, as its file systems do by default.
bool isWithinPath(std::string_view path, std::string_view dir, PathStyle style = kNativePathStyle);

}  // namespace veskalpkg
