/*
 * Takes paths apart and rebuilds them purely as text, under the Windows or POSIX rules the caller
 * picks. volumeName splits off the drive, share or device first, so that the other steps never
 * treat its separators as ones between elements. cleanPath then works on the rest, and joinPath,
 * dirName and canAppendPathElements rely on it for their normal form. isWithinPath does no
 * cleaning itself and compares its arguments as they come.
 */
#include "util/paths.h"

#include <vector>

namespace veskalpkg {

namespace {

bool isSeparator(char c, PathStyle style) {
    return c == '/' || (style == PathStyle::windows && c == '\\');
}

char separatorOf(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

}  // namespace

std::string_view volumeName(std::string_view path, PathStyle style) {
    if (style != PathStyle::windows) return {};
    if (path.size() >= 2 && path[1] == ':') {
        const char c = path[0];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return path.substr(0, 2);
    }
    // UNC: two separators, a host, a separator and a share. The device forms
    // \\.\ and \\?\ have the same shape, with the device (C:, pipe, ...) as the
    // share: \\.\C: is a volume like \\host\share, so cleaning keeps it whole
    // and does not turn \\.\C:\x into \C:\x. Other hosts beginning with a dot
    // are not volumes.
    if (path.size() >= 5 && isSeparator(path[0], style) && isSeparator(path[1], style) &&
        !isSeparator(path[2], style) && (path[2] != '.' || isSeparator(path[3], style))) {
        // path[2] is already known to be no separator, so the search for the host's end starts
        // after it.
        size_t n = 3;
        while (n < path.size() && !isSeparator(path[n], style)) ++n;
        if (n < path.size() - 1) {
            ++n;
            if (isSeparator(path[n], style)) return {};
            while (n < path.size() && !isSeparator(path[n], style)) ++n;
            // For \\host\share\x, n stops at 12, the separator after the share. The result is a
            // view into `path` and lives no longer than its text.
            return path.substr(0, n);
        }
    }
    return {};
}

bool isAbsoluteWindowsPath(std::string_view path) {
    constexpr PathStyle style = PathStyle::windows;
    if (path.size() >= 3 && path[1] == ':' && isSeparator(path[2], style)) {
        const char d = path[0];
        return (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z');
    }
    // The test for a leading separator keeps out "C:" and "C:x", whose volume is not empty either.
    return !path.empty() && isSeparator(path[0], style) && !volumeName(path, style).empty();
}

std::string cleanPath(std::string_view path, PathStyle style) {
    const char sep = separatorOf(style);
    const std::string_view volume = volumeName(path, style);
    std::string prefix(volume);
    if (style == PathStyle::windows) {
        for (char& c : prefix) {
            if (c == '/') c = '\\';
        }
    }
    std::string_view rest = path.substr(volume.size());
    // A separator right after the volume makes the path rooted: C:\a is, C:a is not.
    const bool rooted = !rest.empty() && isSeparator(rest[0], style);

    std::vector<std::string_view> elements;
    size_t dotdots = 0;  // leading ".." elements that a relative path keeps
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSeparator(rest[i], style)) ++i;
        size_t start = i;
        while (i < rest.size() && !isSeparator(rest[i], style)) ++i;
        std::string_view element = rest.substr(start, i - start);
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            // Only elements above the kept ".." may be removed. For ../a/../../b, "a" is popped by
            // the second "..", the third finds just the kept one (size 1, dotdots 1) and is kept
            // too, giving ../../b.
            if (elements.size() > dotdots) {
                elements.pop_back();
            } else if (!rooted) {
                elements.push_back(element);
                ++dotdots;
            }
            continue;
        }
        elements.push_back(element);
    }

    std::string out = prefix;
    if (rooted) out += sep;
    for (size_t k = 0; k < elements.size(); ++k) {
        if (k) out += sep;
        out += elements[k];
    }
    if (elements.empty() && !rooted) {
        // "C:" alone names the current folder of drive C: it cleans to "C:.".
        return prefix + ".";
    }
    if (style == PathStyle::windows && prefix.empty() && !rooted && !elements.empty()) {
        // "a:b" after cleaning must not read as a volume; prefix it like "./a:b".
        const std::string_view first = elements[0];
        // For .\a:b the "." has been dropped and `out` is "a:b", which would now mean b on drive
        // a.
        if (first.size() >= 2 && first[1] == ':' && volumeName(first, style).size() == 2) {
            return std::string(".\\") + out;
        }
    }
    return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts, PathStyle style) {
    std::string joined;
    bool any = false;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        // The separator goes in even after a bare drive, so "C:" and "x" give the rooted C:\x.
        if (any) joined += separatorOf(style);
        joined += part;
        any = true;
    }
    // Returned here because cleanPath would turn the empty text into ".".
    if (!any) return "";
    return cleanPath(joined, style);
}

bool canAppendPathElements(std::string_view path, PathStyle style) {
    const std::string_view rest = path.substr(volumeName(path, style).size());
    // A volume alone, the empty path and a root all stop here.
    if (rest.empty() || isSeparator(rest.back(), style)) return false;
    size_t start = rest.size();
    while (start > 0 && !isSeparator(rest[start - 1], style)) --start;
    const std::string_view last = rest.substr(start);
    // "C:." and ".." are already clean, so comparing with the cleaned path would not reject them;
    // the last element is tested by itself.
    return last != "." && last != ".." && cleanPath(path, style) == path;
}

std::string baseName(std::string_view path, PathStyle style) {
    if (path.empty()) return ".";
    path = path.substr(volumeName(path, style).size());
    while (!path.empty() && isSeparator(path.back(), style)) path.remove_suffix(1);
    if (path.empty()) return std::string(1, separatorOf(style));
    size_t i = path.size();
    while (i > 0 && !isSeparator(path[i - 1], style)) --i;
    return std::string(path.substr(i));
}

std::string dirName(std::string_view path, PathStyle style) {
    const std::string_view volume = volumeName(path, style);
    size_t i = path.size();
    while (i > volume.size() && !isSeparator(path[i - 1], style)) --i;
    std::string dir = cleanPath(path.substr(volume.size(), i - volume.size()), style);
    if (dir == "." && volume.size() > 2) return std::string(volume);  // a UNC share
    return std::string(volume) + dir;
}

bool isWithinPath(std::string_view path, std::string_view dir, PathStyle style) {
    const auto same = [style](char a, char b) {
        if (isSeparator(a, style) && isSeparator(b, style)) return true;
        if (style == PathStyle::windows) {
            if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        }
        return a == b;
    };
    while (dir.size() > 1 && isSeparator(dir.back(), style)) dir.remove_suffix(1);
    // This also keeps path[i] in range in the loop below.
    if (path.size() < dir.size()) return false;
    for (size_t i = 0; i < dir.size(); ++i) {
        if (!same(path[i], dir[i])) return false;
    }
    // The whole of `dir`, then the end or a separator: unless `dir` is a root,
    // which ends in one.
    return path.size() == dir.size() || isSeparator(dir.back(), style) ||
           isSeparator(path[dir.size()], style);
}

}  // namespace veskalpkg
