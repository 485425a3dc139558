// Creates the payloads dev/bench-pipeline.sh measures the whole job with, in
// <project-dir>/payload and <project-dir>/scripts:
//   a  one installer of 300 MiB of random bytes, and three scripts;
//   b  20,000 small text-like files of 1 to 30 KiB, in 100 folders;
//   c  1 GiB in 50 files of about 20 MiB, every other one text-like, the others
//      random bytes.
// Text-like means words of a made-up vocabulary in lines of varying length:
// it deflates about as natural text and source code do. The same seed gives
// the same files on every machine: only the fixed Mersenne Twister sequence is
// used, never a library distribution.
//
// Usage: veskalpkg_bench_pipeline_payload <project-dir> <a|b|c> <seed>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::mt19937_64 rng;

size_t below(size_t n) { return static_cast<size_t>(rng() % n); }

void fail(const std::string& what) {
    std::fprintf(stderr, "bench_pipeline_payload: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void makeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) fail("mkdir " + path);
}

// Writes `size` bytes made by `fill` (which appends about a block at a time).
template <class Fill>
void writeFile(const std::string& path, size_t size, Fill fill) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("open " + path);
    std::string block;
    for (size_t written = 0; written < size;) {
        block.clear();
        fill(block);
        const size_t n = std::min(block.size(), size - written);
        if (std::fwrite(block.data(), 1, n, f) != n) fail("write " + path);
        written += n;
    }
    if (std::fclose(f) != 0) fail("close " + path);
}

void randomBytes(std::string& out) {
    for (int i = 0; i < 8192; ++i) {
        const std::uint64_t v = rng();
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
}

std::vector<std::string> vocabulary;

void makeVocabulary() {
    static const char kLetters[] = "etaoinshrdlucmfwypvbgkjqxz";
    for (int i = 0; i < 4000; ++i) {
        std::string word;
        const size_t length = 2 + below(4) + below(6);
        // Common letters more often, as in natural words.
        for (size_t j = 0; j < length; ++j) word += kLetters[below(1 + below(26))];
        vocabulary.push_back(word);
    }
}

void text(std::string& out) {
    while (out.size() < 8192) {
        const size_t words = 3 + below(12);
        out.append(below(4) * 4, ' ');
        for (size_t i = 0; i < words; ++i) {
            // A few words are frequent, most are rare.
            out += vocabulary[below(1 + below(vocabulary.size()))];
            out += i + 1 < words ? (below(9) == 0 ? ", " : " ") : (below(3) == 0 ? ";\n" : ".\n");
        }
    }
}

void scripts(const std::string& dir) {
    makeDir(dir);
    for (const char* name : {"preinstall.ps1", "postinstall.ps1", "postinstall-2.ps1"}) {
        writeFile(dir + "/" + name, 4000, text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::strlen(argv[2]) != 1 || std::strchr("abc", argv[2][0]) == nullptr) {
        std::fprintf(stderr, "usage: %s <project-dir> <a|b|c> <seed>\n", argv[0]);
        return 2;
    }
    const std::string project = argv[1];
    rng.seed(std::strtoull(argv[3], nullptr, 10));
    makeVocabulary();
    makeDir(project);
    const std::string payload = project + "/payload";
    makeDir(payload);
    switch (argv[2][0]) {
        case 'a':
            writeFile(payload + "/setup.exe", size_t{300} << 20, randomBytes);
            scripts(project + "/scripts");
            break;
        case 'b':
            for (int folder = 0; folder < 100; ++folder) {
                const std::string dir = payload + "/part" + std::to_string(folder);
                makeDir(dir);
                for (int file = 0; file < 200; ++file) {
                    writeFile(dir + "/file" + std::to_string(file) + ".txt",
                              1024 + below(29 * 1024), text);
                }
            }
            break;
        case 'c':
            for (int file = 0; file < 50; ++file) {
                const size_t size = (size_t{1} << 30) / 50;
                if (file % 2 == 0) {
                    writeFile(payload + "/data" + std::to_string(file) + ".txt", size, text);
                } else {
                    writeFile(payload + "/data" + std::to_string(file) + ".bin", size, randomBytes);
                }
            }
            break;
    }
    return 0;
}
