// Creates the payload tree dev/bench-manifest.sh measures with: <files> empty
// files nested 1 to 7 levels below <payload-dir>, about a third of the names
// holding non-ASCII characters, a few holding characters the manifest escapes.
// The same seed gives the same tree on every machine: only the fixed Mersenne
// Twister sequence is used, never a library distribution.
//
// Usage: veskalpkg_bench_payload <payload-dir> <files> <seed>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kMaxDepth = 7;

std::mt19937 rng;

size_t below(size_t n) { return static_cast<size_t>(rng()) % n; }

const char kAscii[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_. ";
// Characters of names outside ASCII: Latin letters, Cyrillic, Greek, CJK,
// Hangul, a currency sign and two characters beyond U+FFFF.
const char* const kNonAscii[] = {"\u00E9", "\u00FC",     "\u00DF",    "\u00F8", "\u0416",
                                 "\u044F", "\u03A9",     "\u4E2D",    "\u6587", "\uD55C",
                                 "\u20AC", "\U0001F600", "\U00020BB7"};
const char* const kExtensions[] = {".dll", ".exe",    ".txt", ".xml", ".json",
                                   ".png", ".config", ".dat", ""};

// A name that is unique in the whole tree: a random stem and a serial number.
std::string makeName(unsigned serial, bool isFile) {
    std::string name;
    const size_t length = 3 + below(12);
    const bool nonAscii = below(3) == 0;
    for (size_t i = 0; i < length; ++i) {
        if (nonAscii && below(3) == 0) {
            name += kNonAscii[below(sizeof kNonAscii / sizeof *kNonAscii)];
        } else if (below(200) == 0) {
            name += below(2) ? '&' : '\'';
        } else {
            name += kAscii[below(sizeof kAscii - 1)];
        }
    }
    name += '-' + std::to_string(serial);
    if (isFile) name += kExtensions[below(sizeof kExtensions / sizeof *kExtensions)];
    // A stem that Windows reads as a device ("aux.I-508.dat") is refused by the
    // build: such a name is kept out of the tree.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool numbered = stem.size() == 4 &&
                          (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
                          stem[3] >= '1' && stem[3] <= '9';
    if (numbered || stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        name.insert(0, "_");
    return name;
}

void fail(const std::string& what) {
    std::fprintf(stderr, "bench_payload: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <payload-dir> <files> <seed>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const unsigned long files = std::strtoul(argv[2], nullptr, 10);
    rng.seed(static_cast<std::mt19937::result_type>(std::strtoul(argv[3], nullptr, 10)));
    if (mkdir(root.c_str(), 0777) != 0 && errno != EEXIST) fail("mkdir " + root);

    // Folders by level: level 0 is the payload folder itself. A file at depth d
    // goes into a folder of level d-1, a new one now and then (one file in eight),
    // so folders hold several files and some hold only folders.
    std::vector<std::vector<std::string>> levels(kMaxDepth);
    levels[0].push_back(root);
    unsigned serial = 0;
    auto folderAt = [&](size_t level, auto& self) -> const std::string& {
        std::vector<std::string>& here = levels[level];
        if (level > 0 && (here.empty() || below(8) == 0)) {
            const std::string parent = self(level - 1, self);
            const std::string dir = parent + "/" + makeName(serial++, false);
            if (mkdir(dir.c_str(), 0777) != 0) fail("mkdir " + dir);
            here.push_back(dir);
            return here.back();
        }
        return here[below(here.size())];
    };
    for (unsigned long i = 0; i < files; ++i) {
        const size_t depth = 1 + below(kMaxDepth);
        const std::string dir = folderAt(depth - 1, folderAt);
        const std::string path = dir + "/" + makeName(serial++, true);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) fail("create " + path);
        close(fd);
    }
    return 0;
}
