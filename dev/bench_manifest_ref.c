/* The yardstick of dev/bench-manifest.sh: a plain C program that walks a
 * project's payload and writes the same manifest bytes as veskalpkg does on
 * Linux, with nothing else to do. It lists each folder, sorts the names
 * byte-wise, takes the entry type from the listing (lstat only where the file
 * system does not report one), never follows a link and escapes as the manifest
 * does.
 *
 * Usage: veskalpkg_bench_manifest_ref <project-dir> <output> <id> <version>
 *        <authors> <description>
 */

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static FILE* out;
static char path[1 << 16];
static size_t payload_len; /* length of "<project-dir>/payload" in path */

static void fail(const char* what) {
    fprintf(stderr, "bench_manifest_ref: %s: %s\n", what, strerror(errno));
    exit(1);
}

static int can_carry(unsigned long cp) {
    return (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

/* The length of the valid UTF-8 sequence at s (n bytes left) that XML can
 * carry, or 0. */
static size_t valid_sequence(const unsigned char* s, size_t n) {
    size_t need, i;
    unsigned long cp, min;
    if (s[0] >= 0xC2 && s[0] <= 0xDF) {
        need = 1, cp = s[0] & 0x1F, min = 0x80;
    } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
        need = 2, cp = s[0] & 0x0F, min = 0x800;
    } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
        need = 3, cp = s[0] & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (need >= n) return 0;
    for (i = 1; i <= need; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || !can_carry(cp)) return 0;
    return need + 1;
}

/* Writes text escaped; backslashes become forward slashes when slashes is set. */
static void put_escaped(const char* text, size_t n, int slashes) {
    const unsigned char* s = (const unsigned char*)text;
    size_t i = 0, len;
    while (i < n) {
        unsigned char c = s[i];
        if (c >= 0x80) {
            len = valid_sequence(s + i, n - i);
            if (len) {
                fwrite(s + i, 1, len, out);
                i += len;
            } else {
                fputs("\xEF\xBF\xBD", out);
                ++i;
            }
            continue;
        }
        switch (c) {
            case '&': fputs("&amp;", out); break;
            case '<': fputs("&lt;", out); break;
            case '>': fputs("&gt;", out); break;
            case '"': fputs("&#34;", out); break;
            case '\'': fputs("&#39;", out); break;
            case '\t': fputs("&#x9;", out); break;
            case '\n': fputs("&#xA;", out); break;
            case '\r': fputs("&#xD;", out); break;
            case '\\': putc_unlocked(slashes ? '/' : '\\', out); break;
            default:
                if (c < 0x20) {
                    fputs("\xEF\xBF\xBD", out);
                } else {
                    putc_unlocked(c, out);
                }
        }
        ++i;
    }
}

static void put_element(const char* name, const char* text) {
    fprintf(out, "\n    <%s>", name);
    put_escaped(text, strlen(text), 0);
    fprintf(out, "</%s>", name);
}

static void put_file(const char* rel, size_t n, int slashes) {
    fputs("\n    <file src=\"", out);
    put_escaped(rel, n, slashes);
    fputs("\" target=\"", out);
    put_escaped(rel, n, slashes);
    fputs("\"></file>", out);
}

/* The payload-relative path in path[] up to len, as "payload/...". */
static void put_payload_file(size_t len) {
    static char rel[sizeof path];
    size_t n = len - payload_len;
    memcpy(rel, "payload", 7);
    memcpy(rel + 7, path + payload_len, n);
    put_file(rel, n + 7, 1);
}

struct entry {
    size_t name; /* offset into the folder's names */
    int is_dir;
};

static char* sort_names;
static int by_name(const void* a, const void* b) {
    return strcmp(sort_names + ((const struct entry*)a)->name,
                  sort_names + ((const struct entry*)b)->name);
}

static void walk(size_t len) {
    DIR* d = opendir(path);
    struct dirent* de;
    char* names = NULL;
    struct entry* entries = NULL;
    size_t used = 0, cap = 0, count = 0, ecap = 0, i;
    if (!d) fail(path);
    while ((errno = 0, de = readdir(d)) != NULL) {
        size_t n = strlen(de->d_name);
        int is_dir = de->d_type == DT_DIR;
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
        if (de->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) fail(de->d_name);
            is_dir = S_ISDIR(st.st_mode);
        }
        if (used + n + 1 > cap) {
            cap = (used + n + 1) * 2;
            if (!(names = realloc(names, cap))) fail("realloc");
        }
        if (count == ecap) {
            ecap = ecap ? ecap * 2 : 16;
            if (!(entries = realloc(entries, ecap * sizeof *entries))) fail("realloc");
        }
        memcpy(names + used, de->d_name, n + 1);
        entries[count].name = used;
        entries[count].is_dir = is_dir;
        ++count;
        used += n + 1;
    }
    if (errno) fail(path);
    closedir(d);
    sort_names = names;
    qsort(entries, count, sizeof *entries, by_name);
    for (i = 0; i < count; ++i) {
        const char* name = names + entries[i].name;
        size_t n = strlen(name);
        if (len + 1 + n + 1 > sizeof path) {
            errno = ENAMETOOLONG;
            fail(path);
        }
        path[len] = '/';
        memcpy(path + len + 1, name, n + 1);
        if (entries[i].is_dir) {
            walk(len + 1 + n);
        } else {
            put_payload_file(len + 1 + n);
        }
    }
    path[len] = '\0';
    free(entries);
    free(names);
}

int main(int argc, char** argv) {
    static char buffer[1 << 16];
    struct stat st;
    if (argc != 7) {
        fprintf(stderr, "usage: %s <project-dir> <output> <id> <version> <authors> <description>\n",
                argv[0]);
        return 2;
    }
    if (!(out = fopen(argv[2], "w"))) fail(argv[2]);
    setvbuf(out, buffer, _IOFBF, sizeof buffer);
    fputs("<package>\n  <metadata>", out);
    put_element("id", argv[3]);
    put_element("version", argv[4]);
    put_element("authors", argv[5]);
    put_element("requireLicenseAcceptance", "false");
    put_element("description", argv[6]);
    put_element("tags", "admin");
    fputs("\n  </metadata>\n  <files>", out);

    payload_len = (size_t)snprintf(path, sizeof path, "%s/payload", argv[1]);
    if (lstat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            walk(payload_len);
        } else {
            put_file("payload", 7, 1);
        }
    } else if (errno != ENOENT) {
        fail(path);
    }
    put_file("tools/chocolateyInstall.ps1", strlen("tools/chocolateyInstall.ps1"), 0);
    /* The benchmark's projects have no installer: they copy their payload, and
     * the uninstall hook removes it again. */
    put_file("tools/chocolateyUninstall.ps1", strlen("tools/chocolateyUninstall.ps1"), 0);
    fputs("\n  </files>\n</package>", out);
    if (fclose(out) != 0) fail(argv[2]);
    return 0;
}
